// Percent-encode sets, percent-encoding and percent-decoding of the URL Standard.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::url::detail {

// Each set contains the one before it (except Fragment, which only contains C0Control).
enum class EncodeSet : std::uint8_t {
  C0Control = 1u << 0,
  Fragment = 1u << 1,
  Query = 1u << 2,
  SpecialQuery = 1u << 3,
  Path = 1u << 4,
  Userinfo = 1u << 5,
  Component = 1u << 6,
  FormUrlencoded = 1u << 7,
};

// For every byte, the bit mask of the encode sets that contain it. Bytes 0x80
// and above are in every set: they belong to non-ASCII code points, and UTF-8
// percent-encoding such a code point encodes each of its bytes.
extern const std::array<std::uint8_t, 256> kEncodeSetTable;

// True when the byte must be percent-encoded in `set`.
inline bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (kEncodeSetTable[byte] & static_cast<std::uint8_t>(set)) != 0;
}

// Appends `bytes` (UTF-8) to `out`, percent-encoding every byte that is in `set`.
// With space_as_plus a space becomes "+" (form encoding).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus = false);

// Appends "%XX" for one byte.
void append_percent_escape(std::string& out, unsigned char byte);

// Percent-decodes `input` into bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace solvane::url::detail
