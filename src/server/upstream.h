// One request for a page of the site, as the service makes it: the local resolver's
// request plus the site's consent cookie, judged into an answer or a retry.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "async/task.h"
#include "http/http.h"
#include "server/answer.h"

namespace solvane::server {

// Sent with every page request so that the site serves its pages, not its consent page.
inline constexpr std::string_view kConsentCookie = "SOCS=CAI";

enum class FetchOutcome { Found, NotFound, NoChannelId, Consent, Retryable, Failed, Timeout };

// "found", "not_found", "no_channel_id", "consent", "retryable", "failed", "timeout".
std::string_view outcome_name(FetchOutcome outcome) noexcept;

struct Attempt {
  FetchOutcome outcome;
  Answer answer;
};

// True when `url` is on the consent host of the main domain ("consent." + domain).
bool is_consent_url(std::string_view url);

// What one exchange for `page_url` means. 429 and 5xx are Retryable (answered as
// UPSTREAM_ERROR when no retry follows); a page from the consent host is Consent.
// A success page is read as the local resolver reads it.
Attempt judge_attempt(const std::expected<http::Response, http::HttpError>& exchange, std::string_view page_url);

// One GET of `page_url` with the consent cookie, limited to `timeout`.
async::Task<Attempt> fetch_attempt(std::string page_url, std::chrono::milliseconds timeout,
                                   http::NetworkOptions options);

}  // namespace solvane::server
