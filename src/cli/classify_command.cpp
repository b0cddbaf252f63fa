#include <iostream>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/io.h"
#include "lib/json.h"
#include "local_resolver/classify.h"

namespace solvane::cli {

int run_classify(std::span<const std::string> args) {
  bool json_lines = false;
  CommandLine options("classify");
  options.flag("--json-lines", json_lines);
  auto parsed = options.parse(args);
  if (!parsed) return usage_error(parsed.error());
  std::vector<std::string> inputs = std::move(*parsed);
  if (json_lines && !inputs.empty()) return usage_error("classify: --json-lines reads standard input; give no INPUT");
  if (json_lines) {
    auto read = read_json_lines(std::cin);
    if (!read) return usage_error("classify: " + read.error());
    inputs = std::move(*read);
  } else if (inputs.empty()) {
    inputs = read_lines(std::cin);
  }

  int status = kExitOk;
  for (const std::string& input : inputs) {
    lib::Json line;
    line["input"] = input;
    auto target = local_resolver::classify_input(input);
    if (target) {
      line["target"] = lib::Json{{"kind", local_resolver::kind_name(target->kind)}, {"value", target->value}};
    } else {
      line["error"] = lib::Json{{"code", target.error().code()}, {"message", target.error().display()}};
      status = kExitFailed;
    }
    std::cout << lib::write_json(line) << '\n';
  }
  std::cout.flush();
  return status;
}

}  // namespace solvane::cli
