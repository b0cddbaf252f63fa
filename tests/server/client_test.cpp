// The project's own service client against the real server over TLS: every reply
// the client can meet shows as the client's table says.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/service_client.h"
#include "async/runtime.h"
#include "server_fixture.h"

using namespace solvane::test;
using namespace std::chrono_literals;
namespace api = solvane::api;

namespace {

const std::string kId = "UCaaaaaaaaaaaaaaaaaaaaaa";

TEST(ServiceClientAgainstServer, EveryCodeShowsAsTheClientTableSays) {
  TlsServer site;
  ASSERT_EQ(site.error(), "");
  site.get("/@found",
           [](const httplib::Request&, httplib::Response& res) { res.set_content(channel_page(kId), "text/html"); });
  site.get("/@missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  site.get("/@noid", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>", "text/html"); });
  site.get("/@consent", [](const httplib::Request&, httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "https://consent.youtube.com/m");
  });
  site.get("/m", [](const httplib::Request&, httplib::Response& res) { res.set_content("consent", "text/html"); });
  site.get("/@forbidden", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
  site.get("/@slow", [&site](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 40 && !site.stopping(); ++i) std::this_thread::sleep_for(50ms);
    res.set_content(channel_page(kId), "text/html");
  });
  site.get(R"(/@busy\d)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(800ms);
    res.set_content(channel_page(kId), "text/html");
  });
  ASSERT_TRUE(site.start());

  // The server's own certificate, from a CA the client is told to trust.
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  auto ca = make_ca("service test CA");
  ASSERT_TRUE(ca);
  auto leaf = make_leaf(*ca, {"api.solvane.app", "127.0.0.1"});
  ASSERT_TRUE(leaf);
  auto cert = dir->write("server.pem", to_pem(*leaf->certificate).value());
  auto key = dir->write("server.key", to_pem(*leaf->key).value());
  auto ca_file = dir->write("ca.pem", to_pem(*ca->certificate).value());
  ASSERT_TRUE(cert && key && ca_file);

  RunningServer server(site, {"--tls-cert", cert->string(), "--tls-key", key->string(), "--timeout", "1",
                              "--upstream-concurrency", "1", "--queue-limit", "0"});
  ASSERT_TRUE(server.ok());

  solvane::http::NetworkOptions options;
  options.connect_to = {"api.solvane.app:443:127.0.0.1:" + std::to_string(server.port())};
  options.ca_file = ca_file->string();
  auto shown = [&](const std::string& input, const std::string& origin = "https://api.solvane.app") {
    auto got = solvane::async::Runtime::shared().block_on(api::resolve_remote(input, origin, options));
    if (got) return *got;
    return got.error().command_code() + " | " + got.error().display();
  };

  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"@found", kId},
      {"  https://www.youtube.com/@found/  ", kId},
      {"not an input", "BAD_INPUT | server rejected request (400): BAD_INPUT"},
      {"@missing", "NOT_FOUND | server rejected request (404): NOT_FOUND"},
      {"@noid", "NO_CHANNEL_ID | server rejected request (422): NO_CHANNEL_ID"},
      {"@consent", "CONSENT_REQUIRED | server rejected request (502): CONSENT_REQUIRED"},
      {"@forbidden", "UPSTREAM_ERROR | server rejected request (502): UPSTREAM_ERROR"},
      {"@slow", "UPSTREAM_TIMEOUT | server rejected request (504): UPSTREAM_TIMEOUT"},
      {std::string(9000, 'a'), "PAYLOAD_TOO_LARGE | server rejected request (413): PAYLOAD_TOO_LARGE"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.input), c.expected) << c.input.substr(0, 40);

  // A path the server does not serve.
  EXPECT_EQ(shown("@found", "https://api.solvane.app/v0"), "NO_ROUTE | server rejected request (404): NO_ROUTE");

  // The only upstream slot busy and no queue: the next lookup is refused.
  std::thread busy([&] { shown("@busy1"); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shown("@busy2"), "RATE_LIMITED | server rejected request (429): RATE_LIMITED");
  busy.join();
}

}  // namespace
