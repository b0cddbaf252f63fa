// solvane-cli: the command-line face of Solvane.
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "config/config.h"

namespace solvane::cli {
namespace {

constexpr std::string_view kHelp = R"(Usage: solvane-cli COMMAND [OPTIONS] [INPUT...]
       solvane-cli --help | --version

Turns anything that points at a YouTube channel into the channel's ID.

Commands:
  classify [--json-lines] [INPUT...]
      Tells what each input is, without any network use. Inputs come from the
      arguments or, with none, one per line of standard input; with --json-lines
      each line of standard input is one JSON string. Prints one compact JSON line
      per input, in input order:
        {"input":I,"target":{"kind":K,"value":V}}
        {"input":I,"error":{"code":"RESOLVER_BAD_INPUT","message":M}}
      K is one of DirectId, Handle, User, Custom, Video, Playlist.

Exit status: 0 when every input succeeded, 1 when any failed, 2 for a usage error.
)";

}  // namespace

int usage_error(std::string_view message) {
  std::cerr << "solvane-cli: " << message << "\nTry 'solvane-cli --help'.\n";
  return kExitUsage;
}

}  // namespace solvane::cli

int main(int argc, char** argv) {
  using namespace solvane::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command given");
  const std::string command = args.front();
  const std::span<const std::string> rest(args.data() + 1, args.size() - 1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kHelp;
    return kExitOk;
  }
  if (command == "--version") {
    std::cout << solvane::config::kVersion << '\n';
    return kExitOk;
  }
  if (command == "classify") return run_classify(rest);
  return usage_error("unknown command " + command);
}
