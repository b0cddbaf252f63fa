// Input reading and JSON output shared by the subcommands.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace solvane::cli {

using Json = nlohmann::ordered_json;

// Every line of the stream, without its line ending ("\n" or "\r\n").
std::vector<std::string> read_lines(std::istream& in);

// Every line of the stream read as one JSON string; blank lines are skipped.
// Fails with a description naming the first line that is not a JSON string.
std::expected<std::vector<std::string>, std::string> read_json_lines(std::istream& in);

// Compact JSON; invalid UTF-8 in any text is replaced by U+FFFD instead of failing.
std::string dump(const Json& value);

}  // namespace solvane::cli
