#include "api/service_client.h"

#include <nlohmann/json.hpp>

#include "api/replies.h"
#include "config/config.h"

namespace solvane::api {
namespace {

// The largest reply body read; the service's replies are a few hundred bytes.
constexpr std::size_t kMaxReplyBodyBytes = std::size_t{1024} * 1024;

bool is_success(long status) { return status >= 200 && status <= 299; }

// The client's one-line description of a failed exchange.
std::string describe(const http::HttpError& error, const std::string& url) {
  const std::string_view kind = error.kind == http::HttpErrorKind::Builder ? "builder error" : "error sending request";
  std::string text(kind);
  text += " for url (";
  text += url;
  text += ')';
  return text;
}

}  // namespace

ServiceClient service_client() { return ServiceClient{std::string(config::kServiceUserAgent), config::kMaxRedirects}; }

std::string resolve_endpoint(std::string_view origin) {
  std::string url(origin);
  url += config::kServiceApiPath;
  url += config::kServiceResolvePath;
  return url;
}

async::Task<std::expected<std::string, ServiceError>> resolve_remote(std::string input, std::string service_origin,
                                                                     http::NetworkOptions options) {
  const std::string url = resolve_endpoint(service_origin);
  const ServiceClient client = service_client();

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.user_agent = client.user_agent;
  request.max_redirects = client.max_redirects;
  request.total_timeout = std::nullopt;
  request.max_body_bytes = kMaxReplyBodyBytes;
  request.headers.emplace_back("content-type", "application/json");
  nlohmann::json body = nlohmann::json::object();
  body["url"] = input;
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  auto response = co_await http::perform(std::move(request), options);
  if (!response) {
    const auto& error = response.error();
    const bool body_failed = error.kind == http::HttpErrorKind::Body || error.kind == http::HttpErrorKind::TooLarge;
    // The status decides the path: a rejection whose body could not be read is still a rejection.
    if (error.status && !is_success(*error.status) && body_failed) {
      co_return std::unexpected(ServiceError::rejected(static_cast<std::uint16_t>(*error.status), "UNKNOWN"));
    }
    if (error.kind == http::HttpErrorKind::TooLarge) {
      co_return std::unexpected(ServiceError::network("error reading response body: " + error.detail));
    }
    if (error.kind == http::HttpErrorKind::Body) {
      co_return std::unexpected(ServiceError::network("error decoding response body"));
    }
    co_return std::unexpected(ServiceError::network(describe(error, error.url.empty() ? url : error.url)));
  }
  if (is_success(response->status)) {
    if (auto id = read_resolve_response(response->body)) co_return std::move(*id);
    co_return std::unexpected(ServiceError::network("error decoding response body"));
  }
  std::string code = "UNKNOWN";
  if (auto parsed = read_error_body(response->body); parsed && parsed->error) code = std::move(*parsed->error);
  co_return std::unexpected(ServiceError::rejected(static_cast<std::uint16_t>(response->status), std::move(code)));
}

}  // namespace solvane::api
