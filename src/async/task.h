// A lazy coroutine task. A Task does nothing until it is awaited (or handed to a
// Runtime); awaiting it runs it on the awaiting thread until it first suspends.
// - When it finishes before suspending, control simply returns to the awaiter, which
//   goes on without suspending: loops over such awaits use no stack, whether or not
//   the compiler turns calls into tail calls (it does not in unoptimised or
//   sanitizer builds).
// - When it finishes later, on whatever thread resumed it, it hands control to the
//   awaiter by symmetric transfer.
// An atomic flag in the promise decides which of the two happened.
//
// A Task owns its coroutine frame: destroying a Task whose coroutine is suspended
// destroys the frame, which abandons the work (the destructors of everything in the
// frame run, including those of the awaiters it is suspended on).
#pragma once

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace solvane::async {

template <class T = void>
class Task;

namespace detail {

class PromiseBase {
 public:
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept {
      PromiseBase& promise = finished.promise();
      // Second to arrive: the awaiter has already suspended, so resume it.
      if (promise.arrive()) return promise.continuation_;
      // First: the awaiter is still in its await_suspend and goes on by itself.
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception_ = std::current_exception(); }

  void set_continuation(std::coroutine_handle<> continuation) noexcept { continuation_ = continuation; }

  // Called once by the finished task and once by its awaiter after starting it;
  // true for the second caller.
  bool arrive() noexcept { return arrived_.exchange(true, std::memory_order_acq_rel); }

 protected:
  void rethrow_if_failed() const {
    if (exception_) std::rethrow_exception(exception_);
  }

 private:
  std::coroutine_handle<> continuation_;
  std::exception_ptr exception_;
  std::atomic<bool> arrived_{false};
};

template <class T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;

  template <class U = T>
  requires std::convertible_to<U&&, T>
  void return_value(U&& value) noexcept(std::is_nothrow_constructible_v<T, U&&>) {
    value_.emplace(std::forward<U>(value));
  }

  T take() {
    rethrow_if_failed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const { rethrow_if_failed(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() noexcept = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  // False for a default-constructed or moved-from Task.
  bool valid() const noexcept { return static_cast<bool>(handle_); }

  // Starts the task and suspends the awaiter until it finishes; gives its result.
  // A task is awaited at most once.
  auto operator co_await() & noexcept { return Awaiter{handle_}; }
  auto operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  friend class detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) const noexcept {
      handle.promise().set_continuation(awaiting);
      handle.resume();
      // Suspend unless the task has already finished. Once the task may finish on
      // another thread, nothing of this frame is touched any more.
      return !handle.promise().arrive();
    }
    T await_resume() const { return handle.promise().take(); }
  };

  explicit Task(Handle handle) noexcept : handle_(handle) {}

  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}

}  // namespace detail

}  // namespace solvane::async
