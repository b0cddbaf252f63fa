// Reading a command's arguments from its JSON argument object. A failure is the
// bridge's plain-text argument error, not a CommandError.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace solvane::lib {

// "invalid args `KEY` for command `COMMAND`: REASON"
using ArgumentError = std::string;

std::expected<std::string, ArgumentError> read_text_argument(const Json& args, std::string_view command,
                                                             std::string_view key);
std::expected<std::vector<std::string>, ArgumentError> read_text_list_argument(const Json& args,
                                                                               std::string_view command,
                                                                               std::string_view key);

// How a JSON value is named in a type mismatch: "integer `5`", "string \"x\"", "map", ...
std::string describe_unexpected(const Json& value);

}  // namespace solvane::lib
