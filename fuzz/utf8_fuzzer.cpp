// UTF-8 repair against a plain reference: the WHATWG Encoding Standard's UTF-8
// decoder, written out byte by byte as the Standard states it. Its error handling
// emits one U+FFFD per maximal subpart of an ill-formed sequence, which is what
// text::decode_utf8_lossy promises. Every entry point of src/text/utf8 must agree
// with the reference, and is_valid_utf8 must hold exactly when the reference
// decodes without an error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace {

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The Encoding Standard's UTF-8 decoder (section "UTF-8 decoder"), with the error
// mode "replacement". `errors` counts the U+FFFD it emitted for errors.
std::string reference_decode(std::string_view bytes, std::size_t& errors) {
  std::string out;
  errors = 0;
  std::uint32_t code_point = 0;
  int bytes_seen = 0;
  int bytes_needed = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  auto error = [&] {
    out += "\xEF\xBF\xBD";
    ++errors;
  };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        out += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        error();
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it is read again as the start of what follows.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      error();
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      append_code_point(out, code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) error();  // end of the input inside a sequence
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t errors = 0;
  const std::string expected = reference_decode(input, errors);

  if (solvane::text::is_valid_utf8(input) != (errors == 0)) __builtin_trap();
  if (errors == 0 && expected != input) __builtin_trap();  // the reference itself

  if (solvane::text::decode_utf8_lossy(input) != expected) __builtin_trap();
  if (solvane::text::decode_utf8_lossy(std::string(input)) != expected) __builtin_trap();

  // Appending keeps what the buffer held.
  std::string appended = "prefix\xC3";
  solvane::text::append_utf8_with_replacement(appended, input);
  if (appended != "prefix\xC3" + expected) __builtin_trap();
  return 0;
}
