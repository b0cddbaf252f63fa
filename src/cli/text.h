// Text helpers of the command-line tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace solvane::cli {

// Removes leading and trailing white space and line terminators the way the page's
// String.prototype.trim does (ASCII blanks, no-break spaces, Unicode space
// separators, line and paragraph separators, the byte-order mark).
std::string_view page_trim(std::string_view text);

// The bulk view's line list: split at "\n" only, trim each piece, drop empty ones.
std::vector<std::string> bulk_lines(std::string_view text);

}  // namespace solvane::cli
