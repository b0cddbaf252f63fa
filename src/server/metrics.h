// Counters of the service, rendered in Prometheus's text format.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace solvane::server {

class Metrics {
 public:
  // One answered request: its route ("/api/v1/resolve", "/healthz", ..., "other"),
  // status, error code (empty on success) and time taken.
  void request(std::string_view route, unsigned status, std::string_view code, std::chrono::duration<double> taken);
  void cache_hit() noexcept { cache_hits_.fetch_add(1, std::memory_order_relaxed); }
  void cache_miss() noexcept { cache_misses_.fetch_add(1, std::memory_order_relaxed); }
  void upstream_fetch(std::string_view outcome);
  void queue_length(long delta) noexcept { queue_length_.fetch_add(delta, std::memory_order_relaxed); }
  void in_flight(long delta) noexcept { in_flight_.fetch_add(delta, std::memory_order_relaxed); }
  void connections(long delta) noexcept { connections_.fetch_add(delta, std::memory_order_relaxed); }
  void redis_up(int state) noexcept { redis_up_.store(state, std::memory_order_relaxed); }

  std::string render() const;

 private:
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1.0,  2.5,   10.0};
  mutable std::mutex mutex_;
  std::map<std::tuple<std::string, unsigned, std::string>, unsigned long long> requests_;
  std::array<unsigned long long, kBuckets.size()> bucket_counts_{};
  unsigned long long latency_count_ = 0;
  double latency_sum_ = 0;
  std::map<std::string, unsigned long long> upstream_;
  std::atomic<unsigned long long> cache_hits_{0};
  std::atomic<unsigned long long> cache_misses_{0};
  std::atomic<long> queue_length_{0};
  std::atomic<long> in_flight_{0};
  std::atomic<long> connections_{0};
  std::atomic<int> redis_up_{-1};  // -1: no Redis configured
};

}  // namespace solvane::server
