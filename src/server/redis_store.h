// The shared store on Redis (hiredis, one synchronous connection under a mutex).
// While Redis cannot be reached the service keeps answering: cache reads miss,
// writes are dropped, rate limits fall back to this replica's own buckets and no
// shared locks are taken. The connection is re-made with exponential backoff.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>

#include "server/memory_store.h"
#include "server/server_error.h"
#include "server/store.h"

struct redisContext;

namespace solvane::server {

// Where the store connects: from "redis://HOST:PORT/N" (PORT defaults to 6379, N to 0).
struct RedisAddress {
  std::string host;
  std::uint16_t port = 6379;
  unsigned database = 0;
};

std::expected<RedisAddress, ServerError> parse_redis_url(std::string_view url);

class RedisStore final : public Store {
 public:
  RedisStore(RedisAddress address, RateLimit limit);
  ~RedisStore() override;

  std::optional<Answer> cache_get(const std::string& key) override;
  void cache_put(const std::string& key, const Answer& answer, std::chrono::milliseconds ttl) override;
  RateDecision take_token(const std::string& client) override;
  LockState try_lock(const std::string& key, std::chrono::milliseconds ttl) override;
  void unlock(const std::string& key) override;
  bool may_block() const noexcept override { return true; }
  std::string_view backend() const noexcept override { return "redis"; }
  bool shared_state_up() override;

 private:
  using Clock = std::chrono::steady_clock;
  // Connects when there is no connection and the backoff has passed; true when connected.
  bool connected_locked();
  void drop_locked();

  RedisAddress address_;
  RateLimit limit_;
  MemoryStore fallback_;  // this replica's rate limits while Redis is away
  std::mutex mutex_;
  redisContext* context_ = nullptr;
  Clock::time_point next_attempt_{};
  std::chrono::milliseconds backoff_{0};
  std::string lock_owner_;  // this process's token in lock values
};

}  // namespace solvane::server
