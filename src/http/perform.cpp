#include <memory>
#include <utility>

#include "async/runtime.h"
#include "http/body_buffer.h"
#include "http/event_loop.h"
#include "http/http.h"
#include "http/transfer.h"

namespace solvane::http {

namespace {

// Suspends the awaiting coroutine while the event loop runs the transfer. When the
// frame holding this awaiter is destroyed before the transfer ends, the destructor
// abandons the transfer and has the event loop drop it.
class TransferAwaiter {
 public:
  explicit TransferAwaiter(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
  TransferAwaiter(const TransferAwaiter&) = delete;
  TransferAwaiter& operator=(const TransferAwaiter&) = delete;
  ~TransferAwaiter() {
    if (transfer_->abandon()) detail::EventLoop::instance().cancel(transfer_);
  }

  bool await_ready() const noexcept { return false; }

  bool await_suspend(std::coroutine_handle<> waiter) {
    async::Runtime* runtime = async::Runtime::current();
    transfer_->set_waiter(waiter, runtime != nullptr ? runtime->executor() : async::Runtime::shared().executor());
    // Once submitted, the coroutine may be resumed (and this awaiter destroyed) on
    // another thread at any moment: nothing here may be touched after a successful
    // submission.
    std::shared_ptr<detail::Transfer> transfer = transfer_;
    if (detail::EventLoop::instance().submit(std::move(transfer))) return true;
    transfer_->fail_unsubmitted(HttpErrorKind::Cancelled, "the HTTP event loop has shut down");
    return false;
  }

  std::expected<Response, HttpError> await_resume() { return transfer_->take_result(); }

 private:
  std::shared_ptr<detail::Transfer> transfer_;
};

}  // namespace

std::string_view kind_name(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::Builder: return "builder";
    case HttpErrorKind::Send: return "send";
    case HttpErrorKind::Timeout: return "timeout";
    case HttpErrorKind::TooManyRedirects: return "too many redirects";
    case HttpErrorKind::Redirect: return "redirect";
    case HttpErrorKind::Body: return "body";
    case HttpErrorKind::TooLarge: return "too large";
    case HttpErrorKind::Cancelled: return "cancelled";
  }
  return "unknown";
}

async::Task<std::expected<Response, HttpError>> perform(Request request, NetworkOptions options) {
  detail::EventLoop::instance();  // initialises curl before the first easy handle
  auto transfer = detail::Transfer::create(std::move(request), options);
  if (!transfer) co_return std::unexpected(std::move(transfer.error()));
  co_return co_await TransferAwaiter(std::move(*transfer));
}

void recycle_body(std::string body) noexcept { detail::BodyBuffer::recycle(std::move(body)); }

}  // namespace solvane::http
