#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <exception>

namespace solvane::cli {
namespace {

// The value of --timeout, or the message for a bad one.
std::expected<std::chrono::milliseconds, std::string> parse_timeout(const std::string& value) {
  double seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds <= 0) {
    return std::unexpected("--timeout needs a positive number of seconds, got " + value);
  }
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

}  // namespace

struct CommandLine::State {
  struct Valued {
    std::string name;
    std::string missing;
    std::vector<std::string> given;  // every occurrence, in order
    std::optional<std::string>* target = nullptr;
  };

  explicit State(std::string command) : prefix(std::move(command) + ": "), app("", "solvane-cli") {
    app.set_help_flag();  // "--help" after a command is an unknown option, as it always was
    app.allow_extras();   // operands and unknown options are sorted out in parse()
  }

  // Registers an option taking exactly one value per occurrence.
  Valued& add_valued(const std::string& name, const std::string& missing) {
    Valued& v = *valued.emplace_back(std::make_unique<Valued>(Valued{name, missing, {}, nullptr}));
    app.add_option(name, v.given)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    return v;
  }

  // CLI11's message for a failed parse, in this tool's words.
  std::string translate(const CLI::ParseError& error, std::span<const std::string> args) const {
    const std::string what = error.what();
    for (const auto& v : valued) {
      if (what.starts_with(v->name + ":")) return v->name + " " + v->missing;
    }
    for (const std::string& name : flags) {
      // "--json=1": the switches never took a value.
      if (!what.starts_with(name.substr(2) + " ")) continue;
      for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg.starts_with(name + "=")) return "unknown option " + arg;
      }
    }
    return what;
  }

  std::string prefix;
  CLI::App app;
  std::vector<std::unique_ptr<Valued>> valued;
  std::vector<std::string> flags;
  NetworkArgs* network = nullptr;
  Valued* connect_to = nullptr;
  Valued* cacert = nullptr;
  Valued* timeout = nullptr;
  Valued* service_origin = nullptr;
};

CommandLine::CommandLine(std::string command) : state_(std::make_unique<State>(std::move(command))) {}

CommandLine::~CommandLine() = default;

void CommandLine::flag(const std::string& name, bool& target) {
  state_->app.add_flag(name, target)->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  state_->flags.push_back(name);
}

void CommandLine::value(const std::string& name, std::optional<std::string>& target, const std::string& missing) {
  state_->add_valued(name, missing).target = &target;
}

void CommandLine::network(NetworkArgs& target) {
  state_->network = &target;
  state_->connect_to = &state_->add_valued("--connect-to", "needs a value");
  state_->cacert = &state_->add_valued("--cacert", "needs a value");
  state_->timeout = &state_->add_valued("--timeout", "needs a value");
  state_->service_origin = &state_->add_valued("--service-origin", "needs a value");
}

std::expected<std::vector<std::string>, std::string> CommandLine::parse(std::span<const std::string> args,
                                                                        bool reject_unknown) {
  State& s = *state_;
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    s.app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    return std::unexpected(s.prefix + s.translate(error, args));
  } catch (const std::exception& error) {
    return std::unexpected(s.prefix + error.what());
  }

  for (const auto& v : s.valued) {
    if (v->target != nullptr && !v->given.empty()) *v->target = v->given.back();
  }
  if (s.network != nullptr) {
    http::NetworkOptions& net = s.network->network;
    for (const std::string& rule : s.connect_to->given) net.connect_to.push_back(rule);
    if (!s.cacert->given.empty()) net.ca_file = s.cacert->given.back();
    for (const std::string& seconds : s.timeout->given) {
      auto limit = parse_timeout(seconds);
      if (!limit) return std::unexpected(s.prefix + limit.error());
      net.page_timeout = *limit;
    }
    if (!s.service_origin->given.empty()) s.network->service_origin = s.service_origin->given.back();
  }

  // CLI11 keeps everything it did not take, in order, with the first "--" among it.
  std::vector<std::string> operands;
  bool options_done = false;
  for (std::string& arg : s.app.remaining()) {
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && reject_unknown && arg.starts_with("--")) {
      return std::unexpected(s.prefix + "unknown option " + arg);
    } else {
      operands.push_back(std::move(arg));
    }
  }
  return operands;
}

}  // namespace solvane::cli
