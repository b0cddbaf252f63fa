#include "http/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "support/tls_server.h"

namespace solvane::http {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<Response, HttpError>;

constexpr const char* browser_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/126.0.0.0 Safari/537.36";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string describe(const Result& result) {
  if (result) return "status " + std::to_string(result->status);
  return std::string(kind_name(result.error().kind)) + ": " + result.error().detail + " (" + result.error().url + ")";
}

Request get(std::string url, long max_redirects = 10) {
  Request request;
  request.url = std::move(url);
  request.user_agent = browser_agent;
  request.max_redirects = max_redirects;
  return request;
}

// A one-shot signal a server handler raises and the test waits for (bounded, so a
// broken client makes the test fail instead of hang).
class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server.error(), ""); }

  void start() { ASSERT_TRUE(server.start()) << server.error(); }

  Result fetch(Request request) { return runtime.block_on(perform(std::move(request), server.network_options())); }

  // Serves a body in chunks every `pause` until `limit` chunks went out, the client
  // went away (then raises `on_gone`) or the server stops.
  void stream_slowly(const std::string& pattern, std::chrono::milliseconds pause, int limit, Signal* on_start,
                     Signal* on_gone) {
    server.get(pattern, [this, pause, limit, on_start, on_gone](const httplib::Request&, httplib::Response& response) {
      if (on_start != nullptr) on_start->raise();
      response.set_chunked_content_provider(
          "text/plain", [this, pause, limit, on_gone, sent = 0](size_t, httplib::DataSink& sink) mutable {
            if (server.stopping() || sent == limit) {
              sink.done();
              return true;
            }
            ++sent;
            if (!sink.write("chunk\n", 6)) {
              if (on_gone != nullptr) on_gone->raise();
              return false;
            }
            std::this_thread::sleep_for(pause);
            return true;
          });
    });
  }

  // Handlers may still be waking from a signal when a test body ends, so the signals
  // outlive the server (declared before it).
  Signal started;
  Signal gone;
  Signal release;
  test::TlsServer server;
  async::Runtime runtime{2};  // declared last: stopped before the server
};

TEST_F(HttpTest, GetSendsTheUserAgentAndOnlyCurlsDefaultAccept) {
  server.get("/@someone", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<html>page</html>", "text/html");
  });
  start();

  auto on_worker = [](async::Runtime& expected, Request request, NetworkOptions options) -> async::Task<bool> {
    Result result = co_await perform(std::move(request), std::move(options));
    co_return result.has_value() && async::Runtime::current() == &expected;
  };
  EXPECT_TRUE(runtime.block_on(on_worker(runtime, get("https://www.youtube.com/@someone"), server.network_options())))
      << "resumed off the runtime or failed";

  Result result = fetch(get("https://www.youtube.com/@someone"));
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "<html>page</html>");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const test::RecordedRequest& seen = requests.back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/@someone");
  const std::set<std::string> allowed = {"host",        "user-agent", "accept",    "remote_addr",
                                         "remote_port", "local_addr", "local_port"};
  for (const auto& [name, value] : seen.headers) {
    EXPECT_TRUE(allowed.contains(lower(name))) << "unexpected header " << name << ": " << value;
  }
  auto header = [&](const char* name) {
    auto found = seen.headers.find(name);
    return found == seen.headers.end() ? std::string("<missing>") : found->second;
  };
  EXPECT_EQ(header("User-Agent"), browser_agent);
  EXPECT_EQ(header("Accept"), "*/*");
  EXPECT_EQ(header("Host"), "www.youtube.com");
}

TEST_F(HttpTest, NotFoundGivesItsStatusAndBody) {
  server.get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no such page", "text/plain");
  });
  start();
  Result result = fetch(get("https://youtube.com/missing"));
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->body, "no such page");
}

TEST_F(HttpTest, LargeBinaryBodyArrivesWhole) {
  std::string big(1'536'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  // The handler keeps its own copy: the server outlives this test's locals.
  server.get("/big", [big](const httplib::Request&, httplib::Response& response) {
    response.set_content(big, "application/octet-stream");
  });
  start();
  Result result = fetch(get("https://www.youtube.com/big"));
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->body.size(), big.size());
  EXPECT_TRUE(result->body == big);
}

