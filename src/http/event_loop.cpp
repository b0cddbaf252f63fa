#include "http/event_loop.h"

#include <future>
#include <utility>

namespace solvane::http::detail {

namespace {

// How long the loop sleeps when nothing happens; submit() and cancel() wake it early.
constexpr int idle_wait_ms = 10'000;

constexpr const char* shut_down_detail = "the HTTP event loop has shut down";

struct ShutdownAtExit {
  EventLoop* loop;
  ~ShutdownAtExit() { loop->shutdown(); }
};

}  // namespace

EventLoop& EventLoop::instance() {
  // Deliberately never deleted: coroutine frames destroyed during exit may still
  // cancel their transfers after the loop has shut down.
  static auto* const loop = new EventLoop();
  static const ShutdownAtExit stopper{loop};
  return *loop;
}

EventLoop::EventLoop() {
  // libcurl (and with it the TLS library) is set up on the loop's own thread. The TLS
  // library keeps per-thread state for the thread that initialises it; this thread is
  // joined at exit, which releases that state, whereas a runtime worker may still be
  // running when the process ends.
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    if (multi_ != nullptr) {
      // One transfer per connection: no HTTP/2 multiplexing onto another's connection.
      curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    }
    const bool ok = multi_ != nullptr;
    ready.set_value(ok);
    if (ok) run();
  });
  if (!started.get()) {
    thread_.join();
    stopping_ = true;
  }
}

bool EventLoop::submit(std::shared_ptr<Transfer> transfer) {
  return enqueue(Command{Command::Kind::Add, std::move(transfer)});
}

void EventLoop::cancel(std::shared_ptr<Transfer> transfer) {
  enqueue(Command{Command::Kind::Remove, std::move(transfer)});
}

bool EventLoop::enqueue(Command command) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  commands_.push_back(std::move(command));
  curl_multi_wakeup(multi_);
  return true;
}

void EventLoop::run() {
  for (;;) {
    std::vector<Command> commands;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      commands.swap(commands_);
    }
    for (Command& command : commands) apply(command);
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_finished();
    curl_multi_poll(multi_, nullptr, 0, idle_wait_ms, nullptr);
  }
}

void EventLoop::apply(Command& command) {
  Transfer& transfer = *command.transfer;
  if (command.kind == Command::Kind::Add) {
    if (transfer.abandoned()) return;  // given up before it started
    if (CURLMcode rc = curl_multi_add_handle(multi_, transfer.easy()); rc != CURLM_OK) {
      transfer.fail(HttpErrorKind::Send, curl_multi_strerror(rc));
      return;
    }
    active_.emplace(transfer.easy(), std::move(command.transfer));
    return;
  }
  auto found = active_.find(transfer.easy());
  if (found == active_.end() || found->second != command.transfer) return;  // already finished
  // Removing a transfer under way stops it and closes its connection.
  curl_multi_remove_handle(multi_, transfer.easy());
  transfer.fail(HttpErrorKind::Cancelled, "the transfer was abandoned");
  active_.erase(found);
}

void EventLoop::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message does not outlive the handle's removal: copy what is needed first.
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    auto found = active_.find(easy);
    if (found == active_.end()) continue;
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    transfer->finish(code);
  }
}

void EventLoop::shutdown() {
  std::vector<Command> commands;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    commands.swap(commands_);
  }
  if (thread_.joinable()) thread_.join();
  for (Command& command : commands) {
    if (command.kind == Command::Kind::Add) command.transfer->fail(HttpErrorKind::Cancelled, shut_down_detail);
  }
  for (auto& [easy, transfer] : active_) {
    curl_multi_remove_handle(multi_, easy);
    transfer->fail(HttpErrorKind::Cancelled, shut_down_detail);
  }
  active_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(std::exchange(multi_, nullptr));
}

}  // namespace solvane::http::detail
