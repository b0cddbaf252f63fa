// A real HTTPS server for tests: cpp-httplib's SSLServer on 127.0.0.1 with an
// ephemeral port, serving a certificate made at construction by a CA of its own.
// Clients reach it under the real host names through curl's CONNECT_TO mappings.
//
// Use: construct, check error(), register handlers, start(). The destructor stops
// the server; long-running handlers should end once stopping() is true.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http.h"
#include "support/test_pki.h"

namespace solvane::test {

// What the server saw of one request, recorded before it is routed.
struct RecordedRequest {
  std::string method;
  std::string path;          // decoded, without the query
  std::string target;        // the request target as sent: path and query, not decoded
  httplib::Headers headers;  // also holds cpp-httplib's REMOTE_ADDR/REMOTE_PORT entries
  int remote_port = -1;
  bool tls_session_reused = false;
};

class TlsServer {
 public:
  // The names the certificate is valid for and connect_to() maps to this server.
  static const std::vector<std::string>& host_names();

  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Empty when the server is ready to start; otherwise what went wrong.
  const std::string& error() const noexcept { return error_; }

  // Handlers must be registered before start().
  void get(const std::string& pattern, httplib::Server::Handler handler);
  void post(const std::string& pattern, httplib::Server::Handler handler);

  // Serves on its own thread; returns once the server accepts requests.
  bool start();

  int port() const noexcept { return port_; }
  const std::filesystem::path& ca_file() const noexcept { return ca_file_; }
  const TempDir& directory() const { return *directory_; }

  // "NAME:443:127.0.0.1:PORT" and "NAME:80:127.0.0.1:PORT" for every host name, so
  // that a plain-HTTP attempt would reach this server too (and show up in
  // connection_count()).
  std::vector<std::string> connect_to() const;
  // connect_to() and ca_file() as the HTTP client takes them.
  http::NetworkOptions network_options() const;

  // Writes this server's certificate and private key as PEM files into directory(),
  // so that another server can serve under the same names and CA; gives their paths
  // (certificate, key).
  std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> write_credential() const;

  // Requests that reached routing, and TLS handshakes begun (one per connection).
  std::size_t request_count() const;
  std::size_t connection_count() const noexcept { return connections_.load(); }
  std::vector<RecordedRequest> requests() const;

  bool stopping() const noexcept { return stopping_.load(); }

 private:
  static void on_tls_event(const SSL* ssl, int where, int ret);

  std::string error_;
  std::optional<TempDir> directory_;
  std::filesystem::path ca_file_;
  Credential leaf_;
  std::optional<httplib::SSLServer> server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace solvane::test
