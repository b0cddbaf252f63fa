// A bounded map with expiry: at most `capacity` entries; when full, the entry used
// least recently goes. Not thread-safe; the owner locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace solvane::server {

template <class Value>
class LruCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The live value for `key` (made most recent), or nullopt; an expired entry is removed.
  std::optional<Value> get(const std::string& key, Clock::time_point now) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    auto entry = found->second;
    if (entry->expires <= now) {
      index_.erase(found);
      order_.erase(entry);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, entry);
    return entry->value;
  }

  void put(const std::string& key, Value value, Clock::time_point expires) {
    if (auto found = index_.find(key); found != index_.end()) {
      found->second->value = std::move(value);
      found->second->expires = expires;
      order_.splice(order_.begin(), order_, found->second);
      return;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().key);
      order_.pop_back();
    }
    order_.push_front(Entry{key, std::move(value), expires});
    index_.emplace(key, order_.begin());
  }

  void erase(const std::string& key) {
    if (auto found = index_.find(key); found != index_.end()) {
      order_.erase(found->second);
      index_.erase(found);
    }
  }

  std::size_t size() const noexcept { return index_.size(); }

 private:
  struct Entry {
    std::string key;
    Value value;
    Clock::time_point expires;
  };
  std::size_t capacity_;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace solvane::server
