#include "http/transfer.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace solvane::http::detail {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view text) noexcept {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// A header value must not end the header line early or smuggle another one in.
bool is_header_value(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpError builder_error(std::string detail, std::string url) {
  return HttpError{HttpErrorKind::Builder, std::move(detail), std::move(url), std::nullopt};
}

}  // namespace

HttpErrorKind error_kind(CURLcode code, bool redirect_seen, bool final_head_seen) noexcept {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      // The first URL was checked before the transfer started, so these come from a
      // redirect target or from a reply curl cannot read as HTTP; either way the
      // request went out, so they are never Builder errors.
      return redirect_seen ? HttpErrorKind::Redirect : HttpErrorKind::Send;
    default:
      return final_head_seen ? HttpErrorKind::Body : HttpErrorKind::Send;
  }
}

std::optional<HttpError> check_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return builder_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY), url);
  std::optional<HttpError> error;
  if (CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    error = builder_error(curl_url_strerror(rc), url);
  } else {
    char* scheme = nullptr;
    if (CURLUcode got = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0); got != CURLUE_OK) {
      error = builder_error(curl_url_strerror(got), url);
    } else if (!equals_ignoring_case(scheme, "https")) {
      error = builder_error(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), url);
    }
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return error;
}

std::expected<std::shared_ptr<Transfer>, HttpError> Transfer::create(Request request, const NetworkOptions& options) {
  if (std::optional<HttpError> bad_url = check_url(request.url)) return std::unexpected(std::move(*bad_url));
  if (!is_token(request.method)) return std::unexpected(builder_error("invalid HTTP method", request.url));

  std::shared_ptr<Transfer> transfer(new Transfer());
  Transfer& t = *transfer;
  t.url_ = request.url;

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_header_value(value)) {
      return std::unexpected(builder_error("invalid header " + name, request.url));
    }
    has_content_type = has_content_type || equals_ignoring_case(name, "content-type");
    // "Name;" is curl's form for a header sent with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(t.headers_, line.c_str());
    if (grown == nullptr) return std::unexpected(builder_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY), request.url));
    t.headers_ = grown;
  }
  // curl would add "Expect: 100-continue" to larger bodies and a form content type
  // to every body; an empty "Name:" entry removes a header curl adds on its own.
  std::vector<std::string> suppressed = {"Expect:"};
  if (request.body && !has_content_type) suppressed.emplace_back("Content-Type:");
  for (const std::string& line : suppressed) {
    curl_slist* grown = curl_slist_append(t.headers_, line.c_str());
    if (grown == nullptr) return std::unexpected(builder_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY), request.url));
    t.headers_ = grown;
  }
  for (const std::string& entry : options.connect_to) {
    curl_slist* grown = curl_slist_append(t.connect_to_, entry.c_str());
    if (grown == nullptr) return std::unexpected(builder_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY), request.url));
    t.connect_to_ = grown;
  }

  t.easy_ = curl_easy_init();
  if (t.easy_ == nullptr) return std::unexpected(builder_error("curl_easy_init failed", request.url));
  CURL* easy = t.easy_;
  t.follow_redirects_ = request.max_redirects > 0;

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, t.error_buffer_);
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // Nothing of one exchange is kept for another: no connection, TLS session or
  // name lookup is reused, and connections close when the exchange ends.
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty proxy disables proxies, including any named by the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_FOLLOWLOCATION, t.follow_redirects_ ? 1L : 0L);
  if (t.follow_redirects_) set(CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.total_timeout) {
    // curl reads 0 as "no limit"; a limit of zero or less means "already over".
    set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.total_timeout->count())));
  }
  if (!request.user_agent.empty()) set(CURLOPT_USERAGENT, request.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, t.headers_);
  if (t.connect_to_ != nullptr) set(CURLOPT_CONNECT_TO, t.connect_to_);
  if (options.ca_file) {
    set(CURLOPT_CAINFO, options.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  if (request.body) {
    t.request_body_ = std::move(*request.body);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body_.size()));
    set(CURLOPT_POSTFIELDS, t.request_body_.c_str());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  set(CURLOPT_WRITEFUNCTION, &Transfer::write_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &Transfer::write_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));

  if (rc != CURLE_OK) return std::unexpected(builder_error(curl_easy_strerror(rc), request.url));
  return transfer;
}

