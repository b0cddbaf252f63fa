// A running solvane-server for tests, pointed at a local HTTPS stand-in for the site,
// and small clients to talk to it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/tls_server.h"

namespace solvane::test {

std::string server_path();

class RunningServer {
 public:
  // Starts the server on a free loopback port with the stand-in's --connect-to and
  // --cacert, plus `extra` options. Check ok() before use.
  RunningServer(const TlsServer& site, std::vector<std::string> extra = {});

  bool ok() const noexcept { return port_ > 0; }
  int port() const noexcept { return port_; }
  ChildProcess& process() { return *process_; }

  // A plain-HTTP client for this server (one connection, kept open).
  std::unique_ptr<httplib::Client> client() const;
  // POST {"url": input} to the resolve endpoint.
  httplib::Result resolve(const std::string& input, const httplib::Headers& headers = {}) const;

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = -1;
};

// The page body naming `id` in its canonical link.
std::string channel_page(const std::string& id);

// Sends `bytes` on a fresh connection and reads until the server closes it or
// `limit` passes; gives what was read.
std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit);

}  // namespace solvane::test
