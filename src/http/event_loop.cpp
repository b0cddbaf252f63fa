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

// Set by drive_from_this_thread on its own thread: if that call makes the loop, the
// loop is driven by that thread.
thread_local bool wants_to_drive = false;

}  // namespace

EventLoop& EventLoop::instance() {
  // Deliberately never deleted: coroutine frames destroyed during exit may still
  // cancel their transfers after the loop has shut down.
  static auto* const loop = new EventLoop(wants_to_drive);
  static const ShutdownAtExit stopper{loop};
  return *loop;
}

bool EventLoop::drive_from_this_thread() {
  wants_to_drive = true;
  EventLoop& loop = instance();
  wants_to_drive = false;
  std::lock_guard lock(loop.mutex_);
  return loop.driven_from(std::this_thread::get_id()) && !loop.stopping_;
}

EventLoop::EventLoop(bool driven) {
  if (driven) {
    // Set up on the driving thread, which also ends it at exit (shutdown).
    driven_ = true;
    driver_ = std::this_thread::get_id();
    stopping_ = !set_up();
    return;
  }
  // libcurl (and with it the TLS library) is set up on the loop's own thread. The TLS
  // library keeps per-thread state for the thread that initialises it; this thread is
  // joined at exit, which releases that state, whereas a runtime worker may still be
  // running when the process ends.
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    const bool ok = set_up();
    ready.set_value(ok);
    if (ok) run();
  });
  if (!started.get()) {
    thread_.join();
    stopping_ = true;
  }
}

bool EventLoop::set_up() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return false;
  // One transfer per connection: no HTTP/2 multiplexing onto another's connection.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  return true;
}

bool EventLoop::submit(std::shared_ptr<Transfer> transfer) {
  return enqueue(Command{Command::Kind::Add, std::move(transfer), nullptr, 0});
}

void EventLoop::cancel(std::shared_ptr<Transfer> transfer) {
  enqueue(Command{Command::Kind::Remove, std::move(transfer), nullptr, 0});
}

void EventLoop::pass(std::shared_ptr<Sequence> sequence, std::size_t index) {
  enqueue(Command{Command::Kind::Pass, nullptr, std::move(sequence), index});
}

bool EventLoop::enqueue(Command command) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  commands_.push_back(std::move(command));
  wake_locked();
  return true;
}

void EventLoop::run() {
  while (turn()) wait();
}

bool EventLoop::turn() {
  std::vector<Command> commands;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    commands.swap(commands_);
  }
  for (Command& command : commands) apply(command);
  int running = 0;
  curl_multi_perform(multi_, &running);
  collect_finished();
  return true;
}

void EventLoop::wait() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
  }
  curl_multi_poll(multi_, nullptr, 0, idle_wait_ms, nullptr);
}

void EventLoop::wake() {
  std::lock_guard lock(mutex_);
  if (!stopping_) wake_locked();
}

void EventLoop::wake_locked() {
  // The driving thread looks for work before it waits: it needs no wake-up.
  if (!driven_from(std::this_thread::get_id())) curl_multi_wakeup(multi_);
}

void EventLoop::apply(Command& command) {
  if (command.kind == Command::Kind::Pass) {
    pass_place(*command.sequence, command.index);
    return;
  }
  const std::shared_ptr<Transfer> held = command.transfer;  // alive until the end of this call
  Transfer& transfer = *held;
  const std::optional<SequencePlace>& place = transfer.place();
  if (command.kind == Command::Kind::Add) {
    // A later place waits for its turn. (A place used after it was passed or ended, or
    // used twice, is a caller's mistake: that transfer runs at once rather than never.)
    if (place && place->index > place->sequence->next_ && !place->sequence->passed_.contains(place->index) &&
        waiting_.try_emplace(WaitingKey{place->sequence.get(), place->index}, command.transfer).second) {
      return;
    }
    if (!start(std::move(command.transfer))) ended(transfer);
    return;
  }
  if (place) {
    auto waiting = waiting_.find(WaitingKey{place->sequence.get(), place->index});
    if (waiting != waiting_.end() && waiting->second == command.transfer) {
      // Dropped before its turn: its place ends now.
      waiting_.erase(waiting);
      pass_place(*place->sequence, place->index);
      return;
    }
  }
  auto found = active_.find(transfer.easy());
  if (found == active_.end() || found->second != command.transfer) return;  // already finished
  // Removing a transfer under way stops it and closes its connection.
  curl_multi_remove_handle(multi_, transfer.easy());
  transfer.fail(HttpErrorKind::Cancelled, "the transfer was abandoned");
  active_.erase(found);
  ended(transfer);
}

bool EventLoop::start(std::shared_ptr<Transfer> transfer) {
  if (transfer->abandoned()) return false;  // given up before it started
  if (CURLMcode rc = curl_multi_add_handle(multi_, transfer->easy()); rc != CURLM_OK) {
    transfer->fail(HttpErrorKind::Send, curl_multi_strerror(rc));
    return false;
  }
  if (const auto& place = transfer->place(); place && place->index == place->sequence->next_) {
    place->sequence->running_ = true;
  }
  CURL* easy = transfer->easy();
  active_.emplace(easy, std::move(transfer));
  return true;
}

bool EventLoop::ended(const Transfer& transfer) {
  const auto& place = transfer.place();
  if (!place || place->index != place->sequence->next_) return false;
  place->sequence->running_ = false;
  return advance(*place->sequence);
}

void EventLoop::pass_place(Sequence& sequence, std::size_t index) {
  if (index < sequence.next_) return;  // ended already
  if (index > sequence.next_) {
    // A later place: ends when its turn comes, unless its transfer is waiting for it.
    if (!waiting_.contains(WaitingKey{&sequence, index})) sequence.passed_.insert(index);
    return;
  }
  if (sequence.running_) return;  // its transfer is under way and ends on its own
  advance(sequence);
}

bool EventLoop::advance(Sequence& sequence) {
  for (;;) {
    ++sequence.next_;
    if (sequence.passed_.erase(sequence.next_) != 0) continue;
    auto found = waiting_.find(WaitingKey{&sequence, sequence.next_});
    if (found == waiting_.end()) return false;  // not submitted yet: it starts when it is
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    waiting_.erase(found);
    if (start(std::move(transfer))) return true;
    // Abandoned or refused: its place has ended too.
  }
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
    // The next transfer of its sequence starts, and takes its first step (it connects),
    // before the waiter is resumed: the waiter's thread, once woken, may take the CPU
    // that the next download needs to begin.
    if (ended(*transfer)) {
      int running = 0;
      curl_multi_perform(multi_, &running);
    }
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
  for (auto& [key, transfer] : waiting_) transfer->fail(HttpErrorKind::Cancelled, shut_down_detail);
  waiting_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(std::exchange(multi_, nullptr));
}

}  // namespace solvane::http::detail
