// Input reading shared by the subcommands (JSON output: lib/json.h).
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <vector>

namespace solvane::cli {

// Every line of the stream, without its line ending ("\n" or "\r\n").
std::vector<std::string> read_lines(std::istream& in);

// Every line of the stream read as one JSON string; blank lines are skipped.
// Fails with a description naming the first line that is not a JSON string.
std::expected<std::vector<std::string>, std::string> read_json_lines(std::istream& in);

}  // namespace solvane::cli
