#include "support/tls_server.h"

#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <utility>

namespace solvane::test {

const std::vector<std::string>& TlsServer::host_names() {
  static const std::vector<std::string> names = {
      "www.youtube.com",     "youtube.com",     "m.youtube.com", "youtu.be",
      "consent.youtube.com", "api.solvane.app", "localhost",     "127.0.0.1"};
  return names;
}

TlsServer::TlsServer() {
  // A client that goes away makes the server's next write fail; without this the
  // write would raise SIGPIPE and end the test process.
  std::signal(SIGPIPE, SIG_IGN);

  auto directory = TempDir::create();
  if (!directory) {
    error_ = directory.error();
    return;
  }
  directory_.emplace(std::move(*directory));

  auto ca = make_ca("Solvane Test CA");
  if (!ca) {
    error_ = ca.error();
    return;
  }
  auto leaf = make_leaf(*ca, host_names());
  if (!leaf) {
    error_ = leaf.error();
    return;
  }
  auto pem = to_pem(*ca->certificate);
  if (!pem) {
    error_ = pem.error();
    return;
  }
  auto ca_file = directory_->write("ca.pem", *pem);
  if (!ca_file) {
    error_ = ca_file.error();
    return;
  }
  ca_file_ = std::move(*ca_file);

  // The server takes its own references to the certificate and key.
  server_.emplace(leaf->certificate.get(), leaf->key.get());
  leaf_ = std::move(*leaf);
  if (!server_->is_valid()) {
    error_ = "the TLS server could not load its certificate";
    return;
  }
  SSL_CTX* context = server_->ssl_context();
  SSL_CTX_set_app_data(context, this);
  SSL_CTX_set_info_callback(context, &TlsServer::on_tls_event);

  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest seen{request.method,      request.path,
                         request.target,      request.headers,
                         request.remote_port, request.ssl != nullptr && SSL_session_reused(request.ssl) == 1};
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Without it, a response written in pieces waits on delayed acknowledgements.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) error_ = "could not bind 127.0.0.1";
}

TlsServer::~TlsServer() {
  stopping_ = true;
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void TlsServer::get(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Get(pattern, std::move(handler));
}

void TlsServer::post(const std::string& pattern, httplib::Server::Handler handler) {
  server_->Post(pattern, std::move(handler));
}

bool TlsServer::start() {
  if (!error_.empty() || thread_.joinable()) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only reliable once the accept loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "the TLS server did not start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> TlsServer::connect_to() const {
  std::vector<std::string> entries;
  const std::string target = "127.0.0.1:" + std::to_string(port_);
  for (const std::string& name : host_names()) {
    entries.push_back(name + ":443:" + target);
    entries.push_back(name + ":80:" + target);
  }
  return entries;
}

http::NetworkOptions TlsServer::network_options() const {
  http::NetworkOptions options;
  options.connect_to = connect_to();
  options.ca_file = ca_file_.string();
  return options;
}

std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> TlsServer::write_credential()
    const {
  if (!leaf_.certificate || !leaf_.key) return std::unexpected("the server has no certificate");
  auto certificate = to_pem(*leaf_.certificate);
  if (!certificate) return std::unexpected(certificate.error());
  auto key = to_pem(*leaf_.key);
  if (!key) return std::unexpected(key.error());
  auto certificate_file = directory_->write("server.pem", *certificate);
  if (!certificate_file) return std::unexpected(certificate_file.error());
  auto key_file = directory_->write("server-key.pem", *key);
  if (!key_file) return std::unexpected(key_file.error());
  return std::pair(std::move(*certificate_file), std::move(*key_file));
}

std::size_t TlsServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<RecordedRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsServer::on_tls_event(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  auto* self = static_cast<TlsServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (self != nullptr) ++self->connections_;
}

}  // namespace solvane::test
