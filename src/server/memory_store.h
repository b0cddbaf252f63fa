// The embedded store: bounded LRU maps in this process, under one mutex.
#pragma once

#include <mutex>

#include "server/lru_cache.h"
#include "server/store.h"

namespace solvane::server {

class MemoryStore final : public Store {
 public:
  static constexpr std::size_t kDefaultCapacity = 100'000;

  MemoryStore(RateLimit limit, std::size_t capacity = kDefaultCapacity);

  std::optional<Answer> cache_get(const std::string& key) override;
  void cache_put(const std::string& key, const Answer& answer, std::chrono::milliseconds ttl) override;
  RateDecision take_token(const std::string& client) override;
  LockState try_lock(const std::string&, std::chrono::milliseconds) override { return LockState::Local; }
  void unlock(const std::string&) override {}
  bool may_block() const noexcept override { return false; }
  std::string_view backend() const noexcept override { return "memory"; }
  bool shared_state_up() override { return true; }

 private:
  RateLimit limit_;
  std::mutex mutex_;
  LruCache<Answer> answers_;
  LruCache<TokenBucket> buckets_;
};

}  // namespace solvane::server
