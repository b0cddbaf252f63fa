// The command handler end to end: arguments, conversion, bulk and many calls in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "async/runtime.h"
#include "lib/command_handler.h"
#include "lib/json.h"
#include "support/stand_in_site.h"
#include "support/tls_server.h"

namespace lib = solvane::lib;
using solvane::async::Runtime;
using solvane::test::TlsServer;

namespace {

// The channel ID passed to serve_stand_in_site for both its ID arguments; every successful single
// resolve in these tests, whether from a page or from the bare ID, is expected to return exactly
// this value.
constexpr const char* kId = "UCuAXFkgsw1L7xaCfnd5JJOw";

// Collects replies and lets a test wait for a number of them.
class Replies {
 public:
  // Each invocation of the returned callback counts a call for its key, keeps only the latest
  // reply, records the calling thread and wakes every waiter. Because replies_ is keyed, a second
  // answer for the same key raises calls_ but not replies_.size().
  lib::ReplyFn slot(int key) {
    return [this, key](lib::CommandReply reply) {
      std::lock_guard lock(mutex_);
      ++calls_[key];
      replies_[key] = std::move(reply);
      threads_.insert(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // Counts distinct keys that have answered, not calls. It returns false if fewer than n keys have
  // answered when the limit runs out, for example 199 of 200 after 120 seconds.
  bool wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return replies_.size() >= n; });
  }
  // at() throws std::out_of_range for a key that never answered, so callers wait for the reply
  // first.
  lib::CommandReply get(int key) {
    std::lock_guard lock(mutex_);
    return replies_.at(key);
  }
  // operator[] inserts a zero count for an unseen key, so a slot that was never called reads 0.
  // The insertion goes into calls_ only and does not affect wait_for.
  int calls(int key) {
    std::lock_guard lock(mutex_);
    return calls_[key];
  }
  // Counts the distinct thread IDs that delivered replies across all keys of this collector.
  std::size_t thread_count() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, lib::CommandReply> replies_;
  std::map<int, int> calls_;
  std::set<std::thread::id> threads_;
};

// Runs one command through a fresh collector and waits up to the default 60 seconds. If the
// handler declines the name or never answers, the EXPECTs fail, and get's at() then throws.
lib::CommandReply call(lib::CommandHandler& handler, const std::string& name, const std::string& args) {
  Replies replies;
  EXPECT_TRUE(handler.invoke(name, args, replies.slot(0))) << name;
  EXPECT_TRUE(replies.wait_for(1));
  return replies.get(0);
}

class CommandsTest : public ::testing::Test {
 protected:
  // The server must be started before the handler is built from its network_options, which is why
  // handler_ is an optional emplaced here rather than a member initialised in declaration order. A
  // failed ASSERT returns from SetUp before the handler exists.
  void SetUp() override {
    ASSERT_EQ(server_.error(), "");
    solvane::test::serve_stand_in_site(server_, kId, kId);
    ASSERT_TRUE(server_.start());
    handler_.emplace(runtime_, lib::HandlerOptions{server_.network_options(), "https://api.solvane.app"});
  }

