// The service client against a local HTTPS stand-in for the resolution service.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "api/service_client.h"
#include "async/runtime.h"
#include "config/config.h"
#include "support/tls_server.h"

namespace api = solvane::api;
using solvane::async::Runtime;
using solvane::test::TlsServer;

namespace {

const std::string kOrigin = "https://api.solvane.app";

struct ReplyCase {
  const char* name;
  int status;
  std::string body;
  std::string content_type;
  std::string expected;  // the channel ID, or "CODE | MESSAGE"
};

std::string shown(const std::expected<std::string, api::ServiceError>& got) {
  if (got) return *got;
  return got.error().command_code() + " | " + got.error().display();
}

TEST(ResolveRemote, RepliesBecomeIdsOrErrors) {
  const ReplyCase cases[] = {
      {"extra members dropped", 200, R"({"channel_id":"UCx","title":"t","n":[1]})", "application/json", "UCx"},
      {"empty channel_id passed on", 200, R"({"channel_id":""})", "application/json", ""},
      {"content type not looked at", 201, R"({"channel_id":"UCy"})", "text/plain", "UCy"},
      {"empty object", 200, "{}", "application/json", "NETWORK | network error: error decoding response body"},
      {"empty body", 200, "", "application/json", "NETWORK | network error: error decoding response body"},
      {"null channel_id", 200, R"({"channel_id":null})", "application/json",
       "NETWORK | network error: error decoding response body"},
      {"twice-given channel_id", 200, R"({"channel_id":"a","channel_id":"b"})", "application/json",
       "NETWORK | network error: error decoding response body"},
      {"404 with error and detail", 404, R"({"error":"CHANNEL_NOT_FOUND","detail":"nothing here"})", "application/json",
       "CHANNEL_NOT_FOUND | server rejected request (404): CHANNEL_NOT_FOUND"},
      {"500 with HTML", 500, "<html><body>Internal Server Error</body></html>", "text/html",
       "UNKNOWN | server rejected request (500): UNKNOWN"},
      {"429 with only detail", 429, R"({"detail":"slow down"})", "application/json",
       "UNKNOWN | server rejected request (429): UNKNOWN"},
      {"429 with null error", 429, R"({"error":null})", "application/json",
       "UNKNOWN | server rejected request (429): UNKNOWN"},
      // An informational status as the only answer leaves no readable reply.
      {"a reply that is not HTTP", 199, R"({"channel_id":"UCz"})", "application/json",
       "NETWORK | network error: error sending request for url (https://api.solvane.app/api/v1/resolve)"},
      {"400 with a number as error", 400, R"({"error":42})", "application/json",
       "UNKNOWN | server rejected request (400): UNKNOWN"},
      {"400 with an empty error", 400, R"({"error":""})", "application/json", " | server rejected request (400): "},
      // Ignored members may hold any JSON number.
      {"out-of-range number ignored", 200, R"({"n":1e400,"channel_id":"X"})", "application/json", "X"},
      // Reply bodies are read up to 1 MiB.
      {"reply of exactly 1 MiB", 200, R"({"channel_id":"UCx","pad":")" + std::string(1048576 - 29, 'p') + "\"}",
       "application/json", "UCx"},
      {"reply over 1 MiB", 200, R"({"channel_id":"UCx","pad":")" + std::string(1048576 - 28, 'p') + "\"}",
       "application/json",
       "NETWORK | network error: error reading response body: the response body is larger than the limit of "
       "1048576 bytes (1 MiB)"},
      {"rejection over 1 MiB", 404, R"({"error":"E","pad":")" + std::string(1048576, 'p') + "\"}", "application/json",
       "UNKNOWN | server rejected request (404): UNKNOWN"},
  };
  for (const auto& c : cases) {
    TlsServer server;
    ASSERT_EQ(server.error(), "");
    server.post("/api/v1/resolve", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.content_type);
    });
    ASSERT_TRUE(server.start());
    auto got = Runtime::shared().block_on(api::resolve_remote("@x", kOrigin, server.network_options()));
    EXPECT_EQ(shown(got), c.expected) << c.name;
    EXPECT_EQ(server.request_count(), 1u) << c.name;  // nothing retried
  }
}

TEST(ResolveRemote, PostsTheInputExactlyAsReceived) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  // Written on a server thread, read here once the answer is in: the mutex orders the
  // two, which the socket between them does not do for ThreadSanitizer.
  std::mutex mutex;
  std::string body, content_type, user_agent, accept, path;
  server.post("/api/v1/resolve", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    body = req.body;
    content_type = req.get_header_value("Content-Type");
    user_agent = req.get_header_value("User-Agent");
    accept = req.get_header_value("Accept");
    path = req.target;
    res.set_content(R"({"channel_id":"UCz"})", "application/json");
  });
  ASSERT_TRUE(server.start());
  auto got = Runtime::shared().block_on(
      api::resolve_remote("  https://www.youtube.com/@x \"quoted\"\n", kOrigin, server.network_options()));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "UCz");
  std::lock_guard lock(mutex);
  EXPECT_EQ(body, R"({"url":"  https://www.youtube.com/@x \"quoted\"\n"})");
  EXPECT_EQ(content_type, "application/json");
  EXPECT_EQ(user_agent, "Solvane/" + std::string(solvane::config::kVersion));
  EXPECT_EQ(accept, "*/*");
  EXPECT_EQ(path, "/api/v1/resolve");
}

TEST(ResolveRemote, TransportFailuresReadExactly) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  ASSERT_TRUE(server.start());
  // A non-https origin fails before anything is sent.
  auto plain =
      Runtime::shared().block_on(api::resolve_remote("@x", "http://api.solvane.app", server.network_options()));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().command_code(), "NETWORK");
  EXPECT_EQ(plain.error().display(), "network error: builder error for url (http://api.solvane.app/api/v1/resolve)");
  EXPECT_EQ(server.connection_count(), 0u);

  // Nothing listens on the mapped address: the request cannot be sent.
  solvane::http::NetworkOptions nowhere = server.network_options();
  nowhere.connect_to = {"api.solvane.app:443:127.0.0.1:1"};
  auto refused = Runtime::shared().block_on(api::resolve_remote("@x", kOrigin, nowhere));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "network error: error sending request for url (https://api.solvane.app/api/v1/resolve)");

  // An untrusted certificate is a send failure too.
  auto options = server.network_options();
  auto unrelated = solvane::test::write_unrelated_ca(server.directory());
  ASSERT_TRUE(unrelated.has_value());
  options.ca_file = unrelated->string();
  auto untrusted = Runtime::shared().block_on(api::resolve_remote("@x", kOrigin, options));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().display(),
            "network error: error sending request for url (https://api.solvane.app/api/v1/resolve)");
}

}  // namespace
