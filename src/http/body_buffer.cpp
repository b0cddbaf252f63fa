#include "http/body_buffer.h"

#include <algorithm>
#include <cstring>

namespace solvane::http::detail {

void BodyBuffer::expect(std::size_t length) {
  if (size_ != 0) return;  // announced late: keep collecting as before
  whole_.reserve(length);
  announced_ = true;
}

void BodyBuffer::append(const char* data, std::size_t size) {
  if (announced_) {
    // More than announced can only come when the length was not the last word
    // (curl stops an HTTP/1.1 body at its Content-Length); the string then grows.
    whole_.append(data, size);
    size_ += size;
    return;
  }
  while (size > 0) {
    if (last_used_ == kBlockSize) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
      last_used_ = 0;
    }
    const std::size_t n = std::min(size, kBlockSize - last_used_);
    std::memcpy(blocks_.back().get() + last_used_, data, n);
    last_used_ += n;
    size_ += n;
    data += n;
    size -= n;
  }
}

std::string BodyBuffer::take() {
  std::string out;
  if (announced_) {
    out = std::move(whole_);
  } else if (!blocks_.empty()) {
    out.resize_and_overwrite(size_, [this](char* target, std::size_t total) {
      std::size_t at = 0;
      for (std::unique_ptr<char[]>& block : blocks_) {
        const std::size_t n = std::min(kBlockSize, total - at);
        std::memcpy(target + at, block.get(), n);
        at += n;
        block.reset();  // each block goes as soon as it is copied
      }
      return total;
    });
  }
  blocks_.clear();
  whole_ = std::string();
  announced_ = false;
  last_used_ = kBlockSize;
  size_ = 0;
  return out;
}

}  // namespace solvane::http::detail