// Redirect chains: /hop/N answers 301 to /hop/N+1 until N reaches the chain's length.
struct RedirectCase {
  const char* name;
  std::string start_url;
  long max_redirects;
  bool succeeds;
  long status;         // of the response, or recorded on the error
  HttpErrorKind kind;  // when it fails
  std::size_t requests_seen;
};

TEST_F(HttpTest, RedirectsAreFollowedWithinTheLimitAndOnlyToHttps) {
  server.get(R"(/hop/(\d+)/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int at = std::stoi(request.matches[1]);
    const int length = std::stoi(request.matches[2]);
    if (at < length) {
      response.set_redirect("/hop/" + std::to_string(at + 1) + "/" + std::to_string(length), 301);
    } else {
      response.set_content("arrived after " + std::to_string(at), "text/plain");
    }
  });
  server.get("/to-other-host", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://m.youtube.com/hop/0/0", 302);
  });
  server.get("/to-http", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://www.youtube.com/hop/0/0", 301);
  });
  // A status with a Location header and a body of its own.
  server.get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    response.set_header("Location", "/hop/0/0");
    response.set_content("status body", "text/plain");
  });
  start();

  const std::vector<RedirectCase> cases = {
      {"one 301", "https://www.youtube.com/hop/0/1", 10, true, 200, {}, 2},
      {"to another host", "https://youtu.be/to-other-host", 10, true, 200, {}, 2},
      {"exactly ten", "https://www.youtube.com/hop/0/10", 10, true, 200, {}, 11},
      {"eleven", "https://www.youtube.com/hop/0/11", 10, false, 0, HttpErrorKind::TooManyRedirects, 11},
      {"endless", "https://www.youtube.com/hop/0/1000", 10, false, 0, HttpErrorKind::TooManyRedirects, 11},
      {"to http", "https://www.youtube.com/to-http", 10, false, 0, HttpErrorKind::Redirect, 1},
      {"not followed", "https://www.youtube.com/hop/0/1", 0, true, 301, {}, 1},
      {"302", "https://www.youtube.com/status/302", 10, true, 200, {}, 2},
      {"303", "https://www.youtube.com/status/303", 10, true, 200, {}, 2},
      {"307", "https://www.youtube.com/status/307", 10, true, 200, {}, 2},
      {"308", "https://www.youtube.com/status/308", 10, true, 200, {}, 2},
      // Only those five are redirects: another 3xx is the final response, Location or not.
      {"300 with Location", "https://www.youtube.com/status/300", 10, true, 300, {}, 1},
      {"304 with Location", "https://www.youtube.com/status/304", 10, true, 304, {}, 1},
      {"305 with Location", "https://www.youtube.com/status/305", 10, true, 305, {}, 1},
      {"399 with Location", "https://www.youtube.com/status/399", 10, true, 399, {}, 1},
      {"300, following off", "https://www.youtube.com/status/300", 0, true, 300, {}, 1},
  };
  std::size_t requests_before = 0;
  std::size_t connections_before = 0;
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = fetch(get(c.start_url, c.max_redirects));
    const std::size_t requests = server.request_count() - requests_before;
    const std::size_t connections = server.connection_count() - connections_before;
    requests_before += requests;
    connections_before += connections;
    EXPECT_EQ(requests, c.requests_seen);
    // One connection per request: a refused plain-HTTP target is never contacted.
    EXPECT_EQ(connections, c.requests_seen);
    if (c.succeeds) {
      ASSERT_TRUE(result) << describe(result);
      EXPECT_EQ(result->status, c.status);
    } else {
      ASSERT_FALSE(result) << describe(result);
      EXPECT_EQ(result.error().kind, c.kind) << describe(result);
      EXPECT_FALSE(result.error().status.has_value());
      EXPECT_FALSE(result.error().detail.empty());
    }
  }
}

