// The readers of the resolution service's reply bodies. For any body:
// - a body either reader accepts is JSON text by RFC 8259's grammar (checked by a
//   recognizer written here from the grammar, not by the JSON library the readers
//   use) whose value is an object; the recognizer in turn accepts whatever
//   nlohmann's parser reads;
// - where nlohmann's parser also reads the body, the accepted values are its
//   members' values: "channel_id" text for a success body; "error" and "detail"
//   text, or absent for null or missing, for a rejection body;
// - conversely, a body that nlohmann's parser reads as an object with those members
//   of the right types is accepted, when no member can be given twice (each name
//   occurs at most once in the body and no escape could spell it otherwise).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/replies.h"

namespace {

using nlohmann::json;

class Recognizer {
 public:
  explicit Recognizer(std::string_view s) : s_(s) {}

  // True when the whole input is one JSON text (RFC 8259, section 2): a value with
  // optional white space around it, in well-formed UTF-8. A leading byte order mark
  // is allowed, as section 8.1 lets a parser ignore one.
  bool json_text() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    enum class Next { Value, Key, AfterValue };
    std::vector<char> open;  // '{' or '[' for each container being read
    Next next = Next::Value;
    for (;;) {
      skip_ws();
      switch (next) {
        case Next::Value:
          if (eat('{')) {
            skip_ws();
            if (eat('}')) {
              next = Next::AfterValue;
            } else {
              open.push_back('{');
              next = Next::Key;
            }
          } else if (eat('[')) {
            skip_ws();
            if (eat(']')) {
              next = Next::AfterValue;
            } else {
              open.push_back('[');
              next = Next::Value;
            }
          } else {
            if (!scalar()) return false;
            next = Next::AfterValue;
          }
          break;
        case Next::Key:
          if (!string()) return false;
          skip_ws();
          if (!eat(':')) return false;
          next = Next::Value;
          break;
        case Next::AfterValue:
          if (open.empty()) return i_ == s_.size();
          if (eat(',')) {
            next = open.back() == '{' ? Next::Key : Next::Value;
          } else if (eat(open.back() == '{' ? '}' : ']')) {
            open.pop_back();
          } else {
            return false;
          }
          break;
      }
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }
  bool eat(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool digit() const { return !at_end() && peek() >= '0' && peek() <= '9'; }
  bool digits() {
    if (!digit()) return false;
    while (digit()) ++i_;
    return true;
  }
  bool scalar() {
    if (at_end()) return false;
    switch (s_[i_]) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  // number = [ minus ] int [ frac ] [ exp ]; int = zero / ( digit1-9 *DIGIT )
  bool number() {
    eat('-');
    if (eat('0')) {
      // a lone zero
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }
  static bool hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  // string = quotation-mark *char quotation-mark. The grammar lets a \u escape name
  // a lone surrogate; this recognizer does too, so it is never stricter than RFC 8259.
  bool string() {
    if (!eat('"')) return false;
    for (;;) {
      if (at_end()) return false;
      const unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (at_end()) return false;
        const char e = s_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (at_end() || !hex(peek())) return false;
            ++i_;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      if (!utf8_sequence()) return false;
    }
  }
  // One well-formed UTF-8 sequence of two to four bytes.
  bool utf8_sequence() {
    const unsigned char lead = peek();
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
      len = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      len = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i_ + len > s_.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s_[i_ + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i_ += len;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// A JSON text whose value is an object.
bool json_object_text(std::string_view body) {
  const std::size_t first = body.find_first_not_of(" \t\n\r", body.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  return Recognizer(body).json_text() && first != std::string_view::npos && body[first] == '{';
}

std::size_t occurrences(std::string_view body, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = body.find(text); at != std::string_view::npos; at = body.find(text, at + 1)) ++count;
  return count;
}

// The member as the readers must see it: text, absent (missing or null), or of
// another type (the body must then be refused).
struct Member {
  bool other_type = false;
  std::optional<std::string> text;
};

Member member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return {true, std::nullopt};
  return {false, it->get<std::string>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto success = solvane::api::read_resolve_response(body);
  const auto rejection = solvane::api::read_error_body(body);

  if ((success || rejection) && !json_object_text(body)) __builtin_trap();

  // nlohmann reads a NUL byte as the end of the input (so "0\0junk" is JSON to it):
  // on such a body it is no reference to compare with. JSON text never holds a NUL,
  // and the check above already holds the readers to the recognizer.
  if (body.find('\0') != std::string_view::npos) return 0;
  const json parsed = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return 0;  // a valid body nlohmann cannot read gives nothing to compare with
  // The recognizer against nlohmann, which is otherwise strict.
  if (!Recognizer(body).json_text()) __builtin_trap();
  if (!parsed.is_object()) {
    if (success || rejection) __builtin_trap();
    return 0;
  }
  const bool no_escapes = body.find('\\') == std::string_view::npos;

  const Member id = member(parsed, "channel_id");
  if (success && (id.other_type || id.text != *success)) __builtin_trap();
  if (!success && no_escapes && !id.other_type && id.text && occurrences(body, "\"channel_id\"") == 1) {
    __builtin_trap();
  }

  const Member error = member(parsed, "error");
  const Member detail = member(parsed, "detail");
  if (rejection &&
      (error.other_type || detail.other_type || rejection->error != error.text || rejection->detail != detail.text)) {
    __builtin_trap();
  }
  if (!rejection && no_escapes && !error.other_type && !detail.other_type && occurrences(body, "\"error\"") <= 1 &&
      occurrences(body, "\"detail\"") <= 1) {
    __builtin_trap();
  }
  return 0;
}
