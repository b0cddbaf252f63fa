#include "text/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace solvane::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence a lead byte announces, 0 for a byte that cannot
// start one (continuation bytes, C0, C1, F5..FF).
constexpr int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the second byte of a sequence must fall in: narrower than 80..BF after
// E0 (overlongs), ED (surrogates), F0 (overlongs) and F4 (above U+10FFFF).
constexpr unsigned char second_low(unsigned char lead) { return lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80; }
constexpr unsigned char second_high(unsigned char lead) { return lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF; }

constexpr bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// How many bytes from `i` on form a well-formed sequence (its length), or, as a
// negative number, the length of the maximal subpart to replace by one U+FFFD.
int scan_sequence(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned char lead = p[i];
  const int len = sequence_length(lead);
  if (len == 1) return 1;
  if (len == 0) return -1;
  int have = 1;
  if (i + 1 >= n) return -have;
  const unsigned char second = p[i + 1];
  if (second < second_low(lead) || second > second_high(lead)) return -have;
  ++have;
  while (have < len) {
    if (i + static_cast<std::size_t>(have) >= n || !is_continuation(p[i + static_cast<std::size_t>(have)])) {
      return -have;
    }
    ++have;
  }
  return len;
}

// Index of the first byte of the first ill-formed sequence, or n when there is none.
std::size_t first_invalid(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII are checked eight bytes at a time; a word holding another byte
    // moves `i` straight to that byte (the first in memory is the lowest in a
    // little-endian word).
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      const std::uint64_t high = word & 0x8080808080808080ULL;
      if (high != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          i += static_cast<std::size_t>(std::countr_zero(high) / 8);
        }
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // The common two- and three-byte forms first; scan_sequence has every rule.
    const unsigned char lead = p[i];
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && is_continuation(p[i + 1])) {
      i += 2;
      continue;
    }
    const bool plain_three = (lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF;
    if (plain_three && i + 2 < n && is_continuation(p[i + 1]) && is_continuation(p[i + 2])) {
      i += 3;
      continue;
    }
    const int len = scan_sequence(p, i, n);
    if (len < 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return n;
}

// Appends the decoding of `bytes`, whose first ill-formed sequence is at `i`.
void append_repaired(std::string& out, std::string_view bytes, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.append(bytes.substr(0, i));
  while (i < n) {
    const std::size_t valid_end = i + first_invalid(p + i, n - i);
    out.append(bytes.substr(i, valid_end - i));
    i = valid_end;
    if (i >= n) break;
    const int len = scan_sequence(p, i, n);  // negative: the maximal subpart's length
    out.append(kReplacement);
    i += static_cast<std::size_t>(-len);
  }
}

// The decoding of `bytes`, whose first ill-formed sequence is at `i`.
std::string repair_from(std::string_view bytes, std::size_t i) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 3);
  append_repaired(out, bytes, i);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return first_invalid(p, bytes.size()) == bytes.size();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const std::size_t i = first_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (i == bytes.size()) return std::string(bytes);
  return repair_from(bytes, i);
}

std::string decode_utf8_lossy(std::string&& bytes) {
  const std::size_t i = first_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (i == bytes.size()) return std::move(bytes);
  return repair_from(bytes, i);
}

void append_utf8_with_replacement(std::string& out, std::string_view bytes) {
  append_repaired(out, bytes, first_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace solvane::text
