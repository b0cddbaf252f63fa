// The service's wire protocol: reading a resolve request body and writing replies.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace solvane::server {

enum class ApiCode {
  BadInput,
  BadRequest,
  NotFound,
  NoChannelId,
  ConsentRequired,
  UpstreamError,
  UpstreamTimeout,
  RateLimited,
  PayloadTooLarge,
  UnsupportedMediaType,
  MethodNotAllowed,
  NoRoute,
};

struct ApiError {
  ApiCode code;
  std::string detail;
};

// "BAD_INPUT", "BAD_REQUEST", ... as sent in the "error" member.
std::string_view code_name(ApiCode code) noexcept;
// The HTTP status each code is answered with.
unsigned status_of(ApiCode code) noexcept;

// {"error":CODE,"detail":TEXT}, compact.
std::string error_body(const ApiError& error);
// {"channel_id":ID}, compact.
std::string success_body(std::string_view channel_id);

// Largest resolve request body accepted.
inline constexpr std::size_t kMaxRequestBody = std::size_t{8} * 1024;
// Deepest nesting of arrays and objects a request body may hold.
inline constexpr std::size_t kMaxJsonDepth = 32;

// The "url" text of a resolve request body: one JSON object (nothing but white space
// around it) whose "url" member is text; other members are ignored, but no member
// may be given twice. Fails with BadRequest.
std::expected<std::string, ApiError> read_resolve_request(std::string_view body);

// True for "application/json", in any letter case, with or without parameters.
bool is_json_media_type(std::string_view content_type) noexcept;

}  // namespace solvane::server
