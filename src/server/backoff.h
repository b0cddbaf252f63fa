// Waits between retries of an upstream fetch: exponential, capped, with jitter.
#pragma once

#include <chrono>
#include <random>

namespace solvane::server {

struct BackoffPolicy {
  std::chrono::milliseconds base{200};
  std::chrono::milliseconds cap{2'000};
};

// The wait before retry number `retry` (0 for the first): a uniform draw from the
// upper half of min(cap, base * 2^retry), so that replicas retrying together spread out.
std::chrono::milliseconds backoff_delay(const BackoffPolicy& policy, unsigned retry, std::mt19937_64& random);

}  // namespace solvane::server
