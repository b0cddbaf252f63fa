#include "server/memory_store.h"

namespace solvane::server {

using Clock = std::chrono::steady_clock;

MemoryStore::MemoryStore(RateLimit limit, std::size_t capacity)
    : limit_(limit), answers_(capacity), buckets_(capacity) {}

std::optional<Answer> MemoryStore::cache_get(const std::string& key) {
  std::lock_guard lock(mutex_);
  return answers_.get(key, Clock::now());
}

void MemoryStore::cache_put(const std::string& key, const Answer& answer, std::chrono::milliseconds ttl) {
  std::lock_guard lock(mutex_);
  answers_.put(key, answer, Clock::now() + ttl);
}

RateDecision MemoryStore::take_token(const std::string& client) {
  const auto now = Clock::now();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  TokenBucket bucket = buckets_.get(client, now).value_or(TokenBucket{});
  const RateDecision decision = bucket.take(limit_, now_ms);
  // A bucket left alone long enough to be full again is the same as no bucket.
  const double minutes_to_full = limit_.per_minute > 0 ? static_cast<double>(limit_.burst) / limit_.per_minute : 60.0;
  buckets_.put(client, bucket,
               now + std::chrono::milliseconds(static_cast<long long>(minutes_to_full * 60'000) + 1'000));
  return decision;
}

}  // namespace solvane::server
