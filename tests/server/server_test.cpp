// The real solvane-server against a local HTTPS stand-in for the site.
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "server_fixture.h"

using namespace solvane::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// A 24-character ID of the "UC" form; channel_page(kId) embeds it in most pages, and passed as
// input it is taken as a direct ID, so no page is fetched.
const std::string kId = "UCaaaaaaaaaaaaaaaaaaaaaa";
// Only /@flaky serves this second ID, so a reply carrying it proves the answer came from the
// retried fetch and not from another page or the cache.
const std::string kIdB = "UCbbbbbbbbbbbbbbbbbbbbbb";

// Returns a marker string instead of throwing, so an EXPECT_EQ on the result shows what actually
// came back: "no reply" when the connection failed, and "no error member" when the body is not
// JSON (the parse is non-throwing and gives a discarded value) or lacks "error".
std::string error_of(const httplib::Result& result) {
  if (!result) return "no reply";
  auto body = json::parse(result->body, nullptr, false);
  if (!body.is_object() || !body.contains("error")) return "no error member";
  return body["error"].get<std::string>();
}

std::size_t requests_to(const TlsServer& site, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : site.requests()) count += request.path == path ? 1 : 0;
  return count;
}

// A stand-in with one page of every kind.
void add_pages(TlsServer& site, std::atomic<int>& flaky_calls) {
  // The one page that resolves to kId, which the success rows of the code table expect.
  site.get("/@found",
           [](const httplib::Request&, httplib::Response& res) { res.set_content(channel_page(kId), "text/html"); });
  // A real 404 from the site, which the server reports as NOT_FOUND and, per the cache test, also
  // caches.
  site.get("/@missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/html");
  });
  // A well-formed page with no channel ID in it, which gives NO_CHANNEL_ID (422) and is not
  // cached.
  site.get("/@noid", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><title>x</title></head></html>", "text/html");
  });
  // A 403 with no body, which the server reports as UPSTREAM_ERROR (502) and not as NOT_FOUND.
  site.get("/@forbidden", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
  // A redirect to the consent host; the /ml handler below answers the path of that redirect with
  // the interstitial page, which the server reports as CONSENT_REQUIRED.
  site.get("/@consent", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "https://consent.youtube.com/ml?continue=https://www.youtube.com/@consent");
  });
  // The "Before you continue" page; the cookie check at the end of EveryCodeAndStatus skips
  // requests for this path.
  site.get("/ml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>Before you continue</body></html>", "text/html");
  });
  site.get("/@slow", [&site](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 40 && !site.stopping(); ++i) std::this_thread::sleep_for(50ms);
    res.set_content(channel_page(kId), "text/html");
  });
  // fetch_add returns the old count. Call 1 sees 0 and answers 503 (the count is now 1). Call 2
  // sees 1 and answers 429 (the count is now 2). Call 3 sees 2 and serves kIdB. So exactly two
  // failures come before success.
  site.get("/@flaky", [&flaky_calls](const httplib::Request&, httplib::Response& res) {
    if (flaky_calls.fetch_add(1) < 2) {
      res.status = flaky_calls.load() == 1 ? 503 : 429;
      return;
    }
    res.set_content(channel_page(kIdB), "text/html");
  });
  // Always 500, so every attempt fails and only the retry deadline ends the lookup.
  site.get("/@down", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
}

// A started stand-in for the site serving the pages of add_pages.
class ServerAgainstSite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(site.error(), "");
    add_pages(site, flaky);
    ASSERT_TRUE(site.start());
  }

  TlsServer site;
  // Counts calls to /@flaky for add_pages. The fixture is built anew for each test, so the count
  // starts at 0 every time.
  std::atomic<int> flaky{0};
};

// One row of the code table: the request to send and the status and error code it must produce.
struct CodeCase {
  const char* name;
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
  int status;
  std::string code;  // empty: success with kId
};

