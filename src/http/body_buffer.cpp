#include "http/body_buffer.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace solvane::http::detail {

namespace {

// The string of one finished body, kept for the next one.
class SpareBody {
 public:
  // An empty string with room for at least `length` bytes: the kept one when it has
  // enough and the body is not small, else a new one. A new one gets some room to
  // spare, so that the next page, a little longer, still fits in it once it is kept.
  // Throws std::bad_alloc when memory runs out.
  std::string take(std::size_t length) {
    std::string body;
    if (length >= BodyBuffer::kSmallBytes) {
      std::lock_guard lock(mutex_);
      if (kept_.capacity() >= length) body.swap(kept_);
    }
    if (body.capacity() < length) body.reserve(room_for(length));
    return body;
  }

  // Keeps the larger of the kept string and this one, unless it is small or over the
  // limit. The other is freed by the caller, outside the lock.
  void give_back(std::string& body) noexcept {
    if (body.capacity() < BodyBuffer::kSmallBytes || body.capacity() > BodyBuffer::kRoomBytes) return;
    body.clear();
    std::lock_guard lock(mutex_);
    if (body.capacity() > kept_.capacity()) body.swap(kept_);
  }

 private:
  static std::size_t room_for(std::size_t length) noexcept {
    constexpr std::size_t unit = BodyBuffer::kSmallBytes;
    if (length < unit || length > BodyBuffer::kRoomBytes) return length;
    const std::size_t room = length + length / 8;
    return std::min(BodyBuffer::kRoomBytes, (room + unit - 1) / unit * unit);
  }

  std::mutex mutex_;
  std::string kept_;
};

SpareBody& spare_body() {
  // Never destroyed: bodies may be released during exit.
  static auto* const spare = new SpareBody();
  return *spare;
}

}  // namespace

void BodyBuffer::expect(std::size_t length) {
  if (started_) return;  // announced late: keep collecting as before
  body_ = spare_body().take(length);
  started_ = true;
}

void BodyBuffer::append(const char* data, std::size_t size) {
  if (!started_) {
    body_ = spare_body().take(std::min(limit_, kRoomBytes));
    started_ = true;
  }
  // Beyond the room taken (more than announced, which only a length that was not
  // the last word allows, or an unknown length past kRoomBytes) the string grows.
  body_.append(data, size);
}

std::string BodyBuffer::take() noexcept {
  std::string out = std::move(body_);
  clear();
  return out;
}

void BodyBuffer::clear() noexcept {
  spare_body().give_back(body_);
  body_ = std::string();
  started_ = false;
}

void BodyBuffer::recycle(std::string body) noexcept { spare_body().give_back(body); }

}  // namespace solvane::http::detail
