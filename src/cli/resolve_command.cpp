#include <iostream>

#include "async/runtime.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/io.h"
#include "cli/network_options.h"
#include "lib/command_error.h"
#include "lib/fallback.h"
#include "lib/json.h"
#include "local_resolver/fetch.h"

namespace solvane::cli {
namespace {

using Outcome = std::expected<std::string, lib::CommandError>;

// Local resolution, then, with --fallback, the service after a parse or network failure.
async::Task<Outcome> resolve_one(std::string input, NetworkArgs net, bool fallback) {
  if (fallback) co_return co_await lib::resolve_with_fallback(std::move(input), net.network, net.service_origin);
  auto local = co_await local_resolver::resolve_input(std::move(input), net.network);
  if (local) co_return std::move(*local);
  co_return std::unexpected(lib::to_command_error(local.error()));
}

}  // namespace

int run_resolve(std::span<const std::string> args) {
  bool json = false;
  bool fallback = false;
  NetworkArgs net = default_network_args();
  CommandLine options("resolve");
  options.flag("--json", json);
  options.flag("--fallback", fallback);
  options.network(net);
  auto parsed = options.parse(args);
  if (!parsed) return usage_error(parsed.error());
  std::vector<std::string> inputs = std::move(*parsed);
  if (inputs.empty()) inputs = read_lines(std::cin);

  async::Runtime& runtime = async::Runtime::shared();
  int status = kExitOk;
  for (const std::string& input : inputs) {
    // One input after another, as a user would paste them.
    Outcome outcome = runtime.block_on(resolve_one(input, net, fallback));
    if (!outcome) status = kExitFailed;
    if (json) {
      lib::Json line;
      line["input"] = input;
      if (outcome) {
        line["channel_id"] = *outcome;
      } else {
        line["error"] = lib::Json{{"code", outcome.error().code}, {"message", outcome.error().message}};
      }
      std::cout << lib::write_json(line) << std::endl;
    } else if (outcome) {
      std::cout << *outcome << std::endl;
    } else {
      std::cerr << outcome.error().message << std::endl;
    }
  }
  return status;
}

}  // namespace solvane::cli
