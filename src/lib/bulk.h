// Bulk resolution: up to 50 inputs resolved one after another, each outcome kept.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"
#include "http/http.h"
#include "lib/command_error.h"

namespace solvane::lib {

struct BulkItem {
  std::string url;                        // the entry exactly as received
  std::optional<std::string> channel_id;  // set when the entry resolved
  std::optional<std::string> error;       // the error's display text when it failed
};

struct BulkResponse {
  std::vector<BulkItem> results;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
};

// The count checks alone: empty, or more than 50 entries.
std::optional<CommandError> check_bulk_count(std::size_t entries);

// Checks the count, then resolves every entry locally, strictly in order.
async::Task<std::expected<BulkResponse, CommandError>> resolve_local_bulk(std::vector<std::string> urls,
                                                                          http::NetworkOptions options);

// {"results":[{"url":..,"channel_id":..,"error":..},...],"succeeded":N,"failed":N}
std::string to_json(const BulkResponse& response);

}  // namespace solvane::lib
