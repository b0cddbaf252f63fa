#include "api/replies.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>

namespace solvane::api {
namespace {

using json = nlohmann::json;

// A SAX reader for one flat JSON object whose named members must be text or null.
// Members it does not know are skipped whatever they hold. A known member given
// twice, or given a value of another type, makes the body unreadable.
template <std::size_t N>
class MemberReader : public nlohmann::json_sax<json> {
 public:
  explicit MemberReader(std::array<std::string_view, N> names) : names_(names) {}

  bool null() override {
    return value_scalar([](std::optional<std::string>&) { return true; });
  }
  bool boolean(bool) override { return value_other(); }
  bool number_integer(number_integer_t) override { return value_other(); }
  bool number_unsigned(number_unsigned_t) override { return value_other(); }
  bool number_float(number_float_t, const string_t&) override { return value_other(); }
  bool binary(binary_t&) override { return value_other(); }
  bool string(string_t& val) override {
    return value_scalar([&val](std::optional<std::string>& slot) {
      slot = std::move(val);
      return true;
    });
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      saw_object_ = true;
    } else if (!enter_nested()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the body must be an object
    if (!enter_nested()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& val) override {
    if (depth_ != 1) return true;
    current_ = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (val == names_[i]) {
        if (seen_[i]) return false;  // given twice
        seen_[i] = true;
        current_ = i;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool seen(std::size_t i) const { return seen_[i]; }
  std::optional<std::string>& value(std::size_t i) { return values_[i]; }
  bool saw_object() const { return saw_object_; }

 private:
  // A value that is neither text nor null.
  bool value_other() {
    if (depth_ == 0) return false;
    return depth_ > 1 || current_ == N;
  }
  template <class F>
  bool value_scalar(F&& store) {
    if (depth_ == 0) return false;
    if (depth_ > 1 || current_ == N) return true;
    return store(values_[current_]);
  }
  // A nested object or array is allowed only as the value of an unknown member.
  bool enter_nested() const { return depth_ > 1 || current_ == N; }

  std::array<std::string_view, N> names_;
  std::array<bool, N> seen_{};
  std::array<std::optional<std::string>, N> values_{};
  std::size_t current_ = N;
  int depth_ = 0;
  bool saw_object_ = false;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when `text` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// The body with every number outside strings written as 0. JSON allows numbers of
// any size and precision, but the JSON library refuses one that overflows a double
// ("1e400"), and no member the readers look at may hold a number anyway: so the
// numbers' values are never needed, and replacing them keeps every body exactly as
// readable as it was. A run of number characters that is not a valid number is kept,
// so the library still refuses it.
std::string without_number_values(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool in_string = false;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (in_string) {
      out += c;
      ++i;
      if (c == '\\' && i < body.size()) {
        out += body[i];
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = i + 1;
      while (end < body.size() && (is_digit(body[end]) || body[end] == '-' || body[end] == '+' || body[end] == '.' ||
                                   body[end] == 'e' || body[end] == 'E')) {
        ++end;
      }
      const std::string_view run = body.substr(i, end - i);
      if (is_json_number(run)) {
        out += '0';
      } else {
        out += run;
      }
      i = end;
    } else {
      out += c;
      in_string = c == '"';
      ++i;
    }
  }
  return out;
}

template <std::size_t N>
bool read_members(std::string_view body, MemberReader<N>& reader) {
  // JSON text holds no NUL byte anywhere (not even inside strings, where control
  // characters must be escaped), but the JSON library's lexer takes one for the end of
  // the input and would accept whatever follows it.
  if (body.find('\0') != std::string_view::npos) return false;
  const std::string text = without_number_values(body);
  // Strict: the whole input must be one JSON value, with only white space around it.
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  return ok && reader.saw_object();
}

}  // namespace

std::optional<std::string> read_resolve_response(std::string_view body) {
  MemberReader<1> reader({"channel_id"});
  if (!read_members(body, reader)) return std::nullopt;
  // Required and not null.
  return std::move(reader.value(0));
}

std::optional<ErrorBody> read_error_body(std::string_view body) {
  MemberReader<2> reader({"error", "detail"});
  if (!read_members(body, reader)) return std::nullopt;
  return ErrorBody{std::move(reader.value(0)), std::move(reader.value(1))};
}

}  // namespace solvane::api
