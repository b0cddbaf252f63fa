// Options shared by every network command: --connect-to, --cacert, --timeout and
// --service-origin.
#pragma once

#include <span>
#include <string>

#include "http/http.h"

namespace solvane::cli {

struct NetworkArgs {
  http::NetworkOptions network;
  std::string service_origin;
};

NetworkArgs default_network_args();

enum class OptionResult { NotMine, Consumed, Invalid };

// Reads one network option at args[i] (its value from args[i + 1] or after "=").
// Advances i past what it consumed; sets `error` when the option is malformed.
OptionResult read_network_option(std::span<const std::string> args, std::size_t& i, NetworkArgs& out,
                                 std::string& error);

extern const char* const kNetworkOptionsHelp;

}  // namespace solvane::cli
