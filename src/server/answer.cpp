#include "server/answer.h"

namespace solvane::server {

std::optional<std::chrono::milliseconds> cache_ttl(const Answer& answer, const CacheTtls& ttls) {
  if (answer) return ttls.found;
  if (answer.error().code == ApiCode::NotFound) return ttls.not_found;
  return std::nullopt;
}

std::string encode_answer(const Answer& answer) {
  if (answer) return "id:" + *answer;
  return "404:" + answer.error().detail;
}

std::optional<Answer> decode_answer(std::string_view stored) {
  if (stored.starts_with("id:")) return Answer(std::string(stored.substr(3)));
  if (stored.starts_with("404:")) {
    return Answer(std::unexpected(ApiError{ApiCode::NotFound, std::string(stored.substr(4))}));
  }
  return std::nullopt;
}

}  // namespace solvane::server
