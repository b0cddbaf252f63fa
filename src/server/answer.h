// What a lookup ends in, and the form in which cacheable answers are stored.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/protocol.h"

namespace solvane::server {

using Answer = std::expected<std::string, ApiError>;

// How long answers are kept: found IDs and 404s only; nothing else is cached.
struct CacheTtls {
  std::chrono::milliseconds found = std::chrono::hours(24);
  std::chrono::milliseconds not_found = std::chrono::minutes(10);
};

// The time an answer may be cached for, or nullopt when it is not cached.
std::optional<std::chrono::milliseconds> cache_ttl(const Answer& answer, const CacheTtls& ttls);

// A cacheable answer as stored: "id:" + channel ID, or "404:" + detail.
std::string encode_answer(const Answer& answer);
// The answer a stored text stands for; nullopt for text of another form.
std::optional<Answer> decode_answer(std::string_view stored);

}  // namespace solvane::server
