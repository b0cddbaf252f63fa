// One exchange: its curl easy handle, the buffers curl writes into, and the state
// shared between the awaiting coroutine and the event-loop thread.
//
// Who touches what:
// - The easy handle, the response buffers and the header bookkeeping belong to the
//   event-loop thread from submission until finish() or drop(); the awaiting side
//   never reads them.
// - The phase, the waiter, its executor and the result are guarded by the mutex.
//   The event loop hands the result over by posting a resumption to the waiter's
//   executor; the coroutine is never resumed on the event-loop thread.
#pragma once

#include <curl/curl.h>

#include <coroutine>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.h"
#include "http/body_buffer.h"
#include "http/http.h"

namespace solvane::http::detail {

// The kind of a failed transfer, from curl's code and what was seen of the responses.
HttpErrorKind error_kind(CURLcode code, bool redirect_seen, bool final_head_seen) noexcept;

// A URL is accepted when curl can parse it and its scheme is https.
std::optional<HttpError> check_url(const std::string& url);

// The statuses curl follows to a Location: 301, 302, 303, 307 and 308. Any other
// status, 300 and 304 included, is a final response even when it names a Location.
bool is_redirect_status(long status) noexcept;

// curl's handles, freed by their own functions.
struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Builds the easy handle; fails with a Builder error when the request is unusable.
  static std::expected<std::shared_ptr<Transfer>, HttpError> create(Request request, const NetworkOptions& options);

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() = default;

  // --- awaiting side ---
  // Records who to resume; called once, before submission.
  void set_waiter(std::coroutine_handle<> waiter, async::Executor executor);
  // Gives up the exchange. True when it was still under way (the event loop must
  // then drop it); after this no result is handed over and nothing is resumed.
  bool abandon();
  // The result, once the awaiting coroutine has been resumed.
  std::expected<Response, HttpError> take_result();
  // Sets the result without any transfer; the waiter is not resumed by this.
  void fail_unsubmitted(HttpErrorKind kind, std::string detail);

  // --- event-loop side ---
  CURL* easy() const noexcept { return easy_.get(); }
  // Its place in a sequence, when it has one.
  const std::optional<SequencePlace>& place() const noexcept { return place_; }
  bool abandoned();
  // The transfer ended with `code`; its easy handle is already out of the multi handle.
  void finish(CURLcode code);
  // The transfer could not be run to its end (the event loop refused or dropped it).
  void fail(HttpErrorKind kind, std::string detail);

 private:
  enum class Phase { Pending, Done, Resumed, Abandoned };

  Transfer() = default;
  // The parts of create(): request headers, then the easy handle and its options.
  std::optional<HttpError> build_header_lists(const Request& request, const NetworkOptions& options);
  CURLcode configure(Request& request, const NetworkOptions& options);

  void release_easy() noexcept;
  void deliver(std::expected<Response, HttpError> result);
  void resume();
  // False ends the transfer (curl then reports a write error).
  bool on_header(std::string_view line);
  bool on_final_head();
  bool on_body(const char* data, std::size_t size);
  std::string too_large_detail() const;

  static size_t write_body(char* data, size_t size, size_t count, void* self);
  static size_t write_header(char* data, size_t size, size_t count, void* self);

  // Fixed at creation.
  EasyHandle easy_;
  Slist headers_;
  Slist connect_to_;
  std::string url_;
  std::string request_body_;
  bool follow_redirects_ = false;
  std::optional<std::size_t> max_body_bytes_;
  std::optional<SequencePlace> place_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // Event-loop thread only while the transfer runs.
  BodyBuffer body_;
  bool location_seen_ = false;
  bool redirect_seen_ = false;
  std::optional<long> final_status_;
  // Why the transfer was stopped from a callback, when it was.
  bool too_large_ = false;            // the body outgrew max_body_bytes_
  bool unfollowed_location_ = false;  // a final 3xx with a Location curl would follow
  bool out_of_memory_ = false;

  std::mutex mutex_;
  Phase phase_ = Phase::Pending;
  std::coroutine_handle<> waiter_;
  async::Executor executor_;
  std::optional<std::expected<Response, HttpError>> result_;
};

}  // namespace solvane::http::detail
