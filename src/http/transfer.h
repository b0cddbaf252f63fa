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
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.h"
#include "http/http.h"

namespace solvane::http::detail {

// The kind of a failed transfer, from curl's code and what was seen of the responses.
HttpErrorKind error_kind(CURLcode code, bool redirect_seen, bool final_head_seen) noexcept;

// A URL is accepted when curl can parse it and its scheme is https.
std::optional<HttpError> check_url(const std::string& url);

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Builds the easy handle; fails with a Builder error when the request is unusable.
  static std::expected<std::shared_ptr<Transfer>, HttpError> create(Request request, const NetworkOptions& options);

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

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
  CURL* easy() const noexcept { return easy_; }
  bool abandoned();
  // The transfer ended with `code`; its easy handle is already out of the multi handle.
  void finish(CURLcode code);
  // The transfer could not be run to its end (the event loop refused or dropped it).
  void fail(HttpErrorKind kind, std::string detail);

 private:
  enum class Phase { Pending, Done, Resumed, Abandoned };

  Transfer() = default;
  void release_easy() noexcept;
  void deliver(std::expected<Response, HttpError> result);
  void resume();
  void on_header(std::string_view line);
  void reserve_body();

  static size_t write_body(char* data, size_t size, size_t count, void* self);
  static size_t write_header(char* data, size_t size, size_t count, void* self);

  // Fixed at creation.
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::string url_;
  std::string request_body_;
  bool follow_redirects_ = false;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // Event-loop thread only while the transfer runs.
  std::string body_;
  bool location_seen_ = false;
  bool redirect_seen_ = false;
  std::optional<long> final_status_;

  std::mutex mutex_;
  Phase phase_ = Phase::Pending;
  std::coroutine_handle<> waiter_;
  async::Executor executor_;
  std::optional<std::expected<Response, HttpError>> result_;
};

}  // namespace solvane::http::detail
