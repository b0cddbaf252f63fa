#include "server/backoff.h"

#include <algorithm>

namespace solvane::server {

std::chrono::milliseconds backoff_delay(const BackoffPolicy& policy, unsigned retry, std::mt19937_64& random) {
  long long ceiling = policy.base.count();
  for (unsigned i = 0; i < retry && ceiling < policy.cap.count(); ++i) ceiling *= 2;
  ceiling = std::min<long long>(ceiling, policy.cap.count());
  if (ceiling <= 1) return std::chrono::milliseconds(ceiling);
  std::uniform_int_distribution<long long> draw(ceiling / 2, ceiling);
  return std::chrono::milliseconds(draw(random));
}

}  // namespace solvane::server
