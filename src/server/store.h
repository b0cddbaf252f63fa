// Where the shared state of the service lives: cached answers, per-client rate-limit
// buckets and the locks that let one replica fetch a page while others wait.
// Calls are synchronous; a store whose calls may block (Redis) says so, and the
// server then runs them off its network threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/answer.h"
#include "server/token_bucket.h"

namespace solvane::server {

enum class LockState {
  Acquired,       // this caller holds the lock and must unlock it
  HeldElsewhere,  // another replica is fetching the page
  Local,          // the store keeps no shared locks (in-process coalescing is enough)
};

class Store {
 public:
  virtual ~Store() = default;

  virtual std::optional<Answer> cache_get(const std::string& key) = 0;
  virtual void cache_put(const std::string& key, const Answer& answer, std::chrono::milliseconds ttl) = 0;
  virtual RateDecision take_token(const std::string& client) = 0;
  virtual LockState try_lock(const std::string& key, std::chrono::milliseconds ttl) = 0;
  virtual void unlock(const std::string& key) = 0;

  // True when calls may wait on the network.
  virtual bool may_block() const noexcept = 0;
  // "memory" or "redis".
  virtual std::string_view backend() const noexcept = 0;
  // For a shared store: whether it is reachable now (a call may try to reconnect).
  virtual bool shared_state_up() = 0;
};

}  // namespace solvane::server