// Bodies up to the request's limit arrive whole, with or without a Content-Length;
// a longer one fails with TooLarge, also when only its announced length is too long.
TEST_F(HttpTest, BodyLimitHoldsWithAndWithoutContentLength) {
  constexpr std::size_t limit = 300'000;
  auto pattern = [](std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 977) % 253);
    return body;
  };
  const std::string at_limit = pattern(limit);
  const std::string over_limit = pattern(limit + 1);
  // Sized: with a Content-Length. Chunked: in uneven pieces, no length.
  auto serve = [this](const std::string& path, std::string body, bool chunked) {
    server.get(path, [body, chunked](const httplib::Request&, httplib::Response& response) {
      if (!chunked) {
        response.set_content(body, "application/octet-stream");
        return;
      }
      response.set_chunked_content_provider(
          "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            const std::size_t piece = 1 + (offset * 7) % 40'000;
            return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
          });
    });
  };
  serve("/sized/at", at_limit, false);
  serve("/sized/over", over_limit, false);
  serve("/chunked/at", at_limit, true);
  serve("/chunked/over", over_limit, true);
  serve("/chunked/empty", "", true);
  // Announces far more than the limit and would send it slowly: the client must give
  // up on the announcement, not after reading up to the limit.
  std::atomic<std::size_t> announced_sent{0};
  server.get("/announced", [this, &announced_sent](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(64 * 1024 * 1024, "application/octet-stream",
                                  [this, &announced_sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    if (server.stopping()) return false;
                                    static const std::string piece(1024, 'x');
                                    announced_sent += piece.size();
                                    std::this_thread::sleep_for(1ms);
                                    return sink.write(piece.data(), piece.size());
                                  });
  });
  start();

  struct Case {
    const char* path;
    const std::string* expected;  // null: TooLarge
  };
  const std::string empty;
  for (const Case& c : {Case{"/sized/at", &at_limit}, Case{"/chunked/at", &at_limit}, Case{"/chunked/empty", &empty},
                        Case{"/sized/over", nullptr}, Case{"/chunked/over", nullptr}, Case{"/announced", nullptr}}) {
    SCOPED_TRACE(c.path);
    Request request = get(std::string("https://www.youtube.com") + c.path);
    request.max_body_bytes = limit;
    request.total_timeout = 20s;
    Result result = fetch(request);
    if (c.expected != nullptr) {
      ASSERT_TRUE(result) << describe(result);
      EXPECT_EQ(result->status, 200);
      EXPECT_TRUE(result->body == *c.expected) << "body of " << result->body.size() << " bytes differs";
    } else {
      ASSERT_FALSE(result) << describe(result);
      EXPECT_EQ(result.error().kind, HttpErrorKind::TooLarge) << describe(result);
      EXPECT_EQ(result.error().status, 200);
      EXPECT_NE(result.error().detail.find("300000 bytes"), std::string::npos) << result.error().detail;
    }
  }
  // Well short of the limit: the socket's buffers at most, not the 300,000 bytes.
  EXPECT_LT(announced_sent.load(), limit);

  // Without a limit the same bodies arrive whole.
  Result unlimited = fetch(get("https://www.youtube.com/chunked/over"));
  ASSERT_TRUE(unlimited) << describe(unlimited);
  EXPECT_TRUE(unlimited->body == over_limit);
}

// Bodies are written in place: into room taken at the head (for an unknown length,
// a fixed room that a longer body grows past), or into the memory of an earlier body
// handed back with recycle_body. Each must arrive exactly as sent, whatever the
// bodies before it were.
TEST_F(HttpTest, BodiesArriveWholeInGrownAndRecycledMemory) {
  auto pattern = [](std::size_t size, std::size_t seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + seed + i / 1021) % 251);
    return body;
  };
  struct Case {
    const char* path;
    std::string body;
    bool chunked;
  };
  const std::vector<Case> cases = {
      {"/chunked/longer-than-the-room", pattern(6'500'000, 1), true},
      {"/sized/large", pattern(1'500'000, 2), false},
      {"/chunked/large", pattern(1'400'000, 3), true},
      {"/sized/shorter", pattern(200'000, 4), false},
      {"/chunked/short", pattern(100, 5), true},
      {"/sized/empty", "", false},
      {"/chunked/empty", "", true},
      {"/sized/large-again", pattern(1'600'000, 6), false},
  };
  // The handlers keep their own copies: the server outlives this test's locals.
  for (const Case& c : cases) {
    auto body = std::make_shared<const std::string>(c.body);
    server.get(c.path, [body, chunked = c.chunked](const httplib::Request&, httplib::Response& response) {
      if (!chunked) {
        response.set_content(*body, "application/octet-stream");
        return;
      }
      response.set_chunked_content_provider(
          "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            const std::size_t piece = 1 + (offset * 13) % 50'000;
            return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
          });
    });
  }
  start();
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " in round " + std::to_string(round));
      Result result = fetch(get(std::string("https://www.youtube.com") + c.path));
      ASSERT_TRUE(result) << describe(result);
      EXPECT_EQ(result->body.size(), c.body.size());
      EXPECT_TRUE(result->body == c.body) << "the body differs from the one sent";
      recycle_body(std::move(result->body));
    }
  }
}

