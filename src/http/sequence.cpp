#include <memory>

#include "http/event_loop.h"
#include "http/http.h"

namespace solvane::http {

SequencePlace Sequence::take_place() { return SequencePlace{shared_from_this(), taken_.fetch_add(1)}; }

void Sequence::pass(std::size_t index) { detail::EventLoop::instance().pass(shared_from_this(), index); }

}  // namespace solvane::http
