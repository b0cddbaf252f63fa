// Bounds the service's own requests to the site: at most `concurrency` in flight;
// the rest wait, first come first served, in a queue of at most `queue_limit`.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace solvane::server {

class Limiter {
 public:
  Limiter(std::size_t concurrency, std::size_t queue_limit)
      : concurrency_(concurrency == 0 ? 1 : concurrency), queue_limit_(queue_limit) {}

  enum class Entry { Now, Queued, Refused };

  // Takes a slot: Now (run at once; `grant` is not called), Queued (`grant` is called
  // once a slot is handed over) or Refused (the queue is full; `grant` is dropped).
  Entry acquire(std::move_only_function<void()>& grant) {
    std::lock_guard lock(mutex_);
    if (in_flight_ < concurrency_) {
      ++in_flight_;
      return Entry::Now;
    }
    if (waiting_.size() >= queue_limit_) return Entry::Refused;
    waiting_.push_back(std::move(grant));
    return Entry::Queued;
  }

  // Gives a slot back; the first waiter, if any, takes it over.
  void release() {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        --in_flight_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next();
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  std::size_t concurrency_;
  std::size_t queue_limit_;
  mutable std::mutex mutex_;
  std::size_t in_flight_ = 0;
  std::deque<std::move_only_function<void()>> waiting_;
};

}  // namespace solvane::server
