// The service's lookup of one input: classification, the cache, coalescing of
// concurrent lookups of one page, the bound on requests to the site, and retries.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "async/runtime.h"
#include "http/http.h"
#include "server/answer.h"
#include "server/backoff.h"
#include "server/bridge.h"
#include "server/limiter.h"
#include "server/metrics.h"
#include "server/single_flight.h"
#include "server/store.h"

namespace solvane::server {

struct ResolverSettings {
  http::NetworkOptions network;               // --connect-to, --cacert, --timeout (each attempt's limit)
  std::chrono::milliseconds deadline{8'000};  // the whole lookup, retries and queueing included
  CacheTtls ttls;
  BackoffPolicy backoff;
  std::size_t concurrency = 16;
  std::size_t queue_limit = 256;
};

struct Lookup {
  Answer answer;
  bool cache_hit = false;
  // Set when the answer is RATE_LIMITED: seconds for Retry-After.
  unsigned retry_after = 0;
};

class ResolverService {
 public:
  ResolverService(ResolverSettings settings, Store& store, Metrics& metrics, async::Runtime& core,
                  boost::asio::thread_pool& blocking);

  boost::asio::awaitable<Lookup> resolve(const std::string& input);

  // Runs a store call, off the network threads when the store may block.
  // `call` is taken by reference: it lives in the caller's co_await expression until
  // this coroutine ends. (GCC 12 destroys a lambda passed by value to a coroutine twice.)
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> on_store(F&& call) {
    if (!store_.may_block()) co_return call();
    co_return co_await run_blocking(blocking_, std::decay_t<F>(call));
  }

 private:
  boost::asio::awaitable<Lookup> fetch_shared(const std::string& key, std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<Lookup> fetch_with_retries(const std::string& page_url,
                                                    std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<bool> take_slot();
  boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds wait);
  std::chrono::milliseconds next_backoff(unsigned retry);

  ResolverSettings settings_;
  Store& store_;
  Metrics& metrics_;
  async::Runtime& core_;
  boost::asio::thread_pool& blocking_;
  Limiter limiter_;
  SingleFlight<Lookup> flights_;
  std::mutex random_mutex_;
  std::mt19937_64 random_;
};

}  // namespace solvane::server
