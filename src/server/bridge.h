// Awaiting work that runs elsewhere from an Asio coroutine without blocking either
// side: a core Task on the core's runtime, or a blocking call on a thread pool. The
// result is handed back by posting to the awaiting coroutine's executor.
#pragma once

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <type_traits>

#include "async/runtime.h"
#include "async/task.h"

namespace solvane::server {

namespace asio = boost::asio;

// Calls `start` with a callback that must be called exactly once with the result;
// the awaiting coroutine resumes on its own executor with that result.
template <class T, class Start>
asio::awaitable<T> await_callback(Start start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler);
        start(std::move_only_function<void(T)>([handler = std::move(handler), executor](T value) mutable {
          asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
          });
        }));
      },
      asio::use_awaitable);
}

namespace detail {
template <class T>
async::Task<void> deliver(async::Task<T> task, std::move_only_function<void(T)> done) {
  done(co_await std::move(task));
}
}  // namespace detail

// Runs a core task on `runtime`. The task must not throw.
template <class T>
asio::awaitable<T> run_on_core(async::Runtime& runtime, async::Task<T> task) {
  return await_callback<T>([&runtime, task = std::move(task)](std::move_only_function<void(T)> done) mutable {
    runtime.spawn(detail::deliver(std::move(task), std::move(done)));
  });
}

// Runs a blocking call on `pool`.
template <class F, class T = std::invoke_result_t<F&>>
asio::awaitable<T> run_blocking(asio::thread_pool& pool, F call) {
  return await_callback<T>([&pool, call = std::move(call)](std::move_only_function<void(T)> done) mutable {
    asio::post(pool, [call = std::move(call), done = std::move(done)]() mutable { done(call()); });
  });
}

}  // namespace solvane::server
