#include "async/task.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>

#include "async/runtime.h"

namespace solvane::async {
namespace {

// Runs a task to completion on the calling thread. Every task here finishes without
// suspending on anything external, so one resume runs it to the end.
template <class T>
T run_inline(Task<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> out;
  bool finished = false;
  auto driver = [](Task<T> inner, auto& result, bool& done) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(inner);
      result.emplace(0);
    } else {
      result.emplace(co_await std::move(inner));
    }
    done = true;
  }(std::move(task), out, finished);
  // The driver is lazy; awaiting it from a trivial coroutine starts it.
  struct Starter {
    struct promise_type {
      Starter get_return_object() { return {}; }
      std::suspend_never initial_suspend() noexcept { return {}; }
      std::suspend_never final_suspend() noexcept { return {}; }
      void return_void() {}
      void unhandled_exception() { std::terminate(); }
    };
  };
  [](Task<void>& t) -> Starter { co_await t; }(driver);
  EXPECT_TRUE(finished);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

Task<int> forty_two() { co_return 42; }

Task<int> add(int a, int b) {
  const int x = co_await [](int v) -> Task<int> { co_return v; }(a);
  co_return x + b;
}

Task<int> nested(int depth) {
  if (depth == 0) co_return 0;
  co_return 1 + co_await nested(depth - 1);
}

TEST(TaskTest, GivesValuesThroughNestedAwaits) {
  EXPECT_EQ(run_inline(forty_two()), 42);
  EXPECT_EQ(run_inline(add(40, 2)), 42);
  EXPECT_EQ(run_inline(nested(50)), 50);
}

TEST(TaskTest, VoidTaskRunsItsBody) {
  int calls = 0;
  run_inline([](int& count) -> Task<void> {
    ++count;
    co_return;
  }(calls));
  EXPECT_EQ(calls, 1);
}

TEST(TaskTest, IsLazyUntilAwaited) {
  bool ran = false;
  {
    Task<void> task = [](bool& flag) -> Task<void> {
      flag = true;
      co_return;
    }(ran);
    EXPECT_FALSE(ran);
  }  // destroyed unstarted
  EXPECT_FALSE(ran);
}

using Outcome = std::expected<std::unique_ptr<std::string>, std::string>;

Task<Outcome> make_outcome(bool good) {
  if (!good) co_return std::unexpected(std::string("refused"));
  co_return std::make_unique<std::string>("payload");
}

TEST(TaskTest, CarriesMoveOnlyExpectedValues) {
  Outcome good = run_inline(make_outcome(true));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(**good, "payload");

  Outcome bad = run_inline(make_outcome(false));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "refused");
}

TEST(TaskTest, MovedTaskKeepsItsFrame) {
  Task<int> first = forty_two();
  Task<int> second = std::move(first);
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): checking the moved-from state
  ASSERT_TRUE(second.valid());
  Task<int> third;
  third = std::move(second);
  EXPECT_EQ(run_inline(std::move(third)), 42);
}

TEST(TaskTest, RethrowsExceptionAtTheAwaiter) {
  auto thrower = []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  auto catcher = [](Task<int> inner) -> Task<std::string> {
    try {
      co_await std::move(inner);
    } catch (const std::runtime_error& error) {
      co_return std::string(error.what());
    }
    co_return std::string("no exception");
  };
  EXPECT_EQ(run_inline(catcher(thrower())), "boom");
}

// Awaiting tasks that finish without suspending must not nest stack frames, even in
// unoptimised and sanitizer builds where no tail calls are made.
TEST(TaskTest, LongAwaitLoopsDoNotGrowTheStack) {
  auto loop = [](int count) -> Task<long> {
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await forty_two();
    co_return sum;
  };
  EXPECT_EQ(run_inline(loop(300'000)), 42L * 300'000);
}

}  // namespace
}  // namespace solvane::async
