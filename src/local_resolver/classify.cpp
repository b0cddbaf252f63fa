#include "local_resolver/classify.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "config/config.h"
#include "local_resolver/patterns.h"
#include "text/ascii.h"
#include "url/url.h"

namespace solvane::local_resolver {
namespace {

using text::ascii_iequals;
using text::ascii_lower;

bool is_white_space(char32_t c) {
  // The code points with the Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence that starts at `pos`; returns its length,
// or 0 when the bytes there are not a well-formed sequence.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t trailing_space_len(std::string_view s, std::size_t end) {
  // White_Space characters are at most three bytes long in UTF-8.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    char32_t c = 0;
    if (decode_at(s, end - len, c) == len) return is_white_space(c) ? len : 0;
  }
  return 0;
}

std::string_view strip_prefix(std::string_view s, std::string_view prefix, bool& matched) {
  matched = s.starts_with(prefix);
  return matched ? s.substr(prefix.size()) : s;
}

// Appends `s` with ASCII letters lower-cased.
void append_ascii_lower(std::string& out, std::string_view s) {
  for (char c : s) out += ascii_lower(c);
}

// The parts joined, in one allocation.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out += part;
  return out;
}

enum class HostRole { Main, ShortLink, Other };

// The role of a host, compared after lowercasing (hosts of non-special schemes
// keep their case in the parsed URL).
HostRole host_role(std::string_view host) {
  using config::kMainDomain;
  if (ascii_iequals(host, config::kShortLinkDomain)) return HostRole::ShortLink;
  if (ascii_iequals(host, kMainDomain)) return HostRole::Main;
  for (std::string_view label : {std::string_view("www."), std::string_view("m.")}) {
    if (host.size() == label.size() + kMainDomain.size() && ascii_iequals(host.substr(0, label.size()), label) &&
        ascii_iequals(host.substr(label.size()), kMainDomain)) {
      return HostRole::Main;
    }
  }
  return HostRole::Other;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Percent-decodes one application/x-www-form-urlencoded name or value ("+" is a
// space) into `out`, reusing its storage.
void form_decode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && text::hex_digit_value(text[i + 1]) >= 0 &&
               text::hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(text::hex_digit_value(text[i + 1]) * 16 + text::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
}

// Per-thread buffers are kept between calls so that classifying usual inputs
// allocates nothing; whatever a long input made them grow to is released when the
// call ends, so that no call leaves more than this behind.
constexpr std::size_t kKeptScratchBytes = 4096;

void shrink_scratch(std::string& buffer) {
  if (buffer.capacity() > kKeptScratchBytes) std::string().swap(buffer);
}

void shrink_scratch(std::optional<std::string>& buffer) {
  if (buffer && buffer->capacity() > kKeptScratchBytes) buffer.reset();
}

// Where first_parameter decodes names and values.
thread_local std::string scratch_decoded_name;
thread_local std::string scratch_decoded_value;

// The value of the first parameter called `name` in a query, read the way the
// application/x-www-form-urlencoded parser reads it (pairs split at "&", name and
// value at the first "=", "+" as space, percent-escapes decoded; invalid UTF-8 in
// a value never passes the video ID test, so it needs no replacement here).
// The decoded value lands in a per-thread buffer so that the lookup allocates
// nothing once warm. Returns nullptr when there is no such parameter.
const std::string* first_parameter(const std::optional<std::string>& query, std::string_view name) {
  if (!query) return nullptr;
  std::string& decoded_name = scratch_decoded_name;
  std::string& decoded_value = scratch_decoded_value;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    form_decode(pair.substr(0, eq), decoded_name);
    if (decoded_name != name) continue;
    form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), decoded_value);
    return &decoded_value;
  }
  return nullptr;
}

ResolverError bad_input(std::string_view what, std::string_view input) {
  return ResolverError::bad_input(joined({what, input}));
}

}  // namespace

std::string_view kind_name(ResolveTargetKind kind) {
  switch (kind) {
    case ResolveTargetKind::DirectId: return "DirectId";
    case ResolveTargetKind::Handle: return "Handle";
    case ResolveTargetKind::User: return "User";
    case ResolveTargetKind::Custom: return "Custom";
    case ResolveTargetKind::Video: return "Video";
    case ResolveTargetKind::Playlist: return "Playlist";
  }
  return "";
}

