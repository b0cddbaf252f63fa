#include "server/resolver_service.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "local_resolver/classify.h"
#include "local_resolver/fetch.h"
#include "server/bridge.h"
#include "server/upstream.h"

namespace solvane::server {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {
// How long one replica's lock on a page lasts at most (it is released when its fetch ends).
constexpr milliseconds kLockTtl{10'000};
// How often a replica waiting on another replica's fetch looks for its answer.
constexpr milliseconds kLockPoll{50};

Lookup refused(ApiCode code, std::string detail, unsigned retry_after = 0) {
  return Lookup{std::unexpected(ApiError{code, std::move(detail)}), false, retry_after};
}
}  // namespace

ResolverService::ResolverService(ResolverSettings settings, Store& store, Metrics& metrics, async::Runtime& core,
                                 boost::asio::thread_pool& blocking)
    : settings_(std::move(settings)),
      store_(store),
      metrics_(metrics),
      core_(core),
      blocking_(blocking),
      limiter_(settings_.concurrency, settings_.queue_limit),
      random_(std::random_device{}()) {}

boost::asio::awaitable<void> ResolverService::sleep_for(milliseconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  boost::system::error_code ignored;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

milliseconds ResolverService::next_backoff(unsigned retry) {
  std::lock_guard lock(random_mutex_);
  return backoff_delay(settings_.backoff, retry, random_);
}

boost::asio::awaitable<Lookup> ResolverService::resolve(const std::string& input) {
  const auto deadline = Clock::now() + settings_.deadline;
  auto target = local_resolver::classify_input(input);
  if (!target) co_return refused(ApiCode::BadInput, std::move(target.error().detail));
  if (target->kind == local_resolver::ResolveTargetKind::DirectId) co_return Lookup{std::move(target->value)};

  std::string key = local_resolver::page_url(*target);
  auto read_cache = [this, &key] { return store_.cache_get(key); };
  if (auto cached = co_await on_store(read_cache)) {
    metrics_.cache_hit();
    co_return Lookup{std::move(*cached), true};
  }
  metrics_.cache_miss();

  co_return co_await fetch_shared(key, deadline);
}

boost::asio::awaitable<Lookup> ResolverService::fetch_shared(const std::string& key, Clock::time_point deadline) {
  // Join a fetch of the same page already under way in this process, or lead one.
  bool leader = false;
  std::optional<Lookup> joined = co_await await_callback<std::optional<Lookup>>(
      [this, &key, &leader](std::move_only_function<void(std::optional<Lookup>)> done) {
        auto slot = std::make_shared<std::move_only_function<void(std::optional<Lookup>)>>(std::move(done));
        std::move_only_function<void(Lookup)> waiter = [slot](Lookup result) { (*slot)(std::move(result)); };
        leader = flights_.join(key, waiter);
        if (leader) (*slot)(std::nullopt);
      });
  if (joined) co_return std::move(*joined);

  Lookup result;
  try {
    // Across replicas: one holds the page's lock and fetches; the others wait for its
    // answer to reach the cache, or for the lock to go.
    LockState lock = LockState::Local;
    std::optional<Lookup> from_peer;
    auto take_lock = [this, &key] { return store_.try_lock(key, kLockTtl); };
    auto read_cache = [this, &key] { return store_.cache_get(key); };
    for (;;) {
      lock = co_await on_store(take_lock);
      if (lock != LockState::HeldElsewhere) break;
      if (Clock::now() + kLockPoll >= deadline) break;
      co_await sleep_for(kLockPoll);
      if (auto cached = co_await on_store(read_cache)) {
        from_peer = Lookup{std::move(*cached), true};
        break;
      }
    }
    if (from_peer) {
      result = std::move(*from_peer);
    } else {
      result = co_await fetch_with_retries(key, deadline);
      if (auto ttl = cache_ttl(result.answer, settings_.ttls)) {
        const Answer answer = result.answer;
        auto write_cache = [this, &key, &answer, ttl] {
          store_.cache_put(key, answer, *ttl);
          return true;
        };
        co_await on_store(write_cache);
      }
      if (lock == LockState::Acquired) {
        auto release = [this, &key] {
          store_.unlock(key);
          return true;
        };
        co_await on_store(release);
      }
    }
  } catch (...) {
    result = refused(ApiCode::UpstreamError, "internal failure while fetching " + key);
  }
  flights_.finish(key, result);
  co_return result;
}

boost::asio::awaitable<bool> ResolverService::take_slot() {
  // A bool through the callback: true once a slot is ours, false when the queue is full.
  co_return co_await await_callback<bool>([this](std::move_only_function<void(bool)> done) {
    auto slot = std::make_shared<std::move_only_function<void(bool)>>(std::move(done));
    std::move_only_function<void()> grant = [this, slot] {
      metrics_.queue_length(-1);
      (*slot)(true);
    };
    switch (limiter_.acquire(grant)) {
      case Limiter::Entry::Now: (*slot)(true); break;
      case Limiter::Entry::Queued: metrics_.queue_length(1); break;
      case Limiter::Entry::Refused: (*slot)(false); break;
    }
  });
}

boost::asio::awaitable<Lookup> ResolverService::fetch_with_retries(const std::string& page_url,
                                                                   Clock::time_point deadline) {
  for (unsigned retry = 0;; ++retry) {
    if (!co_await take_slot()) {
      co_return refused(ApiCode::RateLimited, "too many lookups are waiting for the site; try again shortly", 1);
    }
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      limiter_.release();
      co_return refused(ApiCode::UpstreamTimeout, "no answer from the site in time for " + page_url);
    }
    metrics_.in_flight(1);
    auto fetch = fetch_attempt(page_url, std::min(remaining, settings_.network.page_timeout), settings_.network);
    Attempt attempt = co_await run_on_core(core_, std::move(fetch));
    metrics_.in_flight(-1);
    limiter_.release();
    metrics_.upstream_fetch(outcome_name(attempt.outcome));

    if (attempt.outcome != FetchOutcome::Retryable) co_return Lookup{std::move(attempt.answer)};
    const auto wait = next_backoff(retry);
    if (Clock::now() + wait >= deadline) co_return Lookup{std::move(attempt.answer)};
    co_await sleep_for(wait);
  }
}

}  // namespace solvane::server
