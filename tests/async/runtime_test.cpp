#include "async/runtime.h"
#include "async/offload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace solvane::async {
namespace {

Task<int> twice(int value) { co_return value * 2; }

TEST(RuntimeTest, BlockOnGivesTheTaskResult) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(twice(21)), 42);

  auto on_worker = [](Runtime& expected) -> Task<bool> { co_return Runtime::current() == &expected; };
  EXPECT_TRUE(runtime.block_on(on_worker(runtime)));
  EXPECT_EQ(Runtime::current(), nullptr);

  int touched = 0;
  runtime.block_on([](int& target) -> Task<void> { target = co_await twice(5); }(touched));
  EXPECT_EQ(touched, 10);

  auto move_only = []() -> Task<std::expected<std::unique_ptr<int>, std::string>> {
    co_return std::make_unique<int>(7);
  };
  auto result = runtime.block_on(move_only());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(**result, 7);
}

TEST(RuntimeTest, BlockOnRethrowsTheTaskException) {
  Runtime runtime(1);
  auto failing = []() -> Task<int> {
    throw std::logic_error("bad");
    co_return 1;
  };
  EXPECT_THROW(runtime.block_on(failing()), std::logic_error);
}

// Started tasks run while the starting thread goes on; each wait gives its own task's
// result, whether that task is still running or long finished.
TEST(RuntimeTest, StartedTasksRunUntilWaitedFor) {
  Runtime runtime(2);
  std::latch released(1);
  auto held = [](std::latch& gate) -> Task<int> {
    gate.wait();
    co_return 1;
  };
  Started<int> first = runtime.start(held(released));
  Started<int> second = runtime.start(twice(21));
  EXPECT_EQ(second.wait(), 42);  // finishes while the first is still held
  released.count_down();
  EXPECT_EQ(first.wait(), 1);
  auto failing = []() -> Task<void> {
    throw std::logic_error("bad");
    co_return;
  };
  Started<void> failed = runtime.start(failing());
  EXPECT_THROW(failed.wait(), std::logic_error);
}

TEST(RuntimeTest, ScheduleMovesTheCoroutineOntoTheOtherRuntime) {
  Runtime first(1);
  Runtime second(1);
  auto hop = [](Runtime& a, Runtime& b) -> Task<bool> {
    const bool started_on_a = Runtime::current() == &a;
    co_await b.schedule();
    const bool now_on_b = Runtime::current() == &b;
    co_await a.schedule();
    co_return started_on_a&& now_on_b&& Runtime::current() == &a;
  };
  EXPECT_TRUE(first.block_on(hop(first, second)));
}

