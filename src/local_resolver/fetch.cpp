#include "local_resolver/fetch.h"

#include "async/offload.h"
#include "config/config.h"
#include "local_resolver/extract.h"
#include "local_resolver/http_status.h"
#include "text/utf8.h"
#include "url/url.h"

namespace solvane::local_resolver {
namespace {

// The largest page body read. Real pages are under 3 MB; a longer body (or one
// announced longer) fails the fetch without being read further.
constexpr std::size_t kMaxPageBodyBytes = std::size_t{32} * 1024 * 1024;

std::string_view failure_kind_text(http::HttpErrorKind kind) {
  switch (kind) {
    case http::HttpErrorKind::Builder: return "builder error";
    case http::HttpErrorKind::Send: return "error sending request";
    case http::HttpErrorKind::Timeout: return "operation timed out";
    case http::HttpErrorKind::TooManyRedirects: return "too many redirects";
    case http::HttpErrorKind::Redirect: return "error following redirect";
    case http::HttpErrorKind::Body:
    case http::HttpErrorKind::TooLarge: return "error reading response body";
    case http::HttpErrorKind::Cancelled: return "request cancelled";
  }
  return "request failed";
}

// "KIND for url (URL): CLIENT DETAIL"
std::string describe(const http::HttpError& error) {
  std::string text(failure_kind_text(error.kind));
  if (!error.url.empty()) {
    text += " for url (";
    text += error.url;
    text += ')';
  }
  if (!error.detail.empty()) {
    text += ": ";
    text += error.detail;
  }
  return text;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string page_url(const ResolveTarget& target) {
  std::string url(config::kMainWebOrigin);
  switch (target.kind) {
    case ResolveTargetKind::DirectId: return {};
    case ResolveTargetKind::Handle: url += "/@"; break;
    case ResolveTargetKind::User: url += "/user/"; break;
    case ResolveTargetKind::Custom: url += "/c/"; break;
    case ResolveTargetKind::Video:
      if (auto id = embed_video_id(target.value)) return watch_page_url(*id);
      [[fallthrough]];
    case ResolveTargetKind::Playlist: {
      // The URL as classification parsed it, in its serialized form: the text as
      // typed may hold spaces, backslashes, missing slashes or non-ASCII characters
      // that the standard's parser accepts but that cannot go into a request as is.
      const auto parsed = url::parse(target.value);
      return parsed ? parsed->href() : target.value;
    }
  }
  // Handles and names hold only ASCII letters, digits, "-", "_" and ".": no escaping needed.
  url += target.value;
  return url;
}

namespace {

// The page's body as received, or the failure in the resolver's terms.
async::Task<ResolveResult> fetch_body(std::string page_url, http::NetworkOptions options) {
  http::Request request;
  request.method = "GET";
  request.url = page_url;
  request.user_agent = std::string(config::kPageUserAgent);
  request.total_timeout = options.page_timeout;
  request.max_redirects = config::kMaxRedirects;
  request.max_body_bytes = kMaxPageBodyBytes;

  auto response = co_await http::perform(std::move(request), options);
  if (!response) {
    // A final status that is not a success decides even when the body failed later.
    if (response.error().status && !is_success(*response.error().status)) {
      co_return std::unexpected(
          ResolverError::network(status_failure_detail(page_url, static_cast<int>(*response.error().status))));
    }
    co_return std::unexpected(ResolverError::network(describe(response.error())));
  }
  if (!is_success(response->status)) {
    co_return std::unexpected(
        ResolverError::network(status_failure_detail(page_url, static_cast<int>(response->status))));
  }
  co_return std::move(response->body);
}

// A page read without a parse: the answer, or the page itself when it needs the parse.
struct PageReading {
  std::optional<ChannelIdResult> id;
  std::string page;
};

}  // namespace

async::Runtime& parse_pool() {
  static async::Runtime pool(2);
  return pool;
}

async::Task<ResolveResult> fetch_page(std::string page_url, http::NetworkOptions options) {
  auto body = co_await fetch_body(page_url, std::move(options));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return text::decode_utf8_lossy(std::move(*body));
}

async::Task<ResolveResult> fetch_channel_id(std::string page_url, http::NetworkOptions options) {
  // Extraction reads raw bytes exactly as it reads their decoded text (see
  // read_channel_id), so the page is not decoded first.
  auto body = co_await fetch_body(page_url, std::move(options));
  if (!body) co_return std::unexpected(std::move(body.error()));
  // Reading a page is CPU work, done off the shared runtime so that its workers keep
  // serving other commands. Most of it is linear in the page and decides real pages
  // in about a millisecond; it runs on the compute pool. The full parse that a few
  // pages need may take seconds on a hostile page within the parser's budget; it runs
  // on a pool of its own, so that a page read without it never waits behind one.
  // Once read, the page's memory is handed back for the next page's body.
  // (The functions are made before the co_await: GCC 12 destroys a local moved into a
  // lambda capture inside a co_await expression a second time.)
  auto read = [page = std::move(*body)]() mutable {
    PageReading reading{read_channel_id_without_parse(page), {}};
    if (reading.id) {
      http::recycle_body(std::move(page));
    } else {
      reading.page = std::move(page);  // for the parse
    }
    return reading;
  };
  PageReading reading = co_await async::offload(std::move(read));
  ChannelIdResult id;
  if (reading.id) {
    id = std::move(*reading.id);
  } else {
    auto parse = [page = std::move(reading.page)]() mutable {
      ChannelIdResult parsed = read_channel_id_by_parse(page);
      http::recycle_body(std::move(page));
      return parsed;
    };
    id = co_await async::offload(parse_pool(), std::move(parse));
  }
  if (!id) co_return std::unexpected(std::move(id.error()));
  if (*id) co_return std::move(**id);
  co_return std::unexpected(ResolverError::parse("no canonical channel link or channelId JSON in " + page_url));
}

async::Task<ResolveResult> resolve_input(std::string input, http::NetworkOptions options) {
  auto target = classify_input(input);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->kind == ResolveTargetKind::DirectId) co_return std::move(target->value);
  co_return co_await fetch_channel_id(page_url(*target), std::move(options));
}

}  // namespace solvane::local_resolver
