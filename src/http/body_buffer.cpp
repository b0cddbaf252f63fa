#include "http/body_buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace solvane::http::detail {

namespace {

// Blocks of finished bodies, kept for the next ones (at most kKeptBlocks).
class SpareBlocks {
 public:
  std::unique_ptr<char[]> take() {
    {
      std::lock_guard lock(mutex_);
      if (!blocks_.empty()) {
        std::unique_ptr<char[]> block = std::move(blocks_.back());
        blocks_.pop_back();
        return block;
      }
    }
    return std::make_unique_for_overwrite<char[]>(BodyBuffer::kBlockSize);
  }

  void give_back(std::unique_ptr<char[]>& block) noexcept {
    std::lock_guard lock(mutex_);
    if (blocks_.size() < BodyBuffer::kKeptBlocks && blocks_.capacity() == BodyBuffer::kKeptBlocks) {
      blocks_.push_back(std::move(block));
    }
    block.reset();
  }

  SpareBlocks() { blocks_.reserve(BodyBuffer::kKeptBlocks); }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> blocks_;
};

SpareBlocks& spare_blocks() {
  // Never destroyed: bodies may be released during exit.
  static auto* const spares = new SpareBlocks();
  return *spares;
}

}  // namespace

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
      std::unique_ptr<char[]> block = spare_blocks().take();
      blocks_.push_back(std::move(block));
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
        spare_blocks().give_back(block);  // each block goes as soon as it is copied
      }
      return total;
    });
  }
  clear();
  return out;
}

void BodyBuffer::clear() noexcept {
  for (std::unique_ptr<char[]>& block : blocks_) {
    if (block) spare_blocks().give_back(block);
  }
  blocks_.clear();
  whole_ = std::string();
  announced_ = false;
  last_used_ = kBlockSize;
  size_ = 0;
}

}  // namespace solvane::http::detail