TEST(RuntimeTest, PostRunsJobsOnWorkers) {
  Runtime runtime(2);
  std::latch done(100);
  std::atomic<int> on_worker{0};
  for (int i = 0; i < 100; ++i) {
    runtime.post([&] {
      if (Runtime::current() == &runtime) ++on_worker;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(on_worker.load(), 100);
}

// Many tasks that each hop between workers several times; all finish, and only the
// runtime's own threads ever run them.
TEST(RuntimeTest, ManyTasksShareABoundedPool) {
  constexpr int task_count = 1000;
  Runtime runtime(2);
  EXPECT_EQ(runtime.thread_count(), 2u);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<long> total{0};
  std::latch done(task_count);

  auto leaf = [](Runtime& rt, int value) -> Task<int> {
    co_await rt.schedule();
    co_return value;
  };
  auto work = [](Runtime& rt, int index, auto& leaf_fn, std::mutex& m, std::set<std::thread::id>& seen,
                 std::atomic<long>& sum, std::latch& finished) -> Task<void> {
    for (int step = 0; step < 3; ++step) {
      const int value = co_await leaf_fn(rt, index);
      {
        std::lock_guard lock(m);
        seen.insert(std::this_thread::get_id());
      }
      sum += value;
    }
    finished.count_down();
  };
  for (int i = 0; i < task_count; ++i) runtime.spawn(work(runtime, i, leaf, mutex, threads, total, done));
  done.wait();
  EXPECT_EQ(total.load(), 3L * task_count * (task_count - 1) / 2);
  EXPECT_LE(threads.size(), 2u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Each awaited task finishes on a worker after hopping there; the awaiter is then
// resumed from that worker's job. A long loop of this must not nest frames either.
TEST(RuntimeTest, LongLoopsOfTasksFinishingLaterDoNotGrowTheStack) {
  Runtime runtime(2);
  auto hop = [](Runtime& rt) -> Task<int> {
    co_await rt.schedule();
    co_return 1;
  };
  auto loop = [](Runtime& rt, auto& hop_fn, int count) -> Task<long> {
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await hop_fn(rt);
    co_return sum;
  };
  EXPECT_EQ(runtime.block_on(loop(runtime, hop, 100'000)), 100'000);
}

// Counts how many of its kind were destroyed.
struct Marker {
  explicit Marker(std::atomic<int>& counter) : destroyed(&counter) {}
  Marker(const Marker&) = delete;
  ~Marker() { ++*destroyed; }
  std::atomic<int>* destroyed;
};

// Suspends for good: nothing ever resumes the coroutine.
struct Forever {
  std::atomic<int>* parked;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept { ++*parked; }
  void await_resume() const noexcept {}
};

TEST(RuntimeTest, DestroyingTheRuntimeDestroysSuspendedTasks) {
  constexpr int task_count = 20;
  std::atomic<int> destroyed{0};
  std::atomic<int> parked{0};
  std::atomic<int> finished{0};
  {
    Runtime runtime(2);
    auto child = [](std::atomic<int>& gone, std::atomic<int>& waiting) -> Task<int> {
      Marker marker(gone);
      co_await Forever{&waiting};
      co_return 1;
    };
    auto parent = [](auto& child_fn, std::atomic<int>& gone, std::atomic<int>& waiting,
                     std::atomic<int>& done) -> Task<void> {
      Marker marker(gone);
      co_await child_fn(gone, waiting);
      ++done;
    };
    for (int i = 0; i < task_count; ++i) runtime.spawn(parent(child, destroyed, parked, finished));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (parked.load() < task_count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(parked.load(), task_count);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 2 * task_count);  // each parent frame and its child frame
  EXPECT_EQ(finished.load(), 0);
}

TEST(RuntimeTest, QueuedTasksAreDroppedWhenTheRuntimeGoes) {
  constexpr int task_count = 10;
  std::atomic<int> destroyed{0};
  std::atomic<int> ran{0};
  auto runtime = std::make_unique<Runtime>(1);
  Executor executor = runtime->executor();
  std::mutex gate;
  std::unique_lock hold(gate);
  // The only worker waits on the gate, so everything spawned after it stays queued.
  runtime->post([&] { std::lock_guard pass(gate); });
  auto task = [](std::unique_ptr<Marker> marker [[maybe_unused]], std::atomic<int>& count) -> Task<void> {
    ++count;
    co_return;
  };
  for (int i = 0; i < task_count; ++i) runtime->spawn(task(std::make_unique<Marker>(destroyed), ran));

  std::thread destroyer([&] { runtime.reset(); });
  // Posting fails once the runtime has begun shutting down; only then is the worker
  // let go, so it stops without taking any queued task.
  while (executor.post([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  hold.unlock();
  destroyer.join();

  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), task_count);  // every frame freed, with its parameters
  EXPECT_FALSE(executor.post([] {}));
}

// Suspends the awaiting coroutine and has a new thread (stored in *helper, for the test
// to join) post its resumption to the awaiting runtime 20 ms later: the waiting thread
// sleeps meanwhile, and only the post can wake it.
struct FromOutside {
  std::thread* helper;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const {
    Executor home = Runtime::current()->executor();
    *helper = std::thread([home, waiter] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      home.post([waiter] { waiter.resume(); });
    });
  }
  void await_resume() const noexcept {}
};

// A runtime run by its waiter has no threads: its tasks run on the thread that waits
// for one of them, however they were resumed (a job posted from another thread, as
// the HTTP event loop does), and each wait gives its own task's result or exception.
TEST(RuntimeTest, ARuntimeRunByItsWaiterRunsTasksOnTheWaitingThread) {
  Runtime runtime(run_by_waiter);
  EXPECT_EQ(runtime.thread_count(), 0u);
  EXPECT_TRUE(runtime.is_run_by_waiter());
  const std::thread::id here = std::this_thread::get_id();

  // Resumed from a thread of its own, which posts the resumption to the runtime.
  std::thread helper;
  auto outside = [](std::thread* thread, std::thread::id expected, Runtime& rt) -> Task<bool> {
    const bool before = std::this_thread::get_id() == expected && Runtime::current() == &rt;
    co_await FromOutside{thread};
    co_return before&& std::this_thread::get_id() == expected&& Runtime::current() == &rt;
  };
  bool ran = false;
  auto mark = [](bool& flag) -> Task<int> {
    flag = true;
    co_return 1;
  };
  Started<bool> first = runtime.start(outside(&helper, here, runtime));
  Started<int> second = runtime.start(mark(ran));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(ran);  // nothing runs before a wait: there is no worker
  EXPECT_EQ(second.wait(), 1);
  EXPECT_TRUE(first.wait());
  helper.join();
  EXPECT_EQ(Runtime::current(), nullptr);

  // A task resumed and finished on another thread (an awaiter that does not post)
  // still ends the wait.
  struct ResumedElsewhere {
    std::thread* helper;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const {
      *helper = std::thread([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiter.resume();
      });
    }
    void await_resume() const noexcept {}
  };
  auto elsewhere = [](std::thread* thread) -> Task<int> {
    co_await ResumedElsewhere{thread};
    co_return 7;
  };
  EXPECT_EQ(runtime.block_on(elsewhere(&helper)), 7);
  helper.join();

  auto failing = []() -> Task<void> {
    throw std::logic_error("bad");
    co_return;
  };
  EXPECT_THROW(runtime.block_on(failing()), std::logic_error);
}

// A loop that the waiting thread runs besides the jobs: turn() resumes the coroutines
// parked in it, as an event loop resumes a task whose download has ended; wait()
// sleeps until wake() (bounded, so that a missing wake-up fails the test).
class ParkingLoop final : public WaiterLoop {
 public:
  void park(std::coroutine_handle<> waiter) {
    std::lock_guard lock(mutex_);
    parked_.push_back(waiter);
  }
  void turn() override {
    std::vector<std::coroutine_handle<>> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(parked_);
      ++turns_;
    }
    for (std::coroutine_handle<> waiter : ready) waiter.resume();
  }
  void wait() override {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return woken_; })) timed_out_ = true;
    woken_ = false;
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  int turns() {
    std::lock_guard lock(mutex_);
    return turns_;
  }
  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::coroutine_handle<>> parked_;
  bool woken_ = false;
  bool timed_out_ = false;
  int turns_ = 0;
};

// With a loop, the waiting thread runs the jobs and the loop's turns: a task the loop
// resumes goes on on that thread, and a job posted from another thread ends the
// loop's wait.
TEST(RuntimeTest, ARuntimeRunByItsWaiterAlsoRunsItsLoop) {
  ParkingLoop loop;
  Runtime runtime(run_by_waiter, &loop);
  const std::thread::id here = std::this_thread::get_id();
  struct Park {
    ParkingLoop* loop;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const { loop->park(waiter); }
    void await_resume() const noexcept {}
  };
  auto parked = [](ParkingLoop* parking, std::thread::id expected) -> Task<bool> {
    co_await Park{parking};
    co_return std::this_thread::get_id() == expected;
  };
  EXPECT_TRUE(runtime.block_on(parked(&loop, here)));
  EXPECT_GE(loop.turns(), 1);

  std::thread helper;
  auto posted_from_outside = [](std::thread* thread, std::thread::id expected) -> Task<bool> {
    co_await FromOutside{thread};
    co_return std::this_thread::get_id() == expected;
  };
  EXPECT_TRUE(runtime.block_on(posted_from_outside(&helper, here)));
  helper.join();
  EXPECT_FALSE(loop.timed_out());
}

// A task left suspended when such a runtime goes is destroyed with it, unfinished.
TEST(RuntimeTest, ARuntimeRunByItsWaiterDestroysWhatItDidNotFinish) {
  std::atomic<int> destroyed{0};
  struct FrameMarker {
    std::atomic<int>* count;
    ~FrameMarker() { ++*count; }
  };
  auto never = [](std::unique_ptr<FrameMarker> marker [[maybe_unused]]) -> Task<void> {
    co_await std::suspend_always{};
  };
  {
    Runtime runtime(run_by_waiter);
    runtime.spawn(never(std::make_unique<FrameMarker>(&destroyed)));  // queued, never run
    static_cast<void>(runtime.start(never(std::make_unique<FrameMarker>(&destroyed))));
    EXPECT_EQ(runtime.block_on(twice(1)), 2);  // runs the queued starts too: both suspend
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 2);
}

}  // namespace
}  // namespace solvane::async

namespace solvane::async {
namespace {

// offload runs its function on the given pool and resumes on the awaiting runtime,
// with the result or the exception.
TEST(OffloadTest, RunsOnThePoolAndResumesOnTheAwaitingRuntime) {
  Runtime runtime(1);
  Runtime pool(1);
  auto hop = [](Runtime& home, Runtime& cpu) -> Task<bool> {
    std::unique_ptr<int> owned = std::make_unique<int>(20);
    // (The function is made before the co_await: GCC 12 destroys a local moved into a
    // lambda capture inside the co_await expression a second time.)
    auto job = [owned = std::move(owned), &cpu] { return std::pair{Runtime::current() == &cpu, *owned + 1}; };
    const std::pair<bool, int> got = co_await offload(cpu, std::move(job));
    co_return got.first&& got.second == 21 && Runtime::current() == &home;
  };
  EXPECT_TRUE(runtime.block_on(hop(runtime, pool)));

  auto failing = [](Runtime& cpu) -> Task<int> {
    co_return co_await offload(cpu, []() -> int { throw std::bad_alloc(); });
  };
  EXPECT_THROW(runtime.block_on(failing(pool)), std::bad_alloc);
}

// While the pool is busy, the awaiting runtime's only worker keeps running other
// tasks.
TEST(OffloadTest, ABusyPoolDoesNotHoldTheRuntime) {
  Runtime runtime(1);
  Runtime pool(1);
  std::latch release(1);
  std::atomic<bool> long_done{false};
  std::latch finished(1);
  runtime.spawn([](Runtime& cpu, std::latch& gate, std::atomic<bool>& done, std::latch& end) -> Task<void> {
    const int value = co_await offload(cpu, [&gate] {
      gate.wait();
      return 1;
    });
    done = value == 1;
    end.count_down();
  }(pool, release, long_done, finished));
  // The runtime's one worker is free: this task finishes while the other waits.
  EXPECT_EQ(runtime.block_on(twice(4)), 8);
  EXPECT_FALSE(long_done.load());
  release.count_down();
  finished.wait();
  EXPECT_TRUE(long_done.load());
}

// Awaited on a runtime run by its waiter, offload runs the function right there, on
// the waiting thread, and the pool is not used; an exception still reaches the awaiter.
TEST(OffloadTest, OnARuntimeRunByItsWaiterTheFunctionRunsOnTheWaitingThread) {
  Runtime runtime(run_by_waiter);
  Runtime pool(1);
  const std::thread::id here = std::this_thread::get_id();
  auto inline_job = [](Runtime& cpu) -> Task<std::thread::id> {
    co_return co_await offload(cpu, [] { return std::this_thread::get_id(); });
  };
  EXPECT_EQ(runtime.block_on(inline_job(pool)), here);
  auto default_pool = []() -> Task<std::thread::id> {
    co_return co_await offload([] { return std::this_thread::get_id(); });
  };
  EXPECT_EQ(runtime.block_on(default_pool()), here);
  auto failing = [](Runtime& cpu) -> Task<int> {
    co_return co_await offload(cpu, []() -> int { throw std::bad_alloc(); });
  };
  EXPECT_THROW(runtime.block_on(failing(pool)), std::bad_alloc);
  // Elsewhere offload still hands the function to the pool.
  EXPECT_NE(Runtime(1).block_on(inline_job(pool)), here);
}

// A runtime torn down while its task waits on the pool destroys the task's frame;
// the function still ends on the pool and nothing is resumed.
TEST(OffloadTest, AbandonedWaitResumesNothing) {
  Runtime pool(1);
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> resumed{false};
  std::atomic<int> destroyed{0};
  struct FrameMarker {
    std::atomic<int>* count;
    ~FrameMarker() { ++*count; }
  };
  {
    Runtime doomed(1);
    doomed.spawn([](Runtime& cpu, std::latch& go, std::latch& gate, std::atomic<bool>& after,
                    std::unique_ptr<FrameMarker> marker [[maybe_unused]]) -> Task<void> {
      co_await offload(cpu, [&go, &gate] {
        go.count_down();
        gate.wait();
        return 0;
      });
      after = true;
    }(pool, started, release, resumed, std::make_unique<FrameMarker>(&destroyed)));
    started.wait();
  }
  EXPECT_EQ(destroyed.load(), 1);
  release.count_down();
  // The pool's job has ended once another job after it has run.
  EXPECT_EQ(Runtime(1).block_on(offload(pool, [] { return 3; })), 3);
  EXPECT_FALSE(resumed.load());
}

}  // namespace
}  // namespace solvane::async
