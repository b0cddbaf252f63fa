#include "server/metrics.h"

#include <cstdio>

namespace solvane::server {

void Metrics::request(std::string_view route, unsigned status, std::string_view code,
                      std::chrono::duration<double> taken) {
  std::lock_guard lock(mutex_);
  ++requests_[{std::string(route), status, std::string(code)}];
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (taken.count() <= kBuckets[i]) ++bucket_counts_[i];
  }
  ++latency_count_;
  latency_sum_ += taken.count();
}

void Metrics::upstream_fetch(std::string_view outcome) {
  std::lock_guard lock(mutex_);
  ++upstream_[std::string(outcome)];
}

std::string Metrics::render() const {
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  auto number = [](double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return std::string(buffer);
  };
  std::lock_guard lock(mutex_);
  line("# HELP solvane_requests_total Requests answered, by route, status and error code.");
  line("# TYPE solvane_requests_total counter");
  for (const auto& [key, count] : requests_) {
    const auto& [route, status, code] = key;
    std::string text = "solvane_requests_total{route=\"" + route;
    text += "\",status=\"" + std::to_string(status);
    text += "\",code=\"" + code;
    text += "\"} " + std::to_string(count);
    line(text);
  }
  line("# HELP solvane_request_duration_seconds Time from a request's head to its reply.");
  line("# TYPE solvane_request_duration_seconds histogram");
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    line("solvane_request_duration_seconds_bucket{le=\"" + number(kBuckets[i]) + "\"} " +
         std::to_string(bucket_counts_[i]));
  }
  line("solvane_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(latency_count_));
  line("solvane_request_duration_seconds_sum " + number(latency_sum_));
  line("solvane_request_duration_seconds_count " + std::to_string(latency_count_));
  line("# HELP solvane_cache_hits_total Lookups answered from the cache.");
  line("# TYPE solvane_cache_hits_total counter");
  line("solvane_cache_hits_total " + std::to_string(cache_hits_.load()));
  line("# HELP solvane_cache_misses_total Lookups the cache could not answer.");
  line("# TYPE solvane_cache_misses_total counter");
  line("solvane_cache_misses_total " + std::to_string(cache_misses_.load()));
  line("# HELP solvane_upstream_fetches_total Page requests to the site, by outcome.");
  line("# TYPE solvane_upstream_fetches_total counter");
  for (const auto& [outcome, count] : upstream_) {
    line("solvane_upstream_fetches_total{outcome=\"" + outcome + "\"} " + std::to_string(count));
  }
  line("# HELP solvane_upstream_queue_length Page requests waiting for a free slot.");
  line("# TYPE solvane_upstream_queue_length gauge");
  line("solvane_upstream_queue_length " + std::to_string(queue_length_.load()));
  line("# HELP solvane_upstream_in_flight Page requests under way.");
  line("# TYPE solvane_upstream_in_flight gauge");
  line("solvane_upstream_in_flight " + std::to_string(in_flight_.load()));
  line("# HELP solvane_open_connections Client connections open.");
  line("# TYPE solvane_open_connections gauge");
  line("solvane_open_connections " + std::to_string(connections_.load()));
  if (redis_up_.load() >= 0) {
    line("# HELP solvane_redis_up Whether Redis answered at the last readiness check.");
    line("# TYPE solvane_redis_up gauge");
    line("solvane_redis_up " + std::to_string(redis_up_.load()));
  }
  return out;
}

}  // namespace solvane::server
