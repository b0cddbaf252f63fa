// Serializers and scheme facts of the URL Standard.
#include "url/url.h"

#include <algorithm>
#include <array>

namespace solvane::url {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

const std::string kEmpty;

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* s = find_special(scheme);
  return s != nullptr ? s->port : std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

bool Url::is_special() const { return is_special_scheme(scheme); }

const std::string& Url::host_text() const { return host ? *host : kEmpty; }

std::size_t Url::path_segment_count() const {
  if (opaque_path) return 0;
  return static_cast<std::size_t>(std::count(path_text.begin(), path_text.end(), '/'));
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + host_text().size() + path_text.size() +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  // A path whose first segment is empty would otherwise read as an authority.
  if (!host && !opaque_path && path_text.starts_with("//")) out += "/.";
  out += path_text;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The origin of the URL the path holds, when that is an http(s) URL.
    auto inner = parse(path_text);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    std::string out = scheme;
    out += "://";
    out += host_text();
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
    return out;
  }
  return "null";  // file and non-special schemes have an opaque origin
}

}  // namespace solvane::url
