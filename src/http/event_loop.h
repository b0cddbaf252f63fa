// The process's one HTTP event loop: it owns the curl multi handle and drives every
// transfer on it, on a thread of its own, or on a thread that drives it through turn()
// and wait() (run_event_loop_on_this_thread in http.h). Other threads talk to it only
// through submit() and cancel(), which queue a command and wake the loop.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/transfer.h"

namespace solvane::http::detail {

class EventLoop {
 public:
  // Started on first use; shut down when static objects are destroyed at exit. The
  // object itself is never freed, so late calls after shut-down stay harmless.
  static EventLoop& instance();
  // Makes the loop driven by the calling thread; false when it exists already (with a
  // thread of its own, or driven by another thread) or could not be set up.
  static bool drive_from_this_thread();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues the transfer; false once the loop has shut down (nothing was queued).
  bool submit(std::shared_ptr<Transfer> transfer);
  // Drops an abandoned transfer: it leaves the multi handle and its connection closes.
  void cancel(std::shared_ptr<Transfer> transfer);
  // Ends a place of a sequence for which no transfer was submitted (Sequence::pass).
  void pass(std::shared_ptr<Sequence> sequence, std::size_t index);

  void shutdown();

  // For the thread that drives the loop: applies the queued commands and does the
  // transfers' work that is ready, without blocking (false once shut down); wait()
  // blocks until a socket or a timer of a transfer needs a turn, or wake() is called.
  bool turn();
  void wait();
  void wake();

 private:
  struct Command {
    enum class Kind { Add, Remove, Pass } kind;
    std::shared_ptr<Transfer> transfer;  // Add, Remove
    std::shared_ptr<Sequence> sequence;  // Pass
    std::size_t index = 0;               // Pass
  };
  using WaitingKey = std::pair<const Sequence*, std::size_t>;

  explicit EventLoop(bool driven);
  // Sets up libcurl and the multi handle on the calling thread; false on failure.
  bool set_up();
  ~EventLoop() = default;
  bool enqueue(Command command);
  // Under mutex_, not stopping: ends a curl_multi_poll under way or the next one.
  void wake_locked();
  bool driven_from(std::thread::id thread) const noexcept { return driven_ && driver_ == thread; }
  void run();
  void apply(Command& command);
  void collect_finished();
  // Adds the transfer to the multi handle; false when it was abandoned or refused
  // (then it has ended at once).
  bool start(std::shared_ptr<Transfer> transfer);
  // Called whenever a transfer has ended or been dropped: moves its sequence on. True
  // when that started a transfer.
  bool ended(const Transfer& transfer);
  void pass_place(Sequence& sequence, std::size_t index);
  // The place at sequence.next_ has ended: starts the first later one that can run;
  // true when one was started.
  bool advance(Sequence& sequence);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;  // guards commands_ and stopping_; wake-ups are sent under it
  std::vector<Command> commands_;
  bool stopping_ = false;
  // Transfers in the multi handle; touched by the loop thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  // Transfers waiting for their place in a sequence; loop thread only.
  std::map<WaitingKey, std::shared_ptr<Transfer>> waiting_;
  std::thread thread_;   // the loop's own thread, unless driven
  bool driven_ = false;  // driven by the thread driver_
  std::thread::id driver_;
};

}  // namespace solvane::http::detail
