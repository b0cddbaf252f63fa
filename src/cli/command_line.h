// Option parsing shared by the subcommands, on CLI11, with this tool's own messages.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/network_options.h"

namespace solvane::cli {

// One subcommand's options. Register them, then call parse() once.
class CommandLine {
 public:
  // `command` prefixes every message ("bulk: --csv needs a file name").
  explicit CommandLine(std::string command);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // A switch without a value ("--json").
  void flag(const std::string& name, bool& target);
  // An option with one value ("--csv FILE" or "--csv=FILE"); the last one given wins.
  // `missing` finishes the message when the value is absent ("needs a file name").
  void value(const std::string& name, std::optional<std::string>& target, const std::string& missing);
  // --connect-to, --cacert, --timeout and --service-origin.
  void network(NetworkArgs& target);

  // Parses `args` and returns the operands in order. Before "--", an argument starting
  // with "--" that is no option is an error when `reject_unknown` is set (and an operand
  // otherwise); after "--", every argument is an operand. Returns the usage message on error.
  std::expected<std::vector<std::string>, std::string> parse(std::span<const std::string> args,
                                                             bool reject_unknown = true);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace solvane::cli
