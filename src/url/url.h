// A URL parser that follows the WHATWG URL Standard (https://url.spec.whatwg.org/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace solvane::url {

enum class UrlErrorKind {
  InvalidUrl,      // the basic URL parser returned failure
  InvalidDomain,   // domain to ASCII failed
  InvalidBaseUrl,  // the base URL given as text failed to parse
};

// `detail` names the Standard's validation error that made the parse fail,
// e.g. "host-missing", "port-out-of-range" or "domain-to-ASCII". The names are
// constants, so a failed parse allocates nothing for its error.
struct UrlError {
  UrlErrorKind kind;
  std::string_view detail;
};

// A parsed URL. Every text member holds the serialized (percent-encoded) form.
struct Url {
  std::string scheme;  // without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialized host; nullopt when the URL has no host
  std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
  bool opaque_path = false;
  // The path as the URL path serializer writes it. For a URL with a list of
  // segments every segment is preceded by one "/" ("" for an empty list,
  // "/a/b" for « a, b », "//" for « "", "" »); segments never contain "/".
  // For an opaque path it is the opaque path text itself.
  std::string path_text;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Serializers of the Standard.
  std::string href() const;
  const std::string& host_text() const;                  // serialized host, empty when none
  const std::string& path() const { return path_text; }  // URL path serializer
  std::string origin() const;                            // ASCII serialization of the origin, "null" for an opaque one
  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  std::size_t path_segment_count() const;  // 0 for an opaque path
};

// The scheme's default port, nullopt for "file" and for non-special schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The basic URL parser run on `input` with an optional base URL (no URL/state override).
// Invalid UTF-8 in `input` is read as U+FFFD, since the parser works on a Unicode string.
std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

// The same, writing into `url` (every member is replaced) and reusing its text
// buffers, so that parsing one URL after another into the same object allocates
// only when a part outgrows what an earlier parse left. On failure `url` holds
// whatever the parse had reached. `base` must be another object than `url`.
std::expected<void, UrlError> parse_into(Url& url, std::string_view input, const Url* base = nullptr);

// Convenience: parse `base` first, then `input` against it.
std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);

// The application/x-www-form-urlencoded parser (name/value pairs, "+" read as space,
// percent-escapes decoded, invalid UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view input);

// The application/x-www-form-urlencoded serializer (the inverse of the above).
std::string serialize_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// The Standard's "domain to ASCII" (UTS #46 through ICU) as used by the host
// parser with be_strict false. It includes the check for forbidden domain code points.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace solvane::url
