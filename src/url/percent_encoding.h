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

}  // namespace solvane::url::detail
