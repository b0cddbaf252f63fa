// UTF-8 validation and the UTF-8 decoder's replacement of ill-formed sequences,
// shared by the URL parser and the page reader.
#pragma once

#include <string>
#include <string_view>

namespace solvane::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence at the end).
bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each ill-formed sequence replaced by U+FFFD. A
// replacement stands for one maximal subpart of an ill-formed sequence (the longest
// prefix of a well-formed sequence, or else a single byte), the practice of the
// Unicode Standard and of the WHATWG Encoding Standard's decoder. Well-formed input
// comes back unchanged after one validating pass.
std::string decode_utf8_lossy(std::string_view bytes);

// The same, reusing the given buffer: well-formed input (the usual case) is handed
// back without a copy.
std::string decode_utf8_lossy(std::string&& bytes);

// Appends the decoding of `bytes` (as decode_utf8_lossy gives it) to `out`.
void append_utf8_with_replacement(std::string& out, std::string_view bytes);

}  // namespace solvane::text
