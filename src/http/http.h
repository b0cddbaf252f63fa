// Asynchronous HTTPS requests on libcurl. One event-loop thread drives every
// transfer; awaiting coroutines are resumed on the async runtime, never on the
// event-loop thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/runtime.h"
#include "async/task.h"

namespace solvane::http {

namespace detail {
class EventLoop;
}  // namespace detail

class Sequence;

// A transfer's place in a Sequence (see below).
struct SequencePlace {
  std::shared_ptr<Sequence> sequence;
  std::size_t index = 0;
};

// Transfers one after another. A transfer given a place in a sequence waits until
// every earlier place has ended, then the event loop starts it at once, in its own
// turn: a caller can submit the next request while the current one downloads, and
// the next download starts the moment the current one ends, without waiting for any
// other thread. Places are numbered in the order they are taken. A place ends when its
// transfer ends (whatever the outcome) or is dropped, or when it is passed over with
// pass(); a caller that takes a place must do one or the other, since later places wait
// for it (passing a place whose transfer has already ended does nothing). A transfer's
// time limit counts from its start, not from its submission.
class Sequence : public std::enable_shared_from_this<Sequence> {
 public:
  static std::shared_ptr<Sequence> create() { return std::shared_ptr<Sequence>(new Sequence()); }
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;
  ~Sequence() = default;

  // The next place. Thread-safe.
  SequencePlace take_place();
  // Ends the place when no transfer was submitted for it; a place whose transfer is
  // still waiting or running is left to it. Thread-safe.
  void pass(std::size_t index);

 private:
  friend class detail::EventLoop;
  Sequence() = default;

  std::atomic<std::size_t> taken_{0};
  // Event-loop thread only: the first place that has not ended, whether its transfer
  // is running, and later places already passed over.
  std::size_t next_ = 0;
  bool running_ = false;
  std::set<std::size_t> passed_;
};

// Network settings passed down explicitly by the caller. The core never reads them
// from the environment.
struct NetworkOptions {
  // curl's CONNECT_TO form: "HOST:PORT:CONNECT-HOST:CONNECT-PORT".
  std::vector<std::string> connect_to;
  // A CA bundle to trust in place of the system's store.
  std::optional<std::string> ca_file;
  // Total limit of a page fetch (name lookup to the last body byte, redirects included).
  std::chrono::milliseconds page_timeout{10'000};
  // When set, the request's transfer runs in its place of a sequence.
  std::optional<SequencePlace> place;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // added to curl's own
  std::optional<std::string> body;                           // sent when set
  std::string user_agent;
  // Total limit of the whole exchange; nullopt means none.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Redirects followed (each target must be https); 0 follows none, and a 3xx
  // response is then returned like any other. Only 301, 302, 303, 307 and 308 are
  // redirects: another 3xx is returned as the final response even when it names a
  // Location, but without its body (curl cannot be kept from following it once its
  // head is read, so the exchange stops there).
  long max_redirects = 0;
  // The largest body accepted; a longer one (or one announced longer) fails with
  // TooLarge and is read no further. nullopt means no limit.
  std::optional<std::size_t> max_body_bytes;
};

struct Response {
  long status = 0;
  std::string body;  // raw bytes
  // The URL this response came from: after redirects, the last one followed.
  std::string url;
};

enum class HttpErrorKind {
  Builder,           // the request could not be built (not https, bad URL or header); nothing was sent
  Send,              // lookup, connection, TLS, or no reply
  Timeout,           // the total limit ran out
  TooManyRedirects,  // the redirect limit was exceeded
  Redirect,          // a redirect target was refused (not https)
  Body,              // the body could not be read
  TooLarge,          // the body is larger than the request's max_body_bytes
  Cancelled,         // the transfer was dropped because the event loop shut down
};

struct HttpError {
  HttpErrorKind kind;
  std::string detail;  // curl's description of the failure
  // The URL the failure belongs to: the requested URL for Builder, otherwise the URL
  // curl was working on when the transfer failed (after redirects, the last one).
  std::string url;
  // The status of the final response when its head arrived before the failure.
  std::optional<long> status;
};

// "builder", "send", "timeout", "too many redirects", "redirect", "body", "too large",
// "cancelled".
std::string_view kind_name(HttpErrorKind kind) noexcept;

// Performs one exchange on a transfer of its own (no connection or TLS session is
// shared with any other request). Certificates are verified; no cookies are kept;
// no proxy is used. The task resumes on the runtime it was awaited on (the shared
// runtime when awaited off any runtime). Destroying the task while the transfer is
// under way cancels the transfer and closes its connection.
async::Task<std::expected<Response, HttpError>> perform(Request request, NetworkOptions options);

// Hands the memory of a response body that has been read back to the client, so that
// a later response is written into it instead of into freshly mapped memory (one
// body of at most 4 MiB is kept for the process). Optional; the bytes are not reused.
void recycle_body(std::string body) noexcept;

// Has the process's HTTP event loop run on the calling thread rather than on a thread
// of its own: the thread drives it through the returned loop, given to a runtime run
// by its waiter (async::Runtime(async::run_by_waiter, loop.get())), while it waits for that
// runtime's tasks. Transfers then make progress only while that thread waits. For a
// program whose one thread does nothing but wait for its own requests: a finished
// download resumes its task on the same thread, with no thread switch.
// Must come before any other use of HTTP in the process; null when the loop already
// runs (on its own thread, or driven by another thread) or could not be set up.
std::unique_ptr<async::WaiterLoop> run_event_loop_on_this_thread();

}  // namespace solvane::http