Transfer::~Transfer() {
  release_easy();
  curl_slist_free_all(headers_);
  curl_slist_free_all(connect_to_);
}

void Transfer::release_easy() noexcept {
  if (easy_ != nullptr) curl_easy_cleanup(std::exchange(easy_, nullptr));
}

void Transfer::set_waiter(std::coroutine_handle<> waiter, async::Executor executor) {
  std::lock_guard lock(mutex_);
  waiter_ = waiter;
  executor_ = std::move(executor);
}

bool Transfer::abandon() {
  std::lock_guard lock(mutex_);
  const Phase before = phase_;
  phase_ = Phase::Abandoned;
  waiter_ = {};
  return before == Phase::Pending;
}

bool Transfer::abandoned() {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Abandoned;
}

std::expected<Response, HttpError> Transfer::take_result() {
  std::lock_guard lock(mutex_);
  return std::move(*result_);
}

void Transfer::fail_unsubmitted(HttpErrorKind kind, std::string detail) {
  std::lock_guard lock(mutex_);
  result_ = std::unexpected(HttpError{kind, std::move(detail), url_, std::nullopt});
  phase_ = Phase::Resumed;
}

void Transfer::finish(CURLcode code) {
  std::expected<Response, HttpError> result;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  if (code == CURLE_OK) {
    result = Response{status, std::move(body_), effective != nullptr ? effective : url_};
  } else {
    std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code);
    result = std::unexpected(HttpError{error_kind(code, redirect_seen_, final_status_.has_value()), std::move(detail),
                                       effective != nullptr ? effective : url_, final_status_});
  }
  release_easy();
  deliver(std::move(result));
}

void Transfer::fail(HttpErrorKind kind, std::string detail) {
  release_easy();
  deliver(std::unexpected(HttpError{kind, std::move(detail), url_, final_status_}));
}

void Transfer::deliver(std::expected<Response, HttpError> result) {
  async::Executor executor;
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Pending) return;
    result_ = std::move(result);
    phase_ = Phase::Done;
    executor = executor_;
  }
  // A runtime that is shutting down drops the job; it destroys the waiting frame.
  executor.post([self = shared_from_this()] { self->resume(); });
}

void Transfer::resume() {
  std::coroutine_handle<> waiter;
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Done) return;
    phase_ = Phase::Resumed;
    waiter = waiter_;
  }
  waiter.resume();
}

void Transfer::on_header(std::string_view line) {
  if (starts_with_ignoring_case(line, "HTTP/")) {
    location_seen_ = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    location_seen_ = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return;  // an interim response; the real one follows
    if (follow_redirects_ && status >= 300 && status < 400 && location_seen_) {
      redirect_seen_ = true;  // curl follows it (or refuses the target)
      return;
    }
    final_status_ = status;
    reserve_body();
  }
}

void Transfer::reserve_body() {
  // Room for the announced body up front, so that a large page is not copied again
  // each time the buffer outgrows itself. The length is the server's word, so only
  // a bounded amount is taken on it; a longer body still grows the buffer as it comes.
  constexpr curl_off_t kMaxReserve = 32 * 1024 * 1024;
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
  try {
    body_.reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
  } catch (const std::bad_alloc&) {
    // Not fatal: the body is appended as it arrives.
  }
}

size_t Transfer::write_body(char* data, size_t size, size_t count, void* self) {
  const size_t bytes = size * count;
  try {
    static_cast<Transfer*>(self)->body_.append(data, bytes);
  } catch (const std::bad_alloc&) {
    return 0;  // curl ends the transfer with a write error
  }
  return bytes;
}

size_t Transfer::write_header(char* data, size_t size, size_t count, void* self) {
  const size_t bytes = size * count;
  static_cast<Transfer*>(self)->on_header(std::string_view(data, bytes));
  return bytes;
}

}  // namespace solvane::http::detail
