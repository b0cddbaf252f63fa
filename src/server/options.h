// The server's settings, from the command line or SOLVANE_SERVER_* environment variables.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "server/server_error.h"

namespace solvane::server {

struct ServerOptions {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8080;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  std::optional<std::string> redis;
  std::optional<std::string> trust_proxy;
  std::optional<std::string> updates_dir;
  bool log_inputs = false;
  std::size_t max_connections = 10'000;
  std::size_t upstream_concurrency = 16;
  std::size_t queue_limit = 256;
  std::uint32_t rate_limit = 60;
  std::uint32_t burst = 20;
  http::NetworkOptions network;  // --connect-to, --cacert, --timeout
  std::chrono::milliseconds deadline{8'000};
  std::chrono::milliseconds cache_ttl = std::chrono::hours(24);
  std::chrono::milliseconds not_found_ttl = std::chrono::minutes(10);
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{10'000};
  std::chrono::milliseconds drain_timeout{10'000};
  std::size_t cache_size = 100'000;
  unsigned threads = 0;  // 0: one per processor, at least two
};

// What the command line asks for: run with options, or exit at once with a status
// after printing (help, version, an error).
struct ParsedCommandLine {
  std::optional<ServerOptions> options;
  int exit_status = 0;
  std::string output;  // for standard output (help) or standard error (errors)
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// "ADDRESS:PORT" or "[IPv6]:PORT".
std::expected<std::pair<std::string, std::uint16_t>, ServerError> parse_listen(const std::string& text);

}  // namespace solvane::server
