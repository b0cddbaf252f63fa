#include "http/transfer.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.h"

namespace solvane::http::detail {

namespace {

using text::ascii_iequals;

// `text` starts with `lower` (given in lower case), ignoring ASCII case.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower) noexcept {
  return text.size() >= lower.size() && ascii_iequals(text.substr(0, lower.size()), lower);
}

bool is_ascii_alnum(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view text) noexcept {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

// A header value must not end the header line early or smuggle another one in.
bool is_header_value(std::string_view text) noexcept {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpError builder_error(std::string detail, std::string url) {
  return HttpError{HttpErrorKind::Builder, std::move(detail), std::move(url), std::nullopt};
}

HttpError out_of_memory(std::string url) {
  return builder_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY), std::move(url));
}

// Appends one line to a curl list; false when memory ran out (the list is kept).
bool append_line(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());  // curl_slist_append gave back the same list, grown
  list.reset(grown);
  return true;
}

// Whether libcurl was built with a default CA bundle file (with none, the system
// store may be a directory alone, which is then kept).
bool has_default_ca_bundle(CURL* easy) {
  char* bundle = nullptr;
  return curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr && bundle[0] != '\0';
}

}  // namespace

HttpErrorKind error_kind(CURLcode code, bool redirect_seen, bool final_head_seen) noexcept {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::Timeout;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorKind::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      // The first URL was checked before the transfer started, so these come from a
      // redirect target or from a reply curl cannot read as HTTP; either way the
      // request went out, so they are never Builder errors.
      return redirect_seen ? HttpErrorKind::Redirect : HttpErrorKind::Send;
    default: return final_head_seen ? HttpErrorKind::Body : HttpErrorKind::Send;
  }
}

bool is_redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<HttpError> check_url(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed) return out_of_memory(url);
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return builder_error(curl_url_strerror(rc), url);
  }
  char* scheme = nullptr;
  if (CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0); rc != CURLUE_OK) {
    return builder_error(curl_url_strerror(rc), url);
  }
  const bool https = ascii_iequals(scheme, "https");
  curl_free(scheme);
  if (!https) return builder_error(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), url);
  return std::nullopt;
}

std::expected<std::shared_ptr<Transfer>, HttpError> Transfer::create(Request request, const NetworkOptions& options) {
  if (std::optional<HttpError> bad_url = check_url(request.url)) return std::unexpected(std::move(*bad_url));
  if (!is_token(request.method)) return std::unexpected(builder_error("invalid HTTP method", request.url));

  std::shared_ptr<Transfer> transfer(new Transfer());
  transfer->url_ = request.url;
  transfer->place_ = options.place;
  if (std::optional<HttpError> error = transfer->build_header_lists(request, options)) {
    return std::unexpected(std::move(*error));
  }
  transfer->easy_.reset(curl_easy_init());
  if (!transfer->easy_) return std::unexpected(builder_error("curl_easy_init failed", request.url));
  if (CURLcode rc = transfer->configure(request, options); rc != CURLE_OK) {
    return std::unexpected(builder_error(curl_easy_strerror(rc), request.url));
  }
  return transfer;
}

std::optional<HttpError> Transfer::build_header_lists(const Request& request, const NetworkOptions& options) {
  bool has_content_type = false;
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_header_value(value)) return builder_error("invalid header " + name, request.url);
    has_content_type = has_content_type || ascii_iequals(name, "content-type");
    // "Name;" is curl's form for a header sent with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    lines.push_back(std::move(line));
  }
  // curl would add "Expect: 100-continue" to larger bodies and a form content type
  // to every body; an empty "Name:" entry removes a header curl adds on its own.
  lines.emplace_back("Expect:");
  if (request.body && !has_content_type) lines.emplace_back("Content-Type:");
  for (const std::string& line : lines) {
    if (!append_line(headers_, line)) return out_of_memory(request.url);
  }
  for (const std::string& entry : options.connect_to) {
    if (!append_line(connect_to_, entry)) return out_of_memory(request.url);
  }
  return std::nullopt;
}

