// The host parser of the URL Standard and the serializers of its host kinds.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::url::detail {

// A failed parse yields the name of the Standard's validation error.
using HostResult = std::expected<std::string, std::string_view>;

// The host parser: `input` is the host text as it appears in the URL
// (not yet percent-decoded); `is_opaque` is true for non-special URLs.
// The result is the serialized host.
HostResult parse_host(std::string_view input, bool is_opaque);

// Forbidden host code points: U+0000, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |.
// Forbidden domain code points add the other C0 controls, % and U+007F.
inline bool is_forbidden_host_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Bit i of the mask stands for the byte 0x00 + i, 0x40 + i respectively.
  constexpr std::uint64_t kLow = (1ull << 0x00) | (1ull << 0x09) | (1ull << 0x0A) | (1ull << 0x0D) | (1ull << 0x20) |
                                 (1ull << 0x23) | (1ull << 0x2F) | (1ull << 0x3A) | (1ull << 0x3C) | (1ull << 0x3E) |
                                 (1ull << 0x3F);
  constexpr std::uint64_t kHigh = (1ull << (0x40 - 0x40)) | (1ull << (0x5B - 0x40)) | (1ull << (0x5C - 0x40)) |
                                  (1ull << (0x5D - 0x40)) | (1ull << (0x5E - 0x40)) | (1ull << (0x7C - 0x40));
  if (b < 0x40) return ((kLow >> b) & 1u) != 0;
  if (b < 0x80) return ((kHigh >> (b - 0x40)) & 1u) != 0;
  return false;
}
inline bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x1F || b == '%' || b == 0x7F || is_forbidden_host_code_point(c);
}

// The "ends in a number" checker, applied to an ASCII domain.
bool ends_in_a_number(std::string_view domain);

// IPv4 parser: the address as a 32-bit number, or the validation error.
std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view input);
// IPv6 parser, on the text between "[" and "]".
std::expected<std::array<std::uint16_t, 8>, std::string_view> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

}  // namespace solvane::url::detail
