// A small fixed pool of worker threads that runs Tasks.
//
// Work reaches the workers as jobs on one queue. A spawned task is owned by the
// runtime until it finishes; destroying the runtime stops the workers (each finishes
// the job it is running), then destroys the frames of the tasks still suspended and
// drops the jobs still queued, without running them.
//
// A runtime may also have no workers at all (Runtime(run_by_waiter)): its jobs then run
// on the thread that waits for one of its started tasks, while it waits. A program
// that does nothing but wait for its own tasks (a command-line run) keeps them on its
// own thread that way: a task resumed by the HTTP event loop goes on on the waiting
// thread directly, instead of on a worker that then wakes the waiting thread.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "async/task.h"

namespace solvane::async {

namespace detail {
class Scheduler;
}

// Posts jobs to a runtime's workers. Copyable and safe to keep beyond the runtime's
// life: once the runtime has begun shutting down, post drops the job and gives false.
class Executor {
 public:
  Executor() = default;
  bool post(std::function<void()> job) const;
  explicit operator bool() const noexcept { return static_cast<bool>(scheduler_); }

 private:
  friend class Runtime;
  explicit Executor(std::shared_ptr<detail::Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  std::shared_ptr<detail::Scheduler> scheduler_;
};

template <class T>
class Started;

// Tag for a runtime whose jobs run on its waiting thread (see above).
struct RunByWaiter {
  explicit RunByWaiter() = default;
};
inline constexpr RunByWaiter run_by_waiter{};

// Other work that the waiting thread of a runtime run by its waiter also runs: an
// event loop, say, so that the tasks and the loop that resumes them share one thread.
// Between jobs the thread calls turn(); when neither a job nor the awaited result is
// there, it calls wait().
class WaiterLoop {
 public:
  virtual ~WaiterLoop() = default;
  // Does the loop's work that is ready now, without blocking. Jobs it posts to the
  // runtime run right after it.
  virtual void turn() = 0;
  // Blocks until the loop has work for turn(), or until wake() is called (a wake()
  // that came before the call makes it return at once).
  virtual void wait() = 0;
  // From any thread: ends a wait() under way, or the next one. The runtime calls it
  // when a job is posted or a started task finishes; a call from the waiting thread
  // itself may do nothing, since the runtime looks for jobs before every wait().
  virtual void wake() = 0;
};

class Runtime {
 public:
  // Starts `threads` workers (at least one).
  explicit Runtime(std::size_t threads);
  // No workers: the thread in Started::wait (or block_on) runs the jobs until the task
  // it waits for has finished, and runs `loop` too when one is given (it must outlive
  // the runtime). Only one thread may wait at a time, never from inside one of the
  // runtime's jobs. offload from such a runtime runs its function at once on the
  // waiting thread (see offload.h): that thread has no other work to keep free.
  explicit Runtime(RunByWaiter, WaiterLoop* loop = nullptr);
  // Must not be called from one of this runtime's own workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime (4 workers), started on first use.
  static Runtime& shared();
  // The process-wide pool for CPU-heavy work (2 workers), apart from shared() so
  // that a long computation never holds up a command waiting for a worker; see
  // offload.h. Started on first use.
  static Runtime& compute();
  // The runtime whose worker is running the calling thread, or null.
  static Runtime* current() noexcept;

  std::size_t thread_count() const noexcept { return workers_.size(); }
  bool is_run_by_waiter() const noexcept { return run_by_waiter_; }

  // Runs the task on a worker, fire and forget. The runtime owns it until it ends.
  // A task spawned on a runtime that is shutting down is destroyed unstarted. When
  // memory runs out the task is destroyed unstarted and std::bad_alloc is thrown.
  void spawn(Task<void> task);

  // Runs the job on a worker. Dropped when the runtime is shutting down.
  void post(std::function<void()> job);

  Executor executor() const { return Executor{scheduler_}; }

