#include "cli/network_options.h"

#include <charconv>
#include <cmath>

#include "config/config.h"

namespace solvane::cli {

const char* const kNetworkOptionsHelp = R"(Network options (every network command):
  --connect-to HOST:PORT:CONNECT-HOST:CONNECT-PORT
                          connect to another address for HOST:PORT (repeatable)
  --cacert FILE           trust the CA certificates in FILE instead of the system's store
  --timeout SECONDS       total limit of one page fetch (default 10)
  --service-origin URL    origin of the resolution service (default )" SOLVANE_SERVICE_ORIGIN R"()
)";

NetworkArgs default_network_args() { return NetworkArgs{{}, std::string(config::kServiceOrigin)}; }

OptionResult read_network_option(std::span<const std::string> args, std::size_t& i, NetworkArgs& out,
                                 std::string& error) {
  const std::string& arg = args[i];
  static constexpr std::string_view kNames[] = {"--connect-to", "--cacert", "--timeout", "--service-origin"};
  std::string_view name;
  std::string value;
  bool found = false;
  for (std::string_view n : kNames) {
    if (arg == n) {
      if (i + 1 >= args.size()) {
        error = std::string(n) + " needs a value";
        return OptionResult::Invalid;
      }
      name = n;
      value = args[i + 1];
      i += 2;
      found = true;
      break;
    }
    if (arg.size() > n.size() && arg.starts_with(n) && arg[n.size()] == '=') {
      name = n;
      value = arg.substr(n.size() + 1);
      i += 1;
      found = true;
      break;
    }
  }
  if (!found) return OptionResult::NotMine;

  if (name == "--connect-to") {
    out.network.connect_to.push_back(value);
  } else if (name == "--cacert") {
    out.network.ca_file = value;
  } else if (name == "--timeout") {
    double seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds <= 0) {
      error = "--timeout needs a positive number of seconds, got " + value;
      return OptionResult::Invalid;
    }
    out.network.page_timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
  } else {
    out.service_origin = value;
  }
  return OptionResult::Consumed;
}

}  // namespace solvane::cli
