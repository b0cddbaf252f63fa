// Token buckets: each client may spend `burst` requests at once and earns them back
// at `per_minute` a minute.
#pragma once

#include <chrono>
#include <cstdint>

namespace solvane::server {

struct RateLimit {
  std::uint32_t per_minute = 60;
  std::uint32_t burst = 20;
};

struct RateDecision {
  bool allowed = true;
  // When refused: whole seconds until a token is back (at least 1).
  std::uint32_t retry_after_seconds = 0;
};

// One client's bucket. Times are milliseconds on any steady clock.
struct TokenBucket {
  double tokens = 0;
  std::int64_t updated_ms = 0;
  bool started = false;

  RateDecision take(const RateLimit& limit, std::int64_t now_ms);
};

}  // namespace solvane::server
