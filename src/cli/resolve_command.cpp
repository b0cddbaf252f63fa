#include <algorithm>
#include <iostream>
#include <optional>

#include "async/runtime.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/io.h"
#include "cli/network_options.h"
#include "http/http.h"
#include "lib/command_error.h"
#include "lib/fallback.h"
#include "lib/json.h"
#include "local_resolver/classify.h"
#include "local_resolver/fetch.h"

namespace solvane::cli {
namespace {

using Outcome = std::expected<std::string, lib::CommandError>;

// Local resolution of one input in its place of the downloads' sequence, when it has
// one; the place ends with the task whatever happens.
async::Task<Outcome> resolve_in_place(std::string input, http::NetworkOptions network) {
  const std::optional<http::SequencePlace> place = network.place;
  std::optional<local_resolver::ResolveResult> local;
  try {
    local = co_await local_resolver::resolve_input(std::move(input), std::move(network));
  } catch (...) {
    if (place) place->sequence->pass(place->index);
    throw;
  }
  if (place) place->sequence->pass(place->index);
  if (*local) co_return std::move(**local);
  co_return std::unexpected(lib::to_command_error(local->error()));
}

void print_outcome(const std::string& input, const Outcome& outcome, bool json) {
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

  // The inputs' tasks run on this thread while it waits for their answers, and so do
  // the HTTP event loop and the reading of each page: a finished download resumes its
  // task without a thread switch. (Should the loop already run on a thread of its own,
  // the tasks still run here and the loop hands them their downloads.)
  const std::unique_ptr<async::WaiterLoop> http_loop = http::run_event_loop_on_this_thread();
  async::Runtime runtime(async::run_by_waiter, http_loop.get());
  int status = kExitOk;
  auto report = [&](const std::string& input, const Outcome& outcome) {
    if (!outcome) status = kExitFailed;
    print_outcome(input, outcome, json);
  };

  if (fallback) {
    // One input after another: a failed page may be followed by a request to the
    // service, so nothing of the next input starts before this one has ended.
    for (const std::string& input : inputs) {
      report(input, runtime.block_on(lib::resolve_with_fallback(input, net.network, net.service_origin)));
    }
    return status;
  }

  // The pages download one after another, in the order of the inputs, as a user would
  // paste them; but the next input is classified and its request queued while the
  // current page downloads, so that its download starts the moment the current one
  // ends, and a page is read while the next one downloads. Answers are printed in the
  // order of the inputs. At most kInFlight inputs are under way, which bounds the
  // pages held at once.
  constexpr std::size_t kInFlight = 2;
  auto sequence = http::Sequence::create();
  std::vector<std::optional<async::Started<Outcome>>> runs(inputs.size());
  auto start = [&](std::size_t i) {
    http::NetworkOptions network = net.network;
    // An input that fetches no page (a channel ID, bad input) takes no place.
    const auto target = local_resolver::classify_input(inputs[i]);
    if (target && target->kind != local_resolver::ResolveTargetKind::DirectId) network.place = sequence->take_place();
    const std::optional<http::SequencePlace> place = network.place;
    try {
      runs[i].emplace(runtime.start(resolve_in_place(inputs[i], std::move(network))));
    } catch (...) {
      if (place) sequence->pass(place->index);
      throw;
    }
  };
  for (std::size_t i = 0; i < std::min(kInFlight, inputs.size()); ++i) start(i);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    report(inputs[i], runs[i]->wait());
    runs[i].reset();
    if (i + kInFlight < inputs.size()) start(i + kInFlight);
  }
  return status;
}

}  // namespace solvane::cli
