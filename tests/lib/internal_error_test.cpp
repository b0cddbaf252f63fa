// A command whose work throws (here: memory runs out) is answered with an INTERNAL
// error, and the handler goes on serving. The allocation failure is real: this test
// binary replaces the global operator new with one that refuses large blocks while
// the test asks it to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "async/runtime.h"
#include "lib/command_handler.h"
#include "lib/json.h"

namespace {

std::atomic<bool> refuse_large_blocks{false};
constexpr std::size_t kLarge = 1024 * 1024;

}  // namespace

void* operator new(std::size_t size) {
  if (refuse_large_blocks.load(std::memory_order_relaxed) && size >= kLarge) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace lib = solvane::lib;

namespace {

constexpr const char* kId = "UCuAXFkgsw1L7xaCfnd5JJOw";

class OneReply {
 public:
  lib::ReplyFn slot() {
    return [this](lib::CommandReply reply) {
      std::lock_guard lock(mutex_);
      ++calls_;
      reply_ = std::move(reply);
      cv_.notify_all();
    };
  }
  std::optional<lib::CommandReply> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return reply_.has_value(); });
    return reply_;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<lib::CommandReply> reply_;
  int calls_ = 0;
};

lib::CommandReply call(lib::CommandHandler& handler, const std::string& name, const std::string& args,
                       bool refuse_large) {
  OneReply reply;
  std::string own_args = args;  // copied before large blocks are refused
  lib::ReplyFn slot = reply.slot();
  refuse_large_blocks = refuse_large;
  EXPECT_TRUE(handler.invoke(name, std::move(own_args), std::move(slot)));
  std::optional<lib::CommandReply> got = reply.wait();
  refuse_large_blocks = false;
  EXPECT_TRUE(got.has_value()) << name << " was never answered";
  EXPECT_EQ(reply.calls(), 1);
  return got.value_or(lib::CommandReply{});
}

TEST(InternalErrorTest, AllocationFailureBecomesTheCallsErrorAndServingGoesOn) {
  solvane::async::Runtime runtime(2);
  lib::CommandHandler handler(runtime, lib::HandlerOptions{{}, "https://api.solvane.app"});
  // Reading this argument takes a block of more than 1 MiB.
  const std::string huge_args = R"({"url":")" + std::string(3 * kLarge, 'a') + R"("})";

  for (const char* command : {"resolve_local", "resolve", "resolve_local_bulk"}) {
    SCOPED_TRACE(command);
    const lib::CommandReply failed = call(handler, command, huge_args, true);
    EXPECT_FALSE(failed.fulfilled);
    EXPECT_EQ(failed.json, R"({"code":"INTERNAL","message":"internal error: out of memory"})");
  }

  const lib::CommandReply served = call(handler, "resolve_local", std::string(R"({"url":")") + kId + "\"}", false);
  EXPECT_TRUE(served.fulfilled);
  EXPECT_EQ(served.json, std::string(R"({"channel_id":")") + kId + "\"}");
}

}  // namespace
