#include "server/upstream.h"

#include "config/config.h"
#include "local_resolver/extract.h"
#include "local_resolver/http_status.h"
#include "url/url.h"

namespace solvane::server {

std::string_view outcome_name(FetchOutcome outcome) noexcept {
  switch (outcome) {
    case FetchOutcome::Found: return "found";
    case FetchOutcome::NotFound: return "not_found";
    case FetchOutcome::NoChannelId: return "no_channel_id";
    case FetchOutcome::Consent: return "consent";
    case FetchOutcome::Retryable: return "retryable";
    case FetchOutcome::Failed: return "failed";
    case FetchOutcome::Timeout: return "timeout";
  }
  return "failed";
}

bool is_consent_url(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return false;
  const std::string expected = "consent." + std::string(config::kMainDomain);
  return parsed->host_text() == expected;
}

namespace {

Attempt failure(FetchOutcome outcome, ApiCode code, std::string detail) {
  return {outcome, std::unexpected(ApiError{code, std::move(detail)})};
}

Attempt judge_status(long status, std::string_view page_url) {
  std::string detail = local_resolver::status_failure_detail(page_url, static_cast<int>(status));
  if (status == 404) return failure(FetchOutcome::NotFound, ApiCode::NotFound, std::move(detail));
  if (status == 429 || (status >= 500 && status <= 599)) {
    return failure(FetchOutcome::Retryable, ApiCode::UpstreamError, std::move(detail));
  }
  return failure(FetchOutcome::Failed, ApiCode::UpstreamError, std::move(detail));
}

constexpr std::string_view kConsentDetail = "the site answered with its consent page for ";

}  // namespace

Attempt judge_attempt(const std::expected<http::Response, http::HttpError>& exchange, std::string_view page_url) {
  if (!exchange) {
    const http::HttpError& error = exchange.error();
    if (is_consent_url(error.url)) {
      return failure(FetchOutcome::Consent, ApiCode::ConsentRequired,
                     std::string(kConsentDetail) + std::string(page_url));
    }
    if (error.status && (*error.status < 200 || *error.status > 299)) return judge_status(*error.status, page_url);
    std::string detail = std::string(http::kind_name(error.kind)) + " error for " + std::string(page_url);
    if (!error.detail.empty()) detail += ": " + error.detail;
    if (error.kind == http::HttpErrorKind::Timeout) {
      return failure(FetchOutcome::Timeout, ApiCode::UpstreamTimeout, std::move(detail));
    }
    return failure(FetchOutcome::Failed, ApiCode::UpstreamError, std::move(detail));
  }
  if (is_consent_url(exchange->url)) {
    return failure(FetchOutcome::Consent, ApiCode::ConsentRequired,
                   std::string(kConsentDetail) + std::string(page_url));
  }
  if (exchange->status < 200 || exchange->status > 299) return judge_status(exchange->status, page_url);
  if (auto id = local_resolver::extract_channel_id(exchange->body)) return {FetchOutcome::Found, std::move(*id)};
  return failure(FetchOutcome::NoChannelId, ApiCode::NoChannelId,
                 "no canonical channel link or channelId JSON in " + std::string(page_url));
}

async::Task<Attempt> fetch_attempt(std::string page_url, std::chrono::milliseconds timeout,
                                   http::NetworkOptions options) {
  http::Request request;
  request.method = "GET";
  request.url = page_url;
  request.user_agent = std::string(config::kPageUserAgent);
  request.headers.emplace_back("Cookie", std::string(kConsentCookie));
  request.total_timeout = timeout;
  request.max_redirects = config::kMaxRedirects;
  auto exchange = co_await http::perform(std::move(request), std::move(options));
  co_return judge_attempt(exchange, page_url);
}

}  // namespace solvane::server