TEST_F(HttpTest, NonHttpsUrlsAreRefusedBeforeAnythingIsSent) {
  server.get("/x",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  start();
  for (const char* url : {"http://www.youtube.com/x", "HTTP://www.youtube.com/x", "ftp://www.youtube.com/x",
                          "www.youtube.com/x", "https://", "not a url"}) {
    SCOPED_TRACE(url);
    Result result = fetch(get(url));
    ASSERT_FALSE(result) << describe(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Builder);
    EXPECT_EQ(result.error().url, url);
    EXPECT_FALSE(result.error().detail.empty());
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpTest, HeadersThatWouldSplitTheRequestAreRefused) {
  start();
  Request request = get("https://www.youtube.com/x");
  request.headers = {{"X-Test", "a\r\nCookie: stolen"}};
  Result result = fetch(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Builder);
  request.headers = {{"Bad Name", "v"}};
  result = fetch(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Builder);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpTest, TotalLimitCoversTheHeadAndTheBody) {
  server.get("/slow-head", [this](const httplib::Request&, httplib::Response& response) {
    release.wait(10s);
    response.set_content("late", "text/plain");
  });
  stream_slowly("/slow-body", 100ms, 100, nullptr, nullptr);
  start();

  Request request = get("https://www.youtube.com/slow-body");
  request.total_timeout = 500ms;
  Result result = fetch(request);
  ASSERT_FALSE(result) << describe(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout) << describe(result);
  EXPECT_EQ(result.error().status, 200);  // the head had arrived

  request.url = "https://www.youtube.com/slow-head";
  result = fetch(request);
  release.raise();
  ASSERT_FALSE(result) << describe(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout) << describe(result);
  EXPECT_FALSE(result.error().status.has_value());
}

TEST_F(HttpTest, PostSendsItsBodyAndOnlyTheGivenContentType) {
  std::mutex mutex;
  std::vector<httplib::Request> received;
  server.post("/api/v1/resolve", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
    }
    response.status = 200;
    response.set_content(R"({"channel_id":"UCxxxxxxxxxxxxxxxxxxxxxx"})", "application/json");
  });
  start();

  Request request;
  request.method = "POST";
  request.url = "https://api.solvane.app/api/v1/resolve";
  request.user_agent = "Solvane/0.2.2";
  request.headers = {{"content-type", "application/json"}};
  // Large enough that curl would ask for "100-continue" on its own.
  const std::string json_body = std::string(R"({"url":"  @someone "})") + std::string(3000, ' ');
  request.body = json_body;
  Result result = fetch(request);
  ASSERT_TRUE(result) << describe(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, R"({"channel_id":"UCxxxxxxxxxxxxxxxxxxxxxx"})");

  request.headers.clear();
  request.body = "plain";
  result = fetch(request);
  ASSERT_TRUE(result) << describe(result);

  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, json_body);
  EXPECT_EQ(received[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(received[0].get_header_value("User-Agent"), "Solvane/0.2.2");
  EXPECT_EQ(received[0].get_header_value("Accept"), "*/*");
  EXPECT_FALSE(received[0].has_header("Expect"));
  EXPECT_EQ(received[1].body, "plain");
  EXPECT_FALSE(received[1].has_header("Content-Type"));
}

TEST_F(HttpTest, UntrustedCertificateFailsToSend) {
  server.get("/x",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  start();
  auto unrelated = test::write_unrelated_ca(server.directory());
  ASSERT_TRUE(unrelated) << unrelated.error();

  NetworkOptions wrong_ca = server.network_options();
  wrong_ca.ca_file = unrelated->string();
  NetworkOptions system_store = server.network_options();
  system_store.ca_file.reset();

  for (const NetworkOptions& options : {wrong_ca, system_store}) {
    Result result = runtime.block_on(perform(get("https://www.youtube.com/x"), options));
    ASSERT_FALSE(result) << describe(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Send) << describe(result);
    EXPECT_FALSE(result.error().status.has_value());
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(HttpTest, NoConnectionOrTlsSessionIsReused) {
  server.get("/x",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  start();
  for (int i = 0; i < 3; ++i) {
    Result result = fetch(get("https://www.youtube.com/x"));
    ASSERT_TRUE(result) << describe(result);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(server.connection_count(), 3u);
  std::set<int> ports;
  for (const auto& seen : requests) {
    ports.insert(seen.remote_port);
    EXPECT_FALSE(seen.tls_session_reused);
  }
  EXPECT_EQ(ports.size(), 3u);
}

// Destroying the awaiting task (here: by destroying its runtime) stops the transfer
// and closes its connection; the task is never resumed.
TEST_F(HttpTest, AbandonedTaskCancelsItsTransfer) {
  stream_slowly("/endless", 20ms, 1'000'000, &started, &gone);
  start();

  std::atomic<bool> delivered{false};
  std::atomic<int> frames_destroyed{0};
  struct Marker {
    std::atomic<int>* count;
    ~Marker() { ++*count; }
  };
  {
    async::Runtime doomed(1);
    auto task = [](Request request, NetworkOptions options, std::atomic<bool>& done,
                   std::atomic<int>& destroyed) -> async::Task<void> {
      Marker marker{&destroyed};
      [[maybe_unused]] Result result = co_await perform(std::move(request), std::move(options));
      done = true;
    };
    doomed.spawn(task(get("https://www.youtube.com/endless"), server.network_options(), delivered, frames_destroyed));
    ASSERT_TRUE(started.wait()) << "the request never reached the server";
  }
  EXPECT_EQ(frames_destroyed.load(), 1);
  EXPECT_TRUE(gone.wait()) << "the server kept streaming to a client that should have gone";
  EXPECT_FALSE(delivered.load());
}

// Abandonment racing completion: runtimes torn down at varying moments while short
// requests finish. Every frame must be destroyed exactly once, whether it got its
// result or not (run under ThreadSanitizer and AddressSanitizer).
TEST_F(HttpTest, AbandoningWhileTransfersFinishIsSafe) {
  server.get("/x",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  start();
  struct Marker {
    std::atomic<int>* count;
    ~Marker() { ++*count; }
  };
  std::atomic<int> destroyed{0};
  constexpr int rounds = 12;
  constexpr int per_round = 6;
  for (int round = 0; round < rounds; ++round) {
    async::Runtime runtime_for_round(2);
    for (int i = 0; i < per_round; ++i) {
      // The marker is a parameter so that it lives in the frame even when the task
      // never got to start.
      runtime_for_round.spawn([](Request request, NetworkOptions options,
                                 std::unique_ptr<Marker> marker [[maybe_unused]]) -> async::Task<void> {
        [[maybe_unused]] Result result = co_await perform(std::move(request), std::move(options));
      }(get("https://www.youtube.com/x"), server.network_options(), std::make_unique<Marker>(&destroyed)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
  }
  EXPECT_EQ(destroyed.load(), rounds * per_round);
}

// Records the requests a handler serves: their order and how many overlapped.
class Arrivals {
 public:
  // Call at the start of a request; the returned guard marks its end.
  auto enter(std::string path) {
    {
      std::lock_guard lock(mutex_);
      order_.push_back(std::move(path));
      max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    }
    auto leave = [this](Arrivals*) {
      std::lock_guard lock(mutex_);
      --in_flight_;
    };
    return std::unique_ptr<Arrivals, decltype(leave)>(this, leave);
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  int max_in_flight() {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> order_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

// Waits for the latch within a bound, so that a transfer left waiting for ever fails
// the test instead of hanging it.
bool finishes(std::latch& latch, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!latch.try_wait()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

async::Task<void> perform_into(Request request, NetworkOptions options, Result& slot, std::latch& finished) {
  slot = co_await perform(std::move(request), std::move(options));
  finished.count_down();
}

// Places are kept whatever the order of submission: transfers submitted before their
// turn wait, a place passed over (ahead of its turn or at it) lets the next one start,
// and no two transfers of the sequence overlap.
TEST_F(HttpTest, TransfersOfASequenceRunOneAfterAnotherInTheirPlaces) {
  Arrivals arrivals;
  server.get(R"(/place/(\d+))", [&arrivals](const httplib::Request& request, httplib::Response& response) {
    auto inside = arrivals.enter(request.path);
    std::this_thread::sleep_for(30ms);
    response.set_content("place " + std::string(request.matches[1]), "text/plain");
  });
  start();

  auto sequence = Sequence::create();
  std::vector<SequencePlace> places;
  for (int i = 0; i < 6; ++i) places.push_back(sequence->take_place());
  for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i].index, i);

  std::vector<Result> results(6, std::unexpected(HttpError{HttpErrorKind::Send, "not run", "", {}}));
  std::latch done(4);
  auto submit = [&](std::size_t place) {
    NetworkOptions options = server.network_options();
    options.place = places[place];
    runtime.spawn(perform_into(get("https://www.youtube.com/place/" + std::to_string(place)), std::move(options),
                               results[place], done));
  };
  sequence->pass(4);  // ahead of its turn
  submit(5);
  submit(3);
  submit(2);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(arrivals.order().empty()) << "a transfer started before its turn";
  submit(0);
  sequence->pass(1);  // at its turn, once place 0 has ended
  ASSERT_TRUE(finishes(done)) << "a transfer was left waiting";
  for (std::size_t place : {0u, 2u, 3u, 5u}) {
    ASSERT_TRUE(results[place]) << place << ": " << describe(results[place]);
    EXPECT_EQ(results[place]->body, "place " + std::to_string(place));
  }
  EXPECT_EQ(arrivals.order(), (std::vector<std::string>{"/place/0", "/place/2", "/place/3", "/place/5"}));
  EXPECT_EQ(arrivals.max_in_flight(), 1);
  sequence->pass(0);  // its transfer has ended: nothing happens
}

// A transfer dropped while it waits for its turn ends its place: the next one runs.
TEST_F(HttpTest, ATransferDroppedBeforeItsTurnLetsTheNextOneRun) {
  stream_slowly("/first", 20ms, 10, &started, nullptr);
  server.get("/third",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("3", "text/plain"); });
  start();

  auto sequence = Sequence::create();
  auto with_place = [&] {
    NetworkOptions options = server.network_options();
    options.place = sequence->take_place();
    return options;
  };
  std::vector<Result> results(2, std::unexpected(HttpError{HttpErrorKind::Send, "not run", "", {}}));
  std::latch done(2);
  runtime.spawn(perform_into(get("https://www.youtube.com/first"), with_place(), results[0], done));
  ASSERT_TRUE(started.wait()) << "the first request never reached the server";
  std::atomic<bool> delivered{false};
  {
    async::Runtime doomed(1);
    auto task = [](Request request, NetworkOptions options, std::atomic<bool>& finished) -> async::Task<void> {
      [[maybe_unused]] Result result = co_await perform(std::move(request), std::move(options));
      finished = true;
    };
    doomed.spawn(task(get("https://www.youtube.com/second"), with_place(), delivered));
    std::this_thread::sleep_for(50ms);  // submitted, and waiting behind the first
  }
  runtime.spawn(perform_into(get("https://www.youtube.com/third"), with_place(), results[1], done));
  ASSERT_TRUE(finishes(done)) << "a transfer was left waiting";
  ASSERT_TRUE(results[0]) << describe(results[0]);
  std::string ten_chunks;
  for (int i = 0; i < 10; ++i) ten_chunks += "chunk\n";
  EXPECT_EQ(results[0]->body, ten_chunks);
  ASSERT_TRUE(results[1]) << describe(results[1]);
  EXPECT_EQ(results[1]->body, "3");
  EXPECT_FALSE(delivered.load());
  EXPECT_EQ(server.request_count(), 2u) << "the dropped transfer reached the server";
}

TEST_F(HttpTest, FiftyConcurrentRequestsOnTwoThreads) {
  constexpr int count = 50;
  server.get(R"(/echo/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("echo " + std::string(request.matches[1]), "text/plain");
  });
  start();
  ASSERT_EQ(runtime.thread_count(), 2u);

  std::vector<Result> results(count, std::unexpected(HttpError{HttpErrorKind::Send, "not run", "", {}}));
  std::latch done(count);
  for (int i = 0; i < count; ++i) {
    runtime.spawn(perform_into(get("https://www.youtube.com/echo/" + std::to_string(i)), server.network_options(),
                               results[static_cast<size_t>(i)], done));
  }
  done.wait();
  for (int i = 0; i < count; ++i) {
    const Result& result = results[static_cast<size_t>(i)];
    ASSERT_TRUE(result) << i << ": " << describe(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "echo " + std::to_string(i));
  }
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(count));
  EXPECT_EQ(server.connection_count(), static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace solvane::http