CURLcode Transfer::configure(Request& request, const NetworkOptions& options) {
  CURL* easy = easy_.get();
  follow_redirects_ = request.max_redirects > 0;
  max_body_bytes_ = request.max_body_bytes;
  if (max_body_bytes_) body_.set_limit(*max_body_bytes_);

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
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
  set(CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L);
  if (follow_redirects_) set(CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.total_timeout) {
    // curl reads 0 as "no limit"; a limit of zero or less means "already over".
    set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.total_timeout->count())));
  }
  if (!request.user_agent.empty()) set(CURLOPT_USERAGENT, request.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers_.get());
  if (connect_to_) set(CURLOPT_CONNECT_TO, connect_to_.get());
  // Trust: one CA bundle file and no CA directory. curl keeps the store it parsed
  // from a lone file on the multi handle for later connections; with a directory as
  // well it parses the whole file again for each one. The system store is libcurl's
  // default bundle (Debian's libcurl also names /etc/ssl/certs, whose entries
  // update-ca-certificates makes from the same certificates as the bundle): parsing
  // it cost about 33 ms of CPU per connection.
  if (options.ca_file) {
    set(CURLOPT_CAINFO, options.ca_file->c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  } else if (has_default_ca_bundle(easy)) {
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  if (request.body) {
    request_body_ = std::move(*request.body);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
    set(CURLOPT_POSTFIELDS, request_body_.c_str());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  set(CURLOPT_WRITEFUNCTION, &Transfer::write_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_HEADERFUNCTION, &Transfer::write_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  return rc;
}

void Transfer::release_easy() noexcept { easy_.reset(); }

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

std::string Transfer::too_large_detail() const {
  const std::size_t limit = max_body_bytes_.value_or(0);
  std::string text = "the response body is larger than the limit of " + std::to_string(limit) + " bytes";
  constexpr std::size_t mib = std::size_t{1024} * 1024;
  if (limit >= mib && limit % mib == 0) text += " (" + std::to_string(limit / mib) + " MiB)";
  return text;
}

void Transfer::finish(CURLcode code) {
  std::expected<Response, HttpError> result;
  long status = 0;
  curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(easy(), CURLINFO_EFFECTIVE_URL, &effective);
  try {
    const std::string where = effective != nullptr ? effective : url_;
    if (code == CURLE_OK) {
      result = Response{status, body_.take(), where};
    } else if (unfollowed_location_) {
      // Stopped on purpose at the head of a final 3xx that curl would have followed.
      result = Response{*final_status_, std::string(), where};
    } else if (too_large_) {
      result = std::unexpected(HttpError{HttpErrorKind::TooLarge, too_large_detail(), where, final_status_});
    } else if (out_of_memory_) {
      result =
          std::unexpected(HttpError{HttpErrorKind::Body, "out of memory while reading the body", where, final_status_});
    } else {
      std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code);
      result = std::unexpected(HttpError{error_kind(code, redirect_seen_, final_status_.has_value()), std::move(detail),
                                         where, final_status_});
    }
  } catch (const std::bad_alloc&) {
    // The body (or a text) could not be made: the exchange fails without a detail.
    body_.clear();
    result = std::unexpected(HttpError{HttpErrorKind::Body, {}, {}, final_status_});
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

bool Transfer::on_header(std::string_view line) {
  if (starts_with_ignoring_case(line, "http/")) {
    location_seen_ = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    location_seen_ = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;  // an interim response; the real one follows
    if (follow_redirects_ && status >= 300 && status < 400 && location_seen_) {
      if (is_redirect_status(status)) {
        redirect_seen_ = true;  // curl follows it (or refuses the target)
        return true;
      }
      // curl would follow this one too (300, 304, ...): it is final, so stop here.
      final_status_ = status;
      unfollowed_location_ = true;
      return false;
    }
    final_status_ = status;
    return on_final_head();
  }
  return true;
}

bool Transfer::on_final_head() {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return true;
  if (max_body_bytes_ && static_cast<std::uint64_t>(length) > *max_body_bytes_) {
    too_large_ = true;  // announced too long: not a byte of it is read
    return false;
  }
  try {
    // Room for the announced body, so that it is neither copied nor grown.
    body_.expect(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
  return true;
}

bool Transfer::on_body(const char* data, std::size_t size) {
  if (max_body_bytes_ && size > *max_body_bytes_ - body_.size()) {
    too_large_ = true;
    return false;
  }
  try {
    body_.append(data, size);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
  return true;
}

size_t Transfer::write_body(char* data, size_t size, size_t count, void* self) {
  const size_t bytes = size * count;
  // Anything but `bytes` makes curl end the transfer with a write error.
  return static_cast<Transfer*>(self)->on_body(data, bytes) ? bytes : 0;
}

size_t Transfer::write_header(char* data, size_t size, size_t count, void* self) {
  const size_t bytes = size * count;
  return static_cast<Transfer*>(self)->on_header(std::string_view(data, bytes)) ? bytes : 0;
}

}  // namespace solvane::http::detail
