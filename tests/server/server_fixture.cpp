#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace solvane::test {

std::string server_path() { return SOLVANE_SERVER_PATH; }

RunningServer::RunningServer(const TlsServer& site, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--cacert", site.ca_file().string()};
  for (const auto& mapping : site.connect_to()) {
    args.push_back("--connect-to");
    args.push_back(mapping);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  process_ = std::make_unique<ChildProcess>(server_path(), args);
  auto line = process_->wait_for_line("\"listening\"", std::chrono::seconds(20));
  if (!line) return;
  port_ = nlohmann::json::parse(*line).at("port").get<int>();
}

std::unique_ptr<httplib::Client> RunningServer::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_read_timeout(30, 0);
  return client;
}

httplib::Result RunningServer::resolve(const std::string& input, const httplib::Headers& headers) const {
  return client()->Post("/api/v1/resolve", headers, nlohmann::json({{"url", input}}).dump(), "application/json");
}

std::string channel_page(const std::string& id) {
  return "<!doctype html><html><head><link rel=\"canonical\" href=\"https://www.youtube.com/channel/" + id +
         "\"></head><body></body></html>";
}

std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return got;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t sent = 0;
  char buffer[16384];
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 20) < 0) break;
    if (ready.revents & POLLIN) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    if ((ready.revents & POLLOUT) && sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        sent = bytes.size();  // the server stopped reading; keep reading its reply
      } else {
        sent += static_cast<std::size_t>(n);
      }
    }
    if (ready.revents & (POLLHUP | POLLERR) && !(ready.revents & POLLIN)) break;
  }
  ::close(fd);
  return got;
}

}  // namespace solvane::test
