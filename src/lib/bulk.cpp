#include "lib/bulk.h"

#include "config/config.h"
#include "lib/json.h"
#include "local_resolver/fetch.h"

namespace solvane::lib {

std::optional<CommandError> check_bulk_count(std::size_t entries) {
  if (entries == 0) return to_command_error(BulkCountError::Empty, entries);
  if (entries > config::kBulkMax) return to_command_error(BulkCountError::TooMany, entries);
  return std::nullopt;
}

async::Task<std::expected<BulkResponse, CommandError>> resolve_local_bulk(std::vector<std::string> urls,
                                                                          http::NetworkOptions options) {
  if (auto error = check_bulk_count(urls.size())) co_return std::unexpected(std::move(*error));

  BulkResponse response;
  response.results.reserve(urls.size());
  for (std::string& url : urls) {
    // One entry at a time: the next starts only when this one has finished.
    auto outcome = co_await local_resolver::resolve_input(url, options);
    BulkItem item;
    item.url = std::move(url);
    if (outcome) {
      item.channel_id = std::move(*outcome);
      ++response.succeeded;
    } else {
      item.error = outcome.error().display();
      ++response.failed;
    }
    response.results.push_back(std::move(item));
  }
  co_return response;
}

std::string to_json(const BulkResponse& response) {
  Json results = Json::array();
  for (const BulkItem& item : response.results) {
    Json entry;
    entry["url"] = item.url;
    entry["channel_id"] = item.channel_id ? Json(*item.channel_id) : Json(nullptr);
    entry["error"] = item.error ? Json(*item.error) : Json(nullptr);
    results.push_back(std::move(entry));
  }
  Json object;
  object["results"] = std::move(results);
  object["succeeded"] = response.succeeded;
  object["failed"] = response.failed;
  return write_json(object);
}

}  // namespace solvane::lib
