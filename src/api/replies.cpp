#include "api/replies.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>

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

  bool null() override { return value_scalar([](std::optional<std::string>&) { return true; }); }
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

template <std::size_t N>
bool read_members(std::string_view body, MemberReader<N>& reader) {
  // Strict: the whole input must be one JSON value, with only white space around it.
  const bool ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true);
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