TEST_F(ServerAgainstSite, EveryCodeAndStatus) {
  // --timeout 1 makes the 2 s /@slow page time out. --burst 100 with --rate-limit 6000 keeps the
  // table's 22 requests from one client clear of the per-client bucket.
  RunningServer server(site, {"--timeout", "1", "--burst", "100", "--rate-limit", "6000"});
  ASSERT_TRUE(server.ok());

  // Builds the {"url": input} body, so rows differ only in the input string.
  auto resolve_body = [](const std::string& input) { return json({{"url", input}}).dump(); };
  const CodeCase cases[] = {
      {"found", "POST", "/api/v1/resolve", "application/json", resolve_body("@found"), 200, ""},
      {"content type parameters", "POST", "/api/v1/resolve", "Application/JSON; charset=utf-8",
       resolve_body("https://www.youtube.com/@found"), 200, ""},
      {"direct ID", "POST", "/api/v1/resolve", "application/json", resolve_body(kId), 200, ""},
      {"not an input", "POST", "/api/v1/resolve", "application/json", resolve_body("hello there"), 400, "BAD_INPUT"},
      {"broken JSON", "POST", "/api/v1/resolve", "application/json", R"({"url":"@found")", 400, "BAD_REQUEST"},
      {"not an object", "POST", "/api/v1/resolve", "application/json", R"(["@found"])", 400, "BAD_REQUEST"},
      {"url missing", "POST", "/api/v1/resolve", "application/json", R"({"link":"@found"})", 400, "BAD_REQUEST"},
      {"url a number", "POST", "/api/v1/resolve", "application/json", R"({"url":5})", 400, "BAD_REQUEST"},
      {"url given twice", "POST", "/api/v1/resolve", "application/json", R"({"url":"@found","url":"@x"})", 400,
       "BAD_REQUEST"},
      {"trailing text", "POST", "/api/v1/resolve", "application/json", R"({"url":"@found"} x)", 400, "BAD_REQUEST"},
      {"deep JSON", "POST", "/api/v1/resolve", "application/json",
       R"({"url":"@found","x":)" + std::string(2000, '[') + std::string(2000, ']') + "}", 400, "BAD_REQUEST"},
      {"page 404", "POST", "/api/v1/resolve", "application/json", resolve_body("@missing"), 404, "NOT_FOUND"},
      {"page without ID", "POST", "/api/v1/resolve", "application/json", resolve_body("@noid"), 422, "NO_CHANNEL_ID"},
      {"consent interstitial", "POST", "/api/v1/resolve", "application/json", resolve_body("@consent"), 502,
       "CONSENT_REQUIRED"},
      {"page 403", "POST", "/api/v1/resolve", "application/json", resolve_body("@forbidden"), 502, "UPSTREAM_ERROR"},
      {"slow page", "POST", "/api/v1/resolve", "application/json", resolve_body("@slow"), 504, "UPSTREAM_TIMEOUT"},
      {"text/plain body", "POST", "/api/v1/resolve", "text/plain", resolve_body("@found"), 415,
       "UNSUPPORTED_MEDIA_TYPE"},
      {"GET on resolve", "GET", "/api/v1/resolve", "", "", 405, "METHOD_NOT_ALLOWED"},
      {"POST on healthz", "POST", "/healthz", "application/json", "{}", 405, "METHOD_NOT_ALLOWED"},
      {"unknown path", "GET", "/api/v2/resolve", "", "", 404, "NO_ROUTE"},
      {"updates without a folder", "GET", "/updates/linux-x86_64.json", "", "", 404, "NO_ROUTE"},
      {"body over 8 KiB", "POST", "/api/v1/resolve", "application/json", resolve_body(std::string(9000, 'a')), 413,
       "PAYLOAD_TOO_LARGE"},
  };
  // Each row takes its own client from server.client() and sends exactly one request.
  for (const auto& c : cases) {
    auto client = server.client();
    // GET rows send no body; every other method goes through Post with the row's body and content
    // type.
    httplib::Result result =
        c.method == "GET" ? client->Get(c.path.c_str()) : client->Post(c.path.c_str(), c.body, c.content_type.c_str());
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
    // A success must be exactly this compact one-member object, compared byte for byte.
    if (c.code.empty()) {
      EXPECT_EQ(result->body, R"({"channel_id":")" + kId + "\"}") << c.name;
    } else {
      EXPECT_EQ(error_of(result), c.code) << c.name << ": " << result->body;
      // Compact: exactly the two members, no blanks between tokens.
      auto body = nlohmann::ordered_json::parse(result->body);
      EXPECT_EQ(body.size(), 2u) << c.name;
      EXPECT_EQ(body.dump(), result->body) << c.name;
    }
    // 405 replies must name the one allowed method: GET for /healthz and POST for the resolve
    // route.
    if (c.code == "METHOD_NOT_ALLOWED") {
      EXPECT_EQ(result->get_header_value("Allow"), c.path == "/healthz" ? "GET" : "POST") << c.name;
    }
  }
  // The consent cookie went with every page request.
  for (const auto& request : site.requests()) {
    // The consent page is requested by following the redirect and is left out of the cookie check.
    if (request.path == "/ml") continue;
    // Every other page request, including the 404, 403 and slow ones, must have carried exactly
    // SOCS=CAI.
    EXPECT_EQ(request.headers.find("Cookie")->second, "SOCS=CAI") << request.path;
  }
}

