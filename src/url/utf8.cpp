#include "url/utf8.h"

namespace solvane::url::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// For a lead byte: the sequence length and the allowed range of the second byte.
// Returns false for bytes that cannot start a sequence.
bool lead_info(unsigned char lead, std::size_t& length, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

// Number of bytes that form the longest valid prefix (maximal subpart) of the
// sequence at `pos`, and whether the sequence is complete.
std::size_t scan_sequence(std::string_view text, std::size_t pos, bool& complete) {
  complete = false;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    complete = true;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0;
  unsigned char high = 0;
  if (!lead_info(lead, length, low, high)) return 1;
  std::size_t i = 1;
  for (; i < length; ++i) {
    if (pos + i >= text.size()) return i;
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (i == 1 ? (b < low || b > high) : !is_continuation(b)) return i;
  }
  complete = true;
  return length;
}

}  // namespace

std::size_t valid_utf8_sequence_length(std::string_view text, std::size_t pos) {
  bool complete = false;
  const std::size_t n = scan_sequence(text, pos, complete);
  return complete ? n : 0;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_with_replacement(std::string& out, std::string_view text) {
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool complete = false;
    const std::size_t n = scan_sequence(text, i, complete);
    if (complete) {
      i += n;
      continue;
    }
    out.append(text.substr(run_start, i - run_start));
    out.append(kReplacement);
    i += n;  // the maximal subpart is replaced; the byte that broke it is read again
    run_start = i;
  }
  out.append(text.substr(run_start));
}

}  // namespace solvane::url::detail
