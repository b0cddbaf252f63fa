// The HTTP event loop driven by the thread that waits for its requests. A process of
// its own: the loop is made once per process, and here it is made driven.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "http/http.h"
#include "support/tls_server.h"

namespace solvane::http {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<Response, HttpError>;

struct Answer {
  Result result;
  std::thread::id resumed_on;
};

async::Task<Answer> fetch(std::string url, NetworkOptions options, std::chrono::milliseconds limit) {
  Request request;
  request.url = std::move(url);
  request.total_timeout = limit;
  Result result = co_await perform(std::move(request), std::move(options));
  co_return Answer{std::move(result), std::this_thread::get_id()};
}

// Downloads in a sequence, a large body among them, and a time limit that expires,
// all with no thread but the test's: the loop turns while the test thread waits.
TEST(LoopOnThisThread, TheWaitingThreadDrivesTheTransfers) {
  test::TlsServer server;
  ASSERT_EQ(server.error(), "");
  const std::string large(3 << 20, 'x');
  server.get(R"(/page/(\d+))", [&large](const httplib::Request& request, httplib::Response& response) {
    const std::string n = request.matches[1];
    response.set_content(n == "1" ? large : "page " + n, "text/html");
  });
  server.get("/stalls", [&server](const httplib::Request&, httplib::Response& response) {
    for (int i = 0; i < 100 && !server.stopping(); ++i) std::this_thread::sleep_for(20ms);
    response.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.start());

  std::unique_ptr<async::WaiterLoop> loop = run_event_loop_on_this_thread();
  ASSERT_NE(loop, nullptr);
  // Another thread cannot take it over.
  std::unique_ptr<async::WaiterLoop> other;
  std::thread([&other] { other = run_event_loop_on_this_thread(); }).join();
  EXPECT_EQ(other, nullptr);

  async::Runtime runtime(async::run_by_waiter, loop.get());
  const std::thread::id here = std::this_thread::get_id();
  auto sequence = Sequence::create();
  std::vector<async::Started<Answer>> started;
  for (int i = 0; i < 3; ++i) {
    NetworkOptions options = server.network_options();
    options.place = sequence->take_place();
    started.push_back(runtime.start(fetch("https://www.youtube.com/page/" + std::to_string(i), options, 20s)));
  }
  for (int i = 0; i < 3; ++i) {
    Answer answer = started[static_cast<std::size_t>(i)].wait();
    ASSERT_TRUE(answer.result) << answer.result.error().detail;
    EXPECT_EQ(answer.result->status, 200);
    EXPECT_EQ(answer.result->body, i == 1 ? large : "page " + std::to_string(i));
    EXPECT_EQ(answer.resumed_on, here);
  }
  const std::vector<test::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[static_cast<std::size_t>(i)].path, "/page/" + std::to_string(i));

  // curl's timers run while the thread waits in the loop.
  Answer late = runtime.block_on(fetch("https://www.youtube.com/stalls", server.network_options(), 300ms));
  ASSERT_FALSE(late.result);
  EXPECT_EQ(late.result.error().kind, HttpErrorKind::Timeout) << late.result.error().detail;
}

}  // namespace
}  // namespace solvane::http