// With default options, /@flaky fails with 503 and then 429 before it serves kIdB.
TEST_F(ServerAgainstSite, RetriesWithBackoffThenAnswers) {
  RunningServer server(site);
  ASSERT_TRUE(server.ok());

  auto result = server.resolve("@flaky");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(result->body, R"({"channel_id":")" + kIdB + "\"}");
  // Three requests mean two retries and one success, so neither 503 nor 429 ended the lookup
  // early.
  EXPECT_EQ(requests_to(site, "/@flaky"), 3u);
}

TEST_F(ServerAgainstSite, RetriesStopAtTheDeadline) {
  // A 1.5 s deadline bounds the whole retry sequence against the always-failing /@down.
  RunningServer server(site, {"--deadline", "1.5"});
  ASSERT_TRUE(server.ok());

  const auto started = std::chrono::steady_clock::now();
  auto result = server.resolve("@down");
  const auto taken = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 502);
  EXPECT_EQ(error_of(result), "UPSTREAM_ERROR");
  // Backoff from 200 ms doubling: several attempts, all inside the deadline.
  EXPECT_GE(requests_to(site, "/@down"), 2u);
  EXPECT_LE(requests_to(site, "/@down"), 5u);
  // The server must give up near the deadline, with 500 ms allowed for scheduling and the final
  // reply.
  EXPECT_LT(taken, 1500ms + 500ms);
  // Failures other than 404 are not cached: the next lookup asks again.
  const auto before = requests_to(site, "/@down");
  server.resolve("@down");
  EXPECT_GT(requests_to(site, "/@down"), before);
}

TEST_F(ServerAgainstSite, CacheSharesOneEntryPerPageAndExpires) {
  // Three seconds: long enough for the first lookups on a loaded machine, where one
  // second was not always.
  RunningServer server(site, {"--cache-ttl", "3", "--not-found-ttl", "3"});
  ASSERT_TRUE(server.ok());

  // Three spellings of the same handle, including the mobile host and a trailing slash, must map
  // to one cache entry.
  for (const std::string input : {"@found", "https://www.youtube.com/@found", "https://m.youtube.com/@found/"}) {
    auto result = server.resolve(input);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << input;
  }
  // One fetch for three lookups, so the other two were cache hits.
  EXPECT_EQ(requests_to(site, "/@found"), 1u);
  // The 404 is cached as well: two lookups, one fetch.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(error_of(server.resolve("@missing")), "NOT_FOUND");
  EXPECT_EQ(requests_to(site, "/@missing"), 1u);
  // A page without an ID is not cached.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(error_of(server.resolve("@noid")), "NO_CHANNEL_ID");
  // Two fetches for two lookups, so the NO_CHANNEL_ID outcome was not stored.
  EXPECT_EQ(requests_to(site, "/@noid"), 2u);

  // 3.2 s passes the 3 s lifetime, so the @found and @missing entries have both expired.
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(server.resolve("@found")->status, 200);
  EXPECT_EQ(error_of(server.resolve("@missing")), "NOT_FOUND");
  EXPECT_EQ(requests_to(site, "/@found"), 2u);
  EXPECT_EQ(requests_to(site, "/@missing"), 2u);

  auto metrics = server.client()->Get("/metrics");
  ASSERT_TRUE(metrics);
  // Hits: two from the other @found spellings plus one from the second @missing lookup gives 3.
  EXPECT_NE(metrics->body.find("solvane_cache_hits_total 3"), std::string::npos) << metrics->body;
  // Found fetches: the first @found lookup and the one after expiry gives 2.
  EXPECT_NE(metrics->body.find("solvane_upstream_fetches_total{outcome=\"found\"} 2"), std::string::npos);
  // NOT_FOUND replies: two before expiry and one after gives 3.
  EXPECT_NE(metrics->body.find("solvane_requests_total{route=\"/api/v1/resolve\",status=\"404\",code=\"NOT_FOUND\"} 3"),
            std::string::npos);
}

