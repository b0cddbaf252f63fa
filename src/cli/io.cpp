#include "cli/io.h"

#include <istream>

#include "lib/json.h"

namespace solvane::cli {

std::vector<std::string> read_lines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::expected<std::vector<std::string>, std::string> read_json_lines(std::istream& in) {
  std::vector<std::string> inputs;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const lib::Json value = lib::Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string()) {
      return std::unexpected("line " + std::to_string(number) + " of standard input is not a JSON string");
    }
    inputs.push_back(value.get<std::string>());
  }
  return inputs;
}

}  // namespace solvane::cli
