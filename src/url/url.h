// A URL parser that follows the WHATWG URL Standard (https://url.spec.whatwg.org/).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvane::url {

enum class UrlErrorKind {
  InvalidUrl,     // the basic URL parser returned failure
  InvalidDomain,  // domain to ASCII failed
};

struct UrlError {
  UrlErrorKind kind;
  std::string detail;
};

// A parsed URL. Every text member holds the serialized (percent-encoded) form.
struct Url {
  std::string scheme;                // without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;   // serialized host; nullopt when the URL has no host
  std::optional<std::uint16_t> port; // nullopt when absent or the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path_segments;  // used when !opaque_path
  std::string opaque_path_text;            // used when opaque_path
  std::optional<std::string> query;        // without "?"
  std::optional<std::string> fragment;     // without "#"

  // Serializers of the Standard.
  std::string href() const;
  std::string host_text() const;  // serialized host, empty when none
  std::string path() const;       // URL path serializer
  std::string origin() const;     // ASCII serialization of the origin, "null" for opaque
  bool is_special() const;
};

// The basic URL parser run on `input` with an optional base URL (no URL/state override).
std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

// Convenience: parse `base` first, then `input` against it.
std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);

// The application/x-www-form-urlencoded parser (name/value pairs, "+" read as space,
// percent-escapes decoded, invalid UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view input);

// The Standard's "domain to ASCII" (UTS #46 through ICU) with be_strict false,
// as used by the host parser; exposed for the toascii.json conformance data.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace solvane::url
