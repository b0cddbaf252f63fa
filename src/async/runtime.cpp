#include "async/runtime.h"

#include <algorithm>
#include <deque>

namespace solvane::async {

namespace detail {

// The job queue shared by a runtime's workers and every Executor handed out.
class Scheduler {
 public:
  Scheduler() = default;
  explicit Scheduler(WaiterLoop* loop) : loop_(loop) {}

  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    if (loop_ != nullptr) loop_->wake();
    return true;
  }

  // A queued job, without waiting for one; empty when there is none or once stopped.
  std::optional<std::function<void()>> try_take() {
    std::lock_guard lock(mutex_);
    if (stopped_ || jobs_.empty()) return std::nullopt;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  bool has_jobs() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  WaiterLoop* loop() const noexcept { return loop_; }

  // Blocks until a job is queued or the scheduler stops; empty once stopped.
  std::optional<std::function<void()>> take() {
    return take_unless([] { return false; });
  }

  // The same, but also empty as soon as `enough` gives true (checked under the lock,
  // so a wake() after it turned true is never missed).
  std::optional<std::function<void()>> take_unless(const std::function<bool()>& enough) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || !jobs_.empty() || enough(); });
    if (stopped_ || jobs_.empty()) return std::nullopt;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void wake() {
    { std::lock_guard lock(mutex_); }  // a waiter checks its condition under the lock
    ready_.notify_all();
    if (loop_ != nullptr) loop_->wake();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
  }

  // Drops the jobs left after stop(); they are destroyed here, outside the lock.
  void clear() {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(jobs_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  WaiterLoop* const loop_ = nullptr;
};

void wake_waiter(Scheduler& scheduler) { scheduler.wake(); }

}  // namespace detail

namespace {

thread_local Runtime* current_runtime = nullptr;

}  // namespace

// The root coroutine of a spawned task. It awaits the task and, when the task has
// finished, removes itself from its runtime and destroys its own frame.
struct DetachedAccess {
  struct Detached {
    struct promise_type {
      Runtime* runtime = nullptr;

      Detached get_return_object() noexcept {
        return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
      }
      std::suspend_always initial_suspend() const noexcept { return {}; }
      auto final_suspend() const noexcept {
        struct Release {
          bool await_ready() const noexcept { return false; }
          void await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
            DetachedAccess::release(*self.promise().runtime, self);
          }
          void await_resume() const noexcept {}
        };
        return Release{};
      }
      void return_void() const noexcept {}
      // A spawned task has nobody to report to.
      [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
  };

  static Detached run(Task<void> task) { co_await std::move(task); }

  static void release(Runtime& runtime, std::coroutine_handle<> root) noexcept { runtime.release(root); }
};

bool Executor::post(std::function<void()> job) const { return scheduler_ && scheduler_->post(std::move(job)); }

Runtime::Runtime(std::size_t threads) : scheduler_(std::make_shared<detail::Scheduler>()) {
  const std::size_t count = std::max<std::size_t>(threads, 1);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::Runtime(RunByWaiter, WaiterLoop* loop)
    : run_by_waiter_(true), scheduler_(std::make_shared<detail::Scheduler>(loop)) {}

Runtime::~Runtime() {
  scheduler_->stop();
  for (std::thread& worker : workers_) worker.join();
  std::unordered_set<void*> roots;
  {
    std::lock_guard lock(roots_mutex_);
    closing_ = true;
    roots.swap(roots_);
  }
  for (void* root : roots) std::coroutine_handle<>::from_address(root).destroy();
  scheduler_->clear();
}

Runtime& Runtime::shared() {
  static Runtime runtime(4);
  return runtime;
}

Runtime& Runtime::compute() {
  static Runtime runtime(2);
  return runtime;
}

Runtime* Runtime::current() noexcept { return current_runtime; }

void Runtime::spawn(Task<void> task) {
  auto root = DetachedAccess::run(std::move(task)).handle;
  root.promise().runtime = this;
  {
    std::lock_guard lock(roots_mutex_);
    if (closing_) {
      root.destroy();
      return;
    }
    try {
      roots_.insert(root.address());
    } catch (...) {
      root.destroy();
      throw;
    }
  }
  try {
    // When the post is dropped the runtime is stopping; its destructor destroys the root.
    post([root] { root.resume(); });
  } catch (...) {
    // Not queued (out of memory): the task never starts.
    bool owned = false;
    {
      std::lock_guard lock(roots_mutex_);
      owned = roots_.erase(root.address()) == 1;
    }
    if (owned) root.destroy();
    throw;
  }
}

void Runtime::post(std::function<void()> job) { scheduler_->post(std::move(job)); }

void Runtime::release(std::coroutine_handle<> root) noexcept {
  {
    std::lock_guard lock(roots_mutex_);
    roots_.erase(root.address());
  }
  root.destroy();
}

void Runtime::run_jobs_until(const std::function<bool()>& done) {
  struct Current {
    Runtime* outer = current_runtime;
    explicit Current(Runtime* here) { current_runtime = here; }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
    ~Current() { current_runtime = outer; }
  } const current(this);
  WaiterLoop* const loop = scheduler_->loop();
  while (!done()) {
    if (loop == nullptr) {
      std::optional<std::function<void()>> job = scheduler_->take_unless(done);
      if (!job) break;  // done, or the runtime is shutting down
      (*job)();
      continue;
    }
    if (std::optional<std::function<void()>> job = scheduler_->try_take()) {
      (*job)();
      continue;
    }
    if (scheduler_->stopped()) break;
    loop->turn();
    if (scheduler_->has_jobs() || done()) continue;
    loop->wait();
  }
}

void Runtime::work() {
  current_runtime = this;
  while (std::optional<std::function<void()>> job = scheduler_->take()) (*job)();
  current_runtime = nullptr;
}

}  // namespace solvane::async
