// Options shared by every network command: --connect-to, --cacert, --timeout and
// --service-origin (parsed by CommandLine::network in cli/command_line.h).
#pragma once

#include <string>

#include "http/http.h"

namespace solvane::cli {

struct NetworkArgs {
  http::NetworkOptions network;
  std::string service_origin;
};

NetworkArgs default_network_args();

extern const char* const kNetworkOptionsHelp;

}  // namespace solvane::cli