// Ten lookups of one slow page must share one fetch, even across two spellings.
TEST(Server, ConcurrentLookupsOfOnePageShareOneFetch) {
  TlsServer site;
  ASSERT_EQ(site.error(), "");
  site.get("/@popular", [](const httplib::Request&, httplib::Response& res) {
    // The 400 ms delay keeps the first fetch running while all ten lookups arrive.
    std::this_thread::sleep_for(400ms);
    res.set_content(channel_page(kId), "text/html");
  });
  ASSERT_TRUE(site.start());
  RunningServer server(site);
  ASSERT_TRUE(server.ok());

  std::vector<std::future<int>> replies;
  for (int i = 0; i < 10; ++i) {
    // i is captured by value so each task keeps its own spelling. A failed connection maps to -1
    // so it fails the 200 check.
    replies.push_back(std::async(std::launch::async, [&server, i] {
      auto result = server.resolve(i % 2 == 0 ? "@popular" : "https://www.youtube.com/@popular/");
      return result ? result->status : -1;
    }));
  }
  for (auto& reply : replies) EXPECT_EQ(reply.get(), 200);
  EXPECT_EQ(requests_to(site, "/@popular"), 1u);
}

TEST(Server, FullUpstreamQueueAnswersRateLimited) {
  TlsServer site;
  ASSERT_EQ(site.error(), "");
  // The pattern is a regex, so /@busy0, /@busy1 and /@busy2 hit one handler. Distinct paths keep
  // the three lookups from sharing a fetch or a cache entry.
  site.get(R"(/@busy\d)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(600ms);
    res.set_content(channel_page(kId), "text/html");
  });
  ASSERT_TRUE(site.start());
  // One fetch may run and one may wait. In the loop below, the first request runs for 600 ms, the
  // second queues, and the third finds the queue full.
  RunningServer server(site, {"--upstream-concurrency", "1", "--queue-limit", "1"});
  ASSERT_TRUE(server.ok());

  std::vector<std::future<httplib::Result>> replies;
  for (int i = 0; i < 3; ++i) {
    replies.push_back(
        std::async(std::launch::async, [&server, i] { return server.resolve("@busy" + std::to_string(i)); }));
    // The 100 ms gaps keep the arrival order fixed, so the third request is the refused one.
    std::this_thread::sleep_for(100ms);
  }
  int ok = 0, limited = 0;
  for (auto& reply : replies) {
    auto result = reply.get();
    ASSERT_TRUE(result);
    if (result->status == 200) ++ok;
    if (result->status == 429) {
      ++limited;
      EXPECT_EQ(error_of(result), "RATE_LIMITED");
      // A queue refusal must still say when to try again.
      EXPECT_FALSE(result->get_header_value("Retry-After").empty());
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(limited, 1);
}

TEST_F(ServerAgainstSite, PerClientTokenBucket) {
  RunningServer server(site, {"--burst", "3", "--rate-limit", "60", "--trust-proxy", "127.0.0.1"});
  ASSERT_TRUE(server.ok());

  // Direct IDs need no fetch, so only the bucket decides.
  const httplib::Headers alice = {{"X-Forwarded-For", "198.51.100.7, 203.0.113.1"}};
  const httplib::Headers bob = {{"X-Forwarded-For", "203.0.113.2"}};
  // Three lookups use up alice's burst of 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.resolve(kId, alice)->status, 200);
  auto refused = server.resolve(kId, alice);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(error_of(refused), "RATE_LIMITED");
  const int retry_after = std::stoi(refused->get_header_value("Retry-After"));
  EXPECT_GE(retry_after, 1);
  // With one token a second, the next token is at most one second away, so Retry-After must be
  // exactly 1.
  EXPECT_LE(retry_after, 1);  // one token a second at 60 a minute
  // Another client behind the same trusted proxy has its own bucket.
  EXPECT_EQ(server.resolve(kId, bob)->status, 200);
  // A token comes back after a second.
  std::this_thread::sleep_for(1100ms);
  // After 1.1 s one token has come back, enough for exactly one lookup.
  EXPECT_EQ(server.resolve(kId, alice)->status, 200);
  // Health checks are never limited.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server.client()->Get("/healthz")->status, 200);
}

TEST_F(ServerAgainstSite, ForwardedForFromAnUntrustedPeerIsIgnored) {
  RunningServer server(site, {"--burst", "2", "--trust-proxy", "192.0.2.1"});
  ASSERT_TRUE(server.ok());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(server.resolve(kId, {{"X-Forwarded-For", "203.0.113." + std::to_string(i)}})->status, 200);
  }
  // A new forwarded address does not earn a new bucket; the third request is refused.
  EXPECT_EQ(server.resolve(kId, {{"X-Forwarded-For", "203.0.113.9"}})->status, 429);
}

