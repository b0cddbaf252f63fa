#include "server/token_bucket.h"

#include <algorithm>
#include <cmath>

namespace solvane::server {

RateDecision TokenBucket::take(const RateLimit& limit, std::int64_t now_ms) {
  const double capacity = std::max<std::uint32_t>(limit.burst, 1);
  const double per_ms = limit.per_minute / 60'000.0;
  if (!started) {
    tokens = capacity;
    updated_ms = now_ms;
    started = true;
  }
  if (now_ms > updated_ms) {
    tokens = std::min(capacity, tokens + static_cast<double>(now_ms - updated_ms) * per_ms);
    updated_ms = now_ms;
  }
  if (tokens >= 1.0) {
    tokens -= 1.0;
    return {true, 0};
  }
  if (per_ms <= 0) return {false, 60};
  const double wait_ms = (1.0 - tokens) / per_ms;
  return {false, static_cast<std::uint32_t>(std::max(1.0, std::ceil(wait_ms / 1000.0)))};
}

}  // namespace solvane::server
