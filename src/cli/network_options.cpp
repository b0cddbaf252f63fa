#include "cli/network_options.h"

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

}  // namespace solvane::cli
