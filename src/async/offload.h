// Running CPU-heavy work off the runtime that awaits it.
//
// `co_await offload(fn)` runs `fn()` on a worker of a separate pool (by default
// Runtime::compute(), a small fixed pool kept apart from the shared runtime) and
// resumes the awaiting coroutine on the runtime it was suspended on, with fn's result
// or its exception. The shared runtime's workers thus stay free for other commands
// while a long computation runs; the pool's few workers bound how many such
// computations run at once (the others wait in its queue).
//
// `fn` must own everything it reads (capture by value or move): when the awaiting
// frame is destroyed while fn runs (its runtime shutting down), fn still finishes on
// the pool, but its result is dropped and nothing is resumed.
//
// Awaited on a runtime run by its waiter (see runtime.h), `fn()` runs at once on the
// awaiting thread instead: that thread serves no one else, and handing the work to a
// pool would only add two thread switches to it.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "async/runtime.h"
#include "async/task.h"

namespace solvane::async {

namespace detail {

template <class T>
struct OffloadState : std::enable_shared_from_this<OffloadState<T>> {
  enum class Phase { Pending, Done, Resumed, Abandoned };
  std::mutex mutex;
  Phase phase = Phase::Pending;
  std::coroutine_handle<> waiter;
  Executor executor;
  std::optional<T> value;
  std::exception_ptr error;

  // On the pool's worker, once fn has ended: hands the result to the waiter's runtime.
  void finished() {
    Executor target;
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::Pending) return;  // abandoned: nobody to resume
      phase = Phase::Done;
      target = executor;
    }
    // When the runtime is shutting down the job is dropped; it destroys the frame.
    target.post([self = this->shared_from_this()] { self->resume(); });
  }

  void resume() {
    std::coroutine_handle<> to_resume;
    {
      std::lock_guard lock(mutex);
      if (phase != Phase::Done) return;
      phase = Phase::Resumed;
      to_resume = waiter;
    }
    to_resume.resume();
  }
};

template <class T, class F>
class OffloadAwaiter {
 public:
  OffloadAwaiter(Runtime& pool, F fn) : pool_(pool), fn_(std::move(fn)), state_(std::make_shared<OffloadState<T>>()) {}
  OffloadAwaiter(const OffloadAwaiter&) = delete;
  OffloadAwaiter& operator=(const OffloadAwaiter&) = delete;
  ~OffloadAwaiter() {
    std::lock_guard lock(state_->mutex);
    if (state_->phase == OffloadState<T>::Phase::Pending) state_->phase = OffloadState<T>::Phase::Abandoned;
  }

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> waiter) {
    Runtime* here = Runtime::current();
    {
      std::lock_guard lock(state_->mutex);
      state_->waiter = waiter;
      state_->executor = here != nullptr ? here->executor() : Runtime::shared().executor();
    }
    // The job owns fn and the state: the frame may be gone by the time it runs. Once
    // it is posted, this awaiter may be destroyed on another thread at any moment.
    // (Jobs are copyable std::functions; fn may be move-only, so it is held apart.)
    auto job = [state = state_, fn = std::make_shared<F>(std::move(fn_))] {
      try {
        state->value.emplace(std::invoke(*fn));
      } catch (...) {
        state->error = std::current_exception();
      }
      state->finished();
    };
    std::shared_ptr<OffloadState<T>> state = state_;
    if (pool_.executor().post(std::move(job))) return true;
    // The pool is shutting down: nothing ran, and the awaiter goes on at once.
    state->error = std::make_exception_ptr(std::runtime_error("the compute pool has shut down"));
    return false;
  }

  T await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    return std::move(*state_->value);
  }

 private:
  Runtime& pool_;
  F fn_;
  std::shared_ptr<OffloadState<T>> state_;
};

// offload with the pool given by `pool()`, asked for only when the work goes to it.
template <class T, class Pool, class F>
Task<T> offload_to(Pool pool, F fn) {
  const Runtime* here = Runtime::current();
  if (here != nullptr && here->is_run_by_waiter()) co_return std::invoke(fn);
  // A named awaiter: GCC 12 mishandles the destruction of awaiter temporaries that
  // hold non-trivial members inside a co_await expression.
  OffloadAwaiter<T, F> awaiter(pool(), std::move(fn));
  co_return co_await awaiter;
}

}  // namespace detail

// Runs fn() on `pool` and gives its result (or rethrows its exception) on the
// awaiting coroutine's own runtime.
template <class F, class T = std::invoke_result_t<F&>>
requires(!std::is_void_v<T>) Task<T> offload(Runtime& pool, F fn) {
  return detail::offload_to<T>([&pool]() -> Runtime& { return pool; }, std::move(fn));
}

// The same on the process-wide compute pool (started only when work reaches it).
template <class F, class T = std::invoke_result_t<F&>>
requires(!std::is_void_v<T>) Task<T> offload(F fn) {
  return detail::offload_to<T>([]() -> Runtime& { return Runtime::compute(); }, std::move(fn));
}

}  // namespace solvane::async
