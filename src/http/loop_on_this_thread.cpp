#include <memory>

#include "http/event_loop.h"
#include "http/http.h"

namespace solvane::http {

namespace {

// The event loop as the waiting thread of a runtime drives it.
class LoopOnThisThread final : public async::WaiterLoop {
 public:
  explicit LoopOnThisThread(detail::EventLoop& loop) : loop_(loop) {}
  void turn() override { loop_.turn(); }
  void wait() override { loop_.wait(); }
  void wake() override { loop_.wake(); }

 private:
  detail::EventLoop& loop_;
};

}  // namespace

std::unique_ptr<async::WaiterLoop> run_event_loop_on_this_thread() {
  if (!detail::EventLoop::drive_from_this_thread()) return nullptr;
  return std::make_unique<LoopOnThisThread>(detail::EventLoop::instance());
}

}  // namespace solvane::http