bool is_valid_handle(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::string_view normalise_input(std::string_view input) {
  std::size_t begin = 0;
  while (begin < input.size()) {
    char32_t c = 0;
    const std::size_t len = decode_at(input, begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = input.size();
  while (end > begin) {
    const std::size_t len = trailing_space_len(input, end);
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return strip_trailing_slashes(input.substr(begin, end - begin));
}

std::expected<ResolveTarget, ResolverError> classify_input(std::string_view input) {
  const std::string_view normalised = normalise_input(input);

  if (channel_id_re().full_match(normalised)) {
    return ResolveTarget{ResolveTargetKind::DirectId, std::string(normalised)};
  }
  if (normalised.starts_with('@') && is_valid_handle(normalised.substr(1))) {
    return ResolveTarget{ResolveTargetKind::Handle, std::string(normalised.substr(1))};
  }

  // One URL object per thread, reused, so that classifying allocates nothing beyond
  // the result's own text once its buffers have grown to the usual sizes.
  thread_local url::Url scratch;
  struct ShrinkOnExit {
    url::Url& url;
    ~ShrinkOnExit() {
      for (std::string* text : {&url.scheme, &url.username, &url.password, &url.path_text}) shrink_scratch(*text);
      for (std::optional<std::string>* text : {&url.host, &url.query, &url.fragment}) shrink_scratch(*text);
      shrink_scratch(scratch_decoded_name);
      shrink_scratch(scratch_decoded_value);
    }
  } shrink_on_exit{scratch};
  if (!url::parse_into(scratch, normalised)) {
    return std::unexpected(bad_input("not a valid URL or known YouTube id: ", normalised));
  }
  const url::Url* const parsed = &scratch;

  const std::string& host = parsed->host_text();
  const HostRole role = host_role(host);
  if (role == HostRole::Other) {
    constexpr std::string_view kBefore = "host ";
    constexpr std::string_view kAfter = " is not a YouTube domain";
    std::string detail;
    detail.reserve(kBefore.size() + host.size() + kAfter.size());
    detail += kBefore;
    append_ascii_lower(detail, host);
    detail += kAfter;
    return std::unexpected(ResolverError::bad_input(std::move(detail)));
  }

  const std::string_view path = strip_trailing_slashes(parsed->path());

  if (role == HostRole::ShortLink) {
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (video_id_re().full_match(rest)) return ResolveTarget{ResolveTargetKind::Video, std::string(normalised)};
    return std::unexpected(
        ResolverError::bad_input(joined({config::kShortLinkDomain, " URL has no valid video id: ", normalised})));
  }

  if (auto id = channel_path_re().find_group1(path)) {
    return ResolveTarget{ResolveTargetKind::DirectId, std::string(*id)};
  }
  bool matched = false;
  if (auto rest = strip_prefix(path, "/@", matched); matched && is_valid_handle(rest)) {
    return ResolveTarget{ResolveTargetKind::Handle, std::string(rest)};
  }
  if (auto rest = strip_prefix(path, "/user/", matched); matched && is_valid_handle(rest)) {
    return ResolveTarget{ResolveTargetKind::User, std::string(rest)};
  }
  if (auto rest = strip_prefix(path, "/c/", matched); matched && is_valid_handle(rest)) {
    return ResolveTarget{ResolveTargetKind::Custom, std::string(rest)};
  }
  if (const std::string* v = path == "/watch" ? first_parameter(parsed->query, "v") : nullptr;
      v != nullptr && video_id_re().full_match(*v)) {
    return ResolveTarget{ResolveTargetKind::Video, std::string(normalised)};
  }
  for (std::string_view prefix :
       {std::string_view("/shorts/"), std::string_view("/live/"), std::string_view("/embed/")}) {
    if (auto rest = strip_prefix(path, prefix, matched); matched && video_id_re().full_match(rest)) {
      return ResolveTarget{ResolveTargetKind::Video, std::string(normalised)};
    }
  }
  if (path == "/playlist" && first_parameter(parsed->query, "list") != nullptr) {
    return ResolveTarget{ResolveTargetKind::Playlist, std::string(normalised)};
  }
  return std::unexpected(bad_input("unrecognized YouTube URL: ", normalised));
}

std::optional<std::string> embed_video_id(std::string_view input) {
  const auto parsed = url::parse(normalise_input(input));
  if (!parsed || host_role(parsed->host_text()) != HostRole::Main) return std::nullopt;
  bool matched = false;
  const std::string_view rest = strip_prefix(strip_trailing_slashes(parsed->path()), "/embed/", matched);
  // Two names in that place are players, not videos: "videoseries" (with "list", a
  // playlist) and "live_stream" (with "channel", a channel's current stream).
  if (!matched || rest == "videoseries" || rest == "live_stream" || !video_id_re().full_match(rest)) {
    return std::nullopt;
  }
  return std::string(rest);
}

std::string watch_page_url(std::string_view video_id) {
  return joined({config::kMainWebOrigin, "/watch?v=", video_id});
}

}  // namespace solvane::local_resolver
