// Where a response body is collected while it arrives.
//
// A body whose length the server announced goes straight into one string of that
// size. A body of unknown length (chunked, or HTTP/2 data frames without a length)
// is collected in fixed blocks and joined into one string of the exact size at the
// end, each block released as soon as it is copied. A string grown by doubling
// instead would copy the body about once more and, worse, leave the allocator with
// a free region larger than the body after every page, which it hands back to the
// system and the next page faults in again: about twice the body's size in fresh
// pages per fetch. Blocks of a fixed size are kept for the next body, up to
// kKeptBlocks of them (4 MiB) for the whole process, so that a run of pages reuses
// the same memory instead of faulting in fresh pages for every one.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace solvane::http::detail {

class BodyBuffer {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  static constexpr std::size_t kKeptBlocks = 64;

  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  BodyBuffer(BodyBuffer&&) = delete;
  BodyBuffer& operator=(BodyBuffer&&) = delete;
  ~BodyBuffer() { clear(); }

  // The server announced `length` bytes: room for exactly that many is taken now.
  // Throws std::bad_alloc when there is not enough memory.
  void expect(std::size_t length);

  // Appends bytes as they arrive. Throws std::bad_alloc when memory runs out.
  void append(const char* data, std::size_t size);

  std::size_t size() const noexcept { return size_; }

  // The whole body, in one string of its exact size; the buffer is empty afterwards.
  // Throws std::bad_alloc when memory runs out.
  std::string take();

  // Back to the empty state; blocks go back to the process's spare blocks.
  void clear() noexcept;

 private:
  std::string whole_;  // announced length: the body itself
  bool announced_ = false;
  std::vector<std::unique_ptr<char[]>> blocks_;  // unknown length: full blocks, then the last
  std::size_t last_used_ = kBlockSize;           // bytes used in the last block
  std::size_t size_ = 0;
};

}  // namespace solvane::http::detail