  // `co_await runtime.schedule()` continues the awaiting coroutine on a worker.
  struct ScheduleAwaiter {
    Runtime* runtime;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const {
      runtime->post([awaiting] { awaiting.resume(); });
    }
    void await_resume() const noexcept {}
  };
  ScheduleAwaiter schedule() noexcept { return ScheduleAwaiter{this}; }

  // Starts the task on this runtime; the returned handle's wait() blocks a thread
  // that is not one of this runtime's workers until the task has finished.
  template <class T>
  Started<T> start(Task<T> task);

  // start(task).wait(): runs the task and blocks the calling thread until it has
  // finished; gives its result (or rethrows its exception). The calling thread
  // must not be one of this runtime's workers, and the runtime must outlive the call.
  // (On a runtime run by its waiter, the calling thread runs the task meanwhile.)
  template <class T>
  T block_on(Task<T> task);

 private:
  friend struct DetachedAccess;
  template <class T>
  friend class Started;
  void release(std::coroutine_handle<> root) noexcept;
  void work();
  // On a runtime run by its waiter: runs jobs on the calling thread until `done`
  // (checked after each job, and when woken by wake_waiter) gives true.
  void run_jobs_until(const std::function<bool()>& done);

  bool run_by_waiter_ = false;
  std::shared_ptr<detail::Scheduler> scheduler_;
  std::mutex roots_mutex_;
  std::unordered_set<void*> roots_;  // frames of spawned tasks not finished yet
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

namespace detail {

// Wakes the thread running the jobs of a runtime run by its waiter, so that it
// checks again whether the task it waits for has finished.
void wake_waiter(Scheduler& scheduler);

template <class T>
struct Completion {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr exception;
  std::shared_ptr<Scheduler> waiter_runs;  // the runtime's queue, when run by its waiter
};

template <>
struct Completion<void> {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr exception;
  std::shared_ptr<Scheduler> waiter_runs;
};

// Marks the completion done and wakes the waiting thread, which reads the value only
// after seeing `done` under the mutex.
template <class T>
void finish(Completion<T>& completion, const std::exception_ptr& failure) {
  {
    std::lock_guard lock(completion.mutex);
    completion.exception = failure;
    completion.done = true;
    completion.finished.notify_all();
  }
  if (completion.waiter_runs) wake_waiter(*completion.waiter_runs);
}

template <class T>
Task<void> complete_into(Task<T> task, std::shared_ptr<Completion<T>> completion) {
  std::exception_ptr failure;
  try {
    completion->value.emplace(co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  finish(*completion, failure);
}

inline Task<void> complete_into(Task<void> task, std::shared_ptr<Completion<void>> completion) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  finish(*completion, failure);
}

}  // namespace detail

// A task started with Runtime::start, running or finished.
template <class T>
class Started {
 public:
  // Blocks until the task has finished; gives its result (or rethrows its
  // exception). Called once, from a thread that is not one of the runtime's workers.
  T wait() {
    if (runtime_->is_run_by_waiter()) {
      runtime_->run_jobs_until([this] {
        std::lock_guard lock(completion_->mutex);
        return completion_->done;
      });
    }
    std::unique_lock lock(completion_->mutex);
    completion_->finished.wait(lock, [&] { return completion_->done; });
    if (completion_->exception) std::rethrow_exception(completion_->exception);
    if constexpr (!std::is_void_v<T>) return std::move(*completion_->value);
  }

 private:
  friend class Runtime;
  Started(Runtime& runtime, std::shared_ptr<detail::Completion<T>> completion)
      : runtime_(&runtime), completion_(std::move(completion)) {}
  Runtime* runtime_;
  std::shared_ptr<detail::Completion<T>> completion_;
};

template <class T>
Started<T> Runtime::start(Task<T> task) {
  auto completion = std::make_shared<detail::Completion<T>>();
  if (run_by_waiter_) completion->waiter_runs = scheduler_;
  spawn(detail::complete_into(std::move(task), completion));
  return Started<T>(*this, std::move(completion));
}

template <class T>
T Runtime::block_on(Task<T> task) {
  return start(std::move(task)).wait();
}

}  // namespace solvane::async
