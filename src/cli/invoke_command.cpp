#include <future>
#include <iostream>

#include "async/runtime.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/io.h"
#include "cli/network_options.h"
#include "lib/command_handler.h"
#include "lib/json.h"

namespace solvane::cli {

int run_invoke(std::span<const std::string> args) {
  NetworkArgs net = default_network_args();
  CommandLine options("invoke");
  options.network(net);
  // COMMAND is looked up as given, even one starting with "--" (it then fails as unknown).
  auto operands = options.parse(args, /*reject_unknown=*/false);
  if (!operands) return usage_error(operands.error());
  const std::vector<std::string>& positional = *operands;
  if (positional.size() != 2) return usage_error("invoke: needs COMMAND and ARGS_JSON");
  const std::string& command = positional[0];
  const std::string& args_json = positional[1];
  const lib::Json parsed = lib::Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return usage_error("invoke: ARGS_JSON must be a JSON object");
  }

  lib::CommandHandler handler(async::Runtime::shared(), lib::HandlerOptions{net.network, net.service_origin});
  std::promise<lib::CommandReply> promise;
  auto answer = promise.get_future();
  const bool taken =
      handler.invoke(command, args_json, [&promise](lib::CommandReply reply) { promise.set_value(std::move(reply)); });
  lib::CommandReply reply =
      taken ? answer.get() : lib::CommandReply{false, lib::write_json(lib::Json(lib::not_found_message(command)))};
  std::cout << reply.json << std::endl;
  return reply.fulfilled ? kExitOk : kExitFailed;
}

}  // namespace solvane::cli
