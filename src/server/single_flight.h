// Coalesces concurrent work for one key: the first caller runs it, later callers
// for the same key wait for that run's result instead of starting their own.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace solvane::server {

template <class T>
class SingleFlight {
 public:
  using Waiter = std::move_only_function<void(T)>;

  // True when the caller leads (runs the work and must call finish); otherwise the
  // waiter is kept and called with the leader's result.
  bool join(const std::string& key, Waiter& waiter) {
    std::lock_guard lock(mutex_);
    auto [entry, inserted] = flights_.try_emplace(key);
    if (inserted) return true;
    entry->second.push_back(std::move(waiter));
    return false;
  }

  // Ends the flight for `key`: every waiter gets a copy of the result.
  void finish(const std::string& key, const T& result) {
    std::vector<Waiter> waiters;
    {
      std::lock_guard lock(mutex_);
      auto entry = flights_.find(key);
      if (entry == flights_.end()) return;
      waiters = std::move(entry->second);
      flights_.erase(entry);
    }
    for (auto& waiter : waiters) waiter(result);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Waiter>> flights_;
};

}  // namespace solvane::server