  TlsServer server_;
  // Members are destroyed in reverse order, so handler_ goes before the runtime_ it was built
  // with, and both go before server_.
  Runtime runtime_{3};
  std::optional<lib::CommandHandler> handler_;
};

// Exact string comparison of reply JSON. Rejected arguments come back as a bare JSON string naming
// the key and the command, while resolver and service failures come back as a code/message object.
TEST_F(CommandsTest, AnswersAndConversionRows) {
  struct Row {
    std::string name, args;
    bool fulfilled;
    std::string json;
  };
  const Row rows[] = {
      {"resolve_local", std::string(R"({"url":")") + kId + "\"}", true,
       std::string(R"({"channel_id":")") + kId + "\"}"},
      {"resolve_local", R"({"url":"@found"})", true, std::string(R"({"channel_id":")") + kId + "\"}"},
      {"resolve_local", R"({"url":"nope"})", false,
       R"({"code":"RESOLVER_BAD_INPUT","message":"bad input: not a valid URL or known YouTube id: nope"})"},
      {"resolve_local", R"({"url":"@empty"})", false,
       R"({"code":"RESOLVER_PARSE","message":"parse: no canonical channel link or channelId JSON in https://www.youtube.com/@empty"})"},
      {"resolve_local", R"({"url":"@gone"})", false,
       R"({"code":"RESOLVER_NETWORK","message":"network: https://www.youtube.com/@gone returned HTTP 404 Not Found"})"},
      {"resolve", R"({"url":"@anything"})", true, std::string(R"({"channel_id":")") + kId + "\"}"},
      {"resolve", R"({"url":"@missing"})", false,
       R"({"code":"CHANNEL_NOT_FOUND","message":"server rejected request (404): CHANNEL_NOT_FOUND"})"},
      {"resolve_local_bulk", R"({"urls":[]})", false, R"({"code":"BULK_EMPTY","message":"no URLs provided"})"},
      {"resolve_local", R"({})", false,
       R"("invalid args `url` for command `resolve_local`: command resolve_local missing required key url")"},
      {"resolve", R"({"url":5})", false,
       R"("invalid args `url` for command `resolve`: invalid type: integer `5`, expected a string")"},
      {"resolve_local_bulk", R"({"urls":"x"})", false,
       R"("invalid args `urls` for command `resolve_local_bulk`: invalid type: string \"x\", expected a sequence")"},
  };
  for (const auto& row : rows) {
    auto reply = call(*handler_, row.name, row.args);
    EXPECT_EQ(reply.fulfilled, row.fulfilled) << row.name << " " << row.args;
    EXPECT_EQ(reply.json, row.json) << row.name << " " << row.args;
  }
}

// The same runtime and server, but a service base URL with the http scheme. The request fails
// before any response and is reported with code NETWORK.
TEST_F(CommandsTest, ServiceTransportFailureIsNetwork) {
  lib::CommandHandler handler(runtime_, lib::HandlerOptions{server_.network_options(), "http://api.solvane.app"});
  auto reply = call(handler, "resolve", R"({"url":"@x"})");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(
      reply.json,
      R"x({"code":"NETWORK","message":"network error: builder error for url (http://api.solvane.app/api/v1/resolve)"})x");
}

// Names are matched exactly, so case changes, a trailing space and the empty name are all refused.
// invoke returns false synchronously and the reply callback is never called.
TEST_F(CommandsTest, UnknownAndWrongCaseNamesAreDeclined) {
  Replies replies;
  for (const char* name : {"Resolve_local", "RESOLVE", "resolve_local ", "plugin:app|version", ""}) {
    EXPECT_FALSE(handler_->invoke(name, "{}", replies.slot(0))) << name;
  }
  EXPECT_EQ(replies.calls(0), 0);
  EXPECT_EQ(lib::not_found_message("Resolve_local"), "Command Resolve_local not found");
}

TEST_F(CommandsTest, BulkCountsAndItems) {
  // 51 entries: rejected before any page is fetched.
  lib::Json urls = lib::Json::array();
  for (int i = 0; i < 51; ++i) urls.push_back("@found");
  auto too_many = call(*handler_, "resolve_local_bulk", lib::write_json(lib::Json{{"urls", urls}}));
  EXPECT_FALSE(too_many.fulfilled);
  EXPECT_EQ(too_many.json, R"({"code":"BULK_TOO_MANY","message":"max 50 URLs per request, got 51"})");
  // Zero requests shows the 50-entry limit is checked before any page is fetched.
  EXPECT_EQ(server_.request_count(), 0u);

  // 50 entries, blanks and duplicates included, in order, each with both keys.
  urls.erase(urls.begin());
  // Erasing one entry leaves 50. Index 0 is blank, 1 is padded, 2 is the bare ID, 3 is @gone, and
  // indexes 4 to 49 are 46 copies of @found. Succeeded is 1 + 1 + 46 = 48 and failed is blank +
  // @gone = 2.
  urls[0] = "";
  urls[1] = "  @found  ";
  urls[2] = kId;
  urls[3] = "@gone";
  auto fifty = call(*handler_, "resolve_local_bulk", lib::write_json(lib::Json{{"urls", urls}}));
  ASSERT_TRUE(fifty.fulfilled) << fifty.json;
  const auto parsed = lib::Json::parse(fifty.json);
  ASSERT_EQ(parsed["results"].size(), 50u);
  EXPECT_EQ(parsed["succeeded"], 48);
  EXPECT_EQ(parsed["failed"], 2);
  const std::string first_items = lib::write_json(
      lib::Json{parsed["results"][0], parsed["results"][1], parsed["results"][2], parsed["results"][3]});
  EXPECT_EQ(
      first_items,
      std::string(R"([{"url":"","channel_id":null,"error":"bad input: not a valid URL or known YouTube id: "},)") +
          R"({"url":"  @found  ","channel_id":")" + kId + R"(","error":null},)" + R"({"url":")" + kId +
          R"(","channel_id":")" + kId + R"(","error":null},)" +
          R"({"url":"@gone","channel_id":null,"error":"network: https://www.youtube.com/@gone returned HTTP 404 Not Found"}])");
  // Exact wire form: key order and compactness.
  EXPECT_EQ(fifty.json.substr(0, 12), R"({"results":[)");
  // Checks that the counts follow the results array in this order with no spaces.
  EXPECT_NE(fifty.json.find(R"(],"succeeded":48,"failed":2})"), std::string::npos);
  // Every duplicate fetched again, the bare ID not at all: 47 + 1 = 48 page requests.
  EXPECT_EQ(server_.request_count(), 48u);
}

// 200 calls are started at once on a runtime built with 4, and the server's handlers are slowed so
// that calls overlap.
TEST(CommandsLoad, TwoHundredCallsInFlightOnBoundedThreads) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  // Slow pages and a slow service keep many calls in flight at once; the server
  // records how many of its handlers were busy together.
  std::atomic<int> busy{0}, most_busy{0};
  // Each slowed handler holds its server thread for up to 10 × 30 ms = 300 ms, ending early once
  // the server is stopping.
  auto slow_down = [&] {
    const int now = ++busy;
    int seen = most_busy.load();
    // On failure, compare_exchange_weak reloads seen. The loop ends once most_busy is at least
    // now, so most_busy only ever grows to the highest concurrent count.
    while (now > seen && !most_busy.compare_exchange_weak(seen, now)) {
    }
    for (int i = 0; i < 10 && !server.stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --busy;
  };
  server.get("/@slow", [&](const httplib::Request&, httplib::Response& res) {
    slow_down();
    res.set_content(std::string(R"({"channelId":")") + kId + "\"}", "text/html");
  });
  server.post("/api/v1/resolve", [&](const httplib::Request& req, httplib::Response& res) {
    slow_down();
    const auto body = lib::Json::parse(req.body);
    // Echoes the requested url with a remote: prefix, so each of the 50 resolve calls can be
    // matched to its own reply.
    res.set_content(lib::write_json(lib::Json{{"channel_id", "remote:" + body["url"].get<std::string>()}}),
                    "application/json");
  });
  ASSERT_TRUE(server.start());
  Runtime runtime(4);
  lib::CommandHandler handler(runtime, lib::HandlerOptions{server.network_options(), "https://api.solvane.app"});

  constexpr int kCalls = 200;
  Replies replies;
  for (int i = 0; i < kCalls; ++i) {
    std::string name, args;
    // i % 4 spreads the calls evenly: 50 of each of the four kinds.
    switch (i % 4) {
      case 0: name = "resolve_local", args = R"({"url":"@slow"})"; break;
      case 1: name = "resolve", args = R"({"url":"in-)" + std::to_string(i) + "\"}"; break;
      case 2: name = "resolve_local", args = std::string(R"({"url":")") + kId + "\"}"; break;
      case 3: name = "resolve_local_bulk", args = R"({"urls":["@slow","bad"]})"; break;
    }
    // A distinct key per call lets wait_for(kCalls) mean every call has answered at least once.
    ASSERT_TRUE(handler.invoke(name, args, replies.slot(i)));
  }
  // invoke() returned at once for all 200: the handler does no work of its own.
  ASSERT_TRUE(replies.wait_for(kCalls, std::chrono::seconds(120)));
  // A duplicate callback arriving after the wait would raise calls(i) above 1 and fail the check
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second answer would land here
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(replies.calls(i), 1) << i;
    const auto reply = replies.get(i);
    ASSERT_TRUE(reply.fulfilled) << i << " " << reply.json;
    const auto json = lib::Json::parse(reply.json);
    switch (i % 4) {
      case 0:
      case 2: EXPECT_EQ(json["channel_id"], kId) << i; break;
      case 1: EXPECT_EQ(json["channel_id"], "remote:in-" + std::to_string(i)) << i; break;
      case 3:
        // In the bulk pair, @slow resolves and "bad" fails.
        EXPECT_EQ(json["succeeded"], 1) << i;
        EXPECT_EQ(json["failed"], 1) << i;
        break;
    }
  }
  // Answers came from the runtime's own workers, never more threads than it has.
  EXPECT_LE(replies.thread_count(), runtime.thread_count());
  // More requests were waiting on the server together than the runtime has threads:
  // a waiting request holds no thread.
  EXPECT_GT(most_busy.load(), static_cast<int>(runtime.thread_count()));
}

}  // namespace
