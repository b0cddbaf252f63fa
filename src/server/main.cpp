// solvane-server: the resolution service.
#include <cstdio>

#include "server/http_server.h"
#include "server/options.h"

int main(int argc, char** argv) {
  auto parsed = solvane::server::parse_command_line(argc, argv);
  if (!parsed.options) {
    std::fputs(parsed.output.c_str(), parsed.exit_status == 0 ? stdout : stderr);
    return parsed.exit_status;
  }
  auto result = solvane::server::run_server(*parsed.options);
  if (!result) {
    std::fprintf(stderr, "solvane-server: %s\n", result.error().display().c_str());
    return 1;
  }
  return 0;
}
