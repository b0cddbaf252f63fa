// solvane-cli's top level: the help text and the choice of subcommand.
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/network_options.h"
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

  resolve [--json] [--fallback] [NETWORK OPTIONS] [INPUT...]
      Resolves each input locally, one after another: inputs without the ID in
      them cost one page download. Inputs come from the arguments or, with none,
      one per line of standard input. Prints each channel ID on its own line, and
      each failure's text on standard error; with --json one compact line per
      input: {"input":I,"channel_id":C} or {"input":I,"error":{"code":..,"message":..}}.
      --fallback asks the resolution service after a local failure of kind parse
      or network, as the application does for a single lookup.

  bulk [FILE|-] [--csv OUT] [--xls OUT] [--json] [NETWORK OPTIONS]
      Reads lines from FILE (or standard input), trims them and drops blank ones,
      resolves them locally in runs of at most 50, and prints a two-column table
      and a summary (with --json, one {"results":[...],"succeeded":N,"failed":N}).
      --csv and --xls write the application's CSV and SpreadsheetML 2003 exports.

  invoke [NETWORK OPTIONS] COMMAND ARGS_JSON
      Calls a command exactly as the application's page does: resolve_local
      {"url":..}, resolve_local_bulk {"urls":[..]} or resolve {"url":..}. Prints the
      JSON answer and exits 0, or prints the rejection (a {"code","message"}
      object, or a JSON string) and exits 1.


%NETOPTS%
Exit status: 0 when every input succeeded, 1 when any failed, 2 for a usage error.
)";

}  // namespace

int usage_error(std::string_view message) {
  std::cerr << "solvane-cli: " << message << "\nTry 'solvane-cli --help'.\n";
  return kExitUsage;
}

int run(std::span<const std::string> args) {
  if (args.empty()) return usage_error("no command given");
  const std::string& command = args.front();
  const std::span<const std::string> rest = args.subspan(1);
  if (command == "--help" || command == "-h" || command == "help") {
    std::string help(kHelp);
    help.replace(help.find("%NETOPTS%"), 9, kNetworkOptionsHelp);
    std::cout << help;
    return kExitOk;
  }
  if (command == "--version") {
    std::cout << solvane::config::kVersion << '\n';
    return kExitOk;
  }
  if (command == "classify") return run_classify(rest);
  if (command == "resolve") return run_resolve(rest);
  if (command == "bulk") return run_bulk(rest);
  if (command == "invoke") return run_invoke(rest);
  return usage_error("unknown command " + command);
}

}  // namespace solvane::cli
