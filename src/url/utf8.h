// UTF-8 checks and the UTF-8 decoder's replacement of invalid sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace solvane::url::detail {

// Length of the valid UTF-8 sequence that starts at `pos`, or 0 when the bytes
// there are not a valid sequence (overlong forms, surrogates and values above
// U+10FFFF are invalid).
std::size_t valid_utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Appends `text` with every invalid sequence replaced by U+FFFD, one replacement
// per maximal subpart of an ill-formed sequence, as the UTF-8 decoder of the
// Encoding Standard does.
void append_utf8_with_replacement(std::string& out, std::string_view text);

}  // namespace solvane::url::detail
