// Where a response body is collected while it arrives: one string, written in place.
//
// A body whose length the server announced goes into a string with room for that
// length. A body of unknown length (chunked, or HTTP/2 data frames without a length)
// goes into a string with room for kRoomBytes (or the transfer's limit, when that is
// less) taken before its first byte: room that is never written is address space
// only, so a short body costs no more memory than its own pages. Either way the body
// is neither copied nor joined; only a body of unknown length beyond that room makes
// the string grow (by doubling, up to the transfer's limit).
//
// The string of one finished body can be handed back by its reader (recycle_body in
// http.h) and is then kept, for the whole process, for the next body of at least
// kSmallBytes. Without it each large body would fault in fresh pages: the allocator
// serves a large string by a mapping of its own and returns it to the system when it
// is freed.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace solvane::http::detail {

class BodyBuffer {
 public:
  // Room for a body of unknown length, and the largest string kept for the next body.
  static constexpr std::size_t kRoomBytes = std::size_t{4} << 20;
  // Smaller bodies neither use nor leave the kept string: the allocator serves them
  // from memory it keeps anyway.
  static constexpr std::size_t kSmallBytes = std::size_t{64} << 10;

  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  BodyBuffer(BodyBuffer&&) = delete;
  BodyBuffer& operator=(BodyBuffer&&) = delete;
  ~BodyBuffer() { clear(); }

  // The transfer stops a body before it passes `limit` bytes: a body of unknown
  // length takes no more room than that.
  void set_limit(std::size_t limit) noexcept { limit_ = limit; }

  // The server announced `length` bytes: room for at least that many is taken now.
  // Throws std::bad_alloc when there is not enough memory.
  void expect(std::size_t length);

  // Appends bytes as they arrive. Throws std::bad_alloc when memory runs out.
  void append(const char* data, std::size_t size);

  std::size_t size() const noexcept { return body_.size(); }

  // The whole body; the buffer is empty afterwards.
  std::string take() noexcept;

  // Back to the empty state; the string goes back to the process's spare.
  void clear() noexcept;

  // Keeps the memory of a body that has been read for the next one (see above).
  static void recycle(std::string body) noexcept;

 private:
  std::string body_;
  bool started_ = false;  // room taken: the length was announced or bytes arrived
  std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace solvane::http::detail