TEST_F(ServerAgainstSite, BadConnections) {
  // One-second limits for reading the head and the body, so the stalls below end well before
  // raw_exchange's own 5 s wait.
  RunningServer server(site, {"--header-timeout", "1", "--body-timeout", "1"});
  ASSERT_TRUE(server.ok());

  // A head that never ends is cut off at the header deadline.
  auto started = std::chrono::steady_clock::now();
  // The head lacks its closing blank line. An empty reply means the connection was closed without
  // an answer.
  std::string reply = raw_exchange(server.port(), "POST /api/v1/resolve HTTP/1.1\r\nHost: x\r\n", 5s);
  EXPECT_EQ(reply, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // A body that never comes is cut off at the body deadline.
  started = std::chrono::steady_clock::now();
  // The request declares 100 bytes of body but sends 7, so the server is left waiting on the body.
  reply = raw_exchange(server.port(),
                       "POST /api/v1/resolve HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100\r\n\r\n{\"url\":",
                       5s);
  EXPECT_EQ(reply, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // A 1 MB body is refused without being read, by its length or, chunked, as it comes.
  const std::string big(1024 * 1024, 'x');
  reply = raw_exchange(server.port(),
                       "POST /api/v1/resolve HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: " +
                           std::to_string(big.size()) + "\r\n\r\n" + big,
                       5s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 100);
  EXPECT_NE(reply.find("PAYLOAD_TOO_LARGE"), std::string::npos);
  // The chunk size line is hex: 1048576 bytes is written as "100000".
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", big.size());
  reply = raw_exchange(server.port(),
                       "POST /api/v1/resolve HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n" +
                           std::string(size_line) + big + "\r\n0\r\n\r\n",
                       5s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 100);

  // An oversized head.
  reply = raw_exchange(server.port(),
                       "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'y') + "\r\n\r\n", 5s);
  // A 20000-byte header line makes the head too large, which gives 431 and not 400.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 431")) << reply.substr(0, 100);

  // Not HTTP at all.
  reply = raw_exchange(server.port(), "\x16\x03\x01 hello\r\n\r\n", 3s);
  // Only a successful answer to bytes that are not HTTP would fail; whether the server closes or
  // answers with an error is left open.
  EXPECT_EQ(reply.find("200"), std::string::npos);

  // The server is still there.
  EXPECT_EQ(server.client()->Get("/healthz")->status, 200);
}

TEST_F(ServerAgainstSite, ConnectionLimit) {
  // Two connection slots. The 3 s header timeout outlasts the 2 s that each holding connection
  // stays open.
  RunningServer server(site, {"--max-connections", "2", "--header-timeout", "3"});
  ASSERT_TRUE(server.ok());
  // Each holder sends an unfinished request line and keeps its slot until raw_exchange gives up
  // after 2 s.
  auto hold = [&server] {
    return std::async(std::launch::async, [&server] { return raw_exchange(server.port(), "GET /hea", 2s); });
  };
  auto first = hold();
  auto second = hold();
  std::this_thread::sleep_for(300ms);
  // The third connection is closed at once, without a reply.
  const auto started = std::chrono::steady_clock::now();
  // The third connection must be closed at once, well under the 2 s raw_exchange would otherwise
  // wait.
  EXPECT_EQ(raw_exchange(server.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 2s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  first.get();
  second.get();
  // Gives the server time to see both holders close before a slot is needed again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.client()->Get("/healthz")->status, 200);
}

TEST_F(ServerAgainstSite, OperationsEndpointsAndAccessLog) {
  auto folder = TempDir::create();
  ASSERT_TRUE(folder);
  // One platform file that may be served, and one file next to it that must never be.
  ASSERT_TRUE(folder->write("linux-x86_64.json", R"({"version":"0.2.3"})"));
  ASSERT_TRUE(folder->write("secret.txt", "do not serve"));
  RunningServer server(site, {"--updates-dir", folder->path().string()});
  ASSERT_TRUE(server.ok());
  auto client = server.client();

  EXPECT_EQ(client->Get("/healthz")->body, R"({"status":"ok"})");
  auto ready = client->Get("/readyz");
  EXPECT_EQ(ready->status, 200);
  // Without --redis the store is reported as the in-memory one.
  EXPECT_EQ(json::parse(ready->body)["store"], "memory");

  auto update = client->Get("/updates/linux-x86_64.json");
  EXPECT_EQ(update->status, 200);
  EXPECT_EQ(update->body, R"({"version":"0.2.3"})");
  // A platform with no file, encoded and plain traversal, a non-JSON name, a subfolder, and an
  // empty part before the dash. Each must look like an unknown route, not like a missing file.
  for (const char* path : {"/updates/darwin-aarch64.json", "/updates/..%2Fsecret-x.json", "/updates/../secret.txt",
                           "/updates/secret.txt", "/updates/a/b-c.json", "/updates/-x86_64.json"}) {
    auto missing = client->Get(path);
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ(missing->status, 404) << path;
    EXPECT_EQ(error_of(missing), "NO_ROUTE") << path;
  }

  // The query marker lets the log check below prove the input was not written.
  const std::string secret_input = "https://www.youtube.com/@found?private=1";
  EXPECT_EQ(server.resolve(secret_input)->status, 200);
  auto metrics = client->Get("/metrics");
  // rfind at position 0 tests for the prefix, so parameters after text/plain are allowed.
  EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
  for (const char* name :
       {"solvane_requests_total", "solvane_request_duration_seconds_bucket", "solvane_cache_misses_total",
        "solvane_upstream_fetches_total", "solvane_upstream_queue_length"}) {
    EXPECT_NE(metrics->body.find(name), std::string::npos) << name;
  }

  // One JSON line per request; the input is not in it.
  ASSERT_TRUE(server.process().wait_for_line("/api/v1/resolve", 2s));
  int request_lines = 0;
  for (const auto& line : server.process().lines()) {
    auto entry = json::parse(line, nullptr, false);
    ASSERT_FALSE(entry.is_discarded()) << line;
    // Lines with "event" report server life events, not requests, and are not counted.
    if (entry.contains("event")) continue;
    ++request_lines;
    EXPECT_TRUE(entry.contains("status") && entry.contains("client") && entry.contains("ms")) << line;
    EXPECT_EQ(line.find("private"), std::string::npos) << line;
  }
  // healthz, readyz, the served update, six refused update paths and the resolve make 10 request
  // lines; the /metrics line may add an eleventh.
  EXPECT_GE(request_lines, 10);
}

TEST_F(ServerAgainstSite, InputsAreLoggedOnlyWhenAsked) {
  RunningServer server(site, {"--log-inputs"});
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(server.resolve(kId)->status, 200);
  auto line = server.process().wait_for_line("/api/v1/resolve", 2s);
  ASSERT_TRUE(line);
  // With --log-inputs, the request line carries the raw input.
  EXPECT_EQ(json::parse(*line)["input"], kId);
}

TEST_F(ServerAgainstSite, SigtermDrainsInFlightRequests) {
  RunningServer server(site);
  ASSERT_TRUE(server.ok());

  // "@slow" takes two seconds at the stand-in.
  auto in_flight = std::async(std::launch::async, [&server] { return server.resolve("@slow"); });
  std::this_thread::sleep_for(300ms);
  server.process().signal(SIGTERM);
  // The "draining" event confirms the server saw SIGTERM.
  ASSERT_TRUE(server.process().wait_for_line("\"draining\"", 2s));
  // No new connections once draining.
  std::this_thread::sleep_for(100ms);
  // A falsy result means the connection was refused or dropped, not answered.
  EXPECT_FALSE(server.client()->Get("/healthz"));
  auto result = in_flight.get();
  ASSERT_TRUE(result);
  // The request already in flight still completes with its answer after the page's 2 s delay.
  EXPECT_EQ(result->status, 200);
  // A drained shutdown exits 0.
  EXPECT_EQ(server.process().wait_exit(5s), 0);
}

TEST(Server, RefusesBadOptions) {
  // Usage errors exit 2, whichever part finds them; a start that fails exits 1.
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {{"--listen", "nonsense"}, 2},
           {{"--redis", "http://x"}, 1},
           {{"--tls-cert", "/nonexistent.pem"}, 2},
           {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key", "--listen", "127.0.0.1:0"}, 1},
           {{"--burst", "0"}, 2},
           {{"--no-such-option"}, 2},
           {{"--burst"}, 2},
           {{"--burst", "many"}, 2}}) {
    // Each case runs as its own child process, with 10 s allowed to exit.
    ChildProcess process(server_path(), c.args);
    auto status = process.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status) << c.args[0];
  }
  ChildProcess help(server_path(), {"--help"});
  EXPECT_EQ(help.wait_exit(10s), 0);
  // Help must exit 0 and print the option list, including --upstream-concurrency.
  EXPECT_TRUE(help.wait_for_line("--upstream-concurrency", 2s));
}

}  // namespace
