// The command argument reader, on argument objects read from arbitrary JSON text
// the way the command handler reads them. For each command's argument:
// - reading succeeds exactly when the argument object holds the key with a value of
//   the expected type (text; a list of texts), and gives that value;
// - a failure names the key and the command in its first words, says whether the
//   key is missing or of which type the value is, and is well-formed UTF-8;
// - the description of an unexpected value names its type and shows its value
//   faithfully (a string quoted as JSON, a number that reads back to itself).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/arguments.h"
#include "lib/json.h"
#include "text/utf8.h"

namespace {

using solvane::lib::Json;

// The text between the first and the last backtick of `text`.
std::string_view between_backticks(std::string_view text) {
  const std::size_t open = text.find('`');
  const std::size_t close = text.rfind('`');
  if (open == std::string_view::npos || close <= open) __builtin_trap();
  return text.substr(open + 1, close - open - 1);
}

void check_description(const Json& value) {
  const std::string text = solvane::lib::describe_unexpected(value);
  if (!solvane::text::is_valid_utf8(text)) __builtin_trap();
  switch (value.type()) {
    case Json::value_t::null:
      if (text != "null") __builtin_trap();
      break;
    case Json::value_t::boolean:
      if (text != (value.get<bool>() ? "boolean `true`" : "boolean `false`")) __builtin_trap();
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      if (!text.starts_with("integer `")) __builtin_trap();
      if (Json::parse(between_backticks(text), nullptr, false) != value) __builtin_trap();
      break;
    }
    case Json::value_t::number_float: {
      if (!text.starts_with("floating point `")) __builtin_trap();
      const std::string_view number = between_backticks(text);
      double back = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), back);
      if (ec != std::errc() || end != number.data() + number.size() || back != value.get<double>()) {
        __builtin_trap();
      }
      if (number.find_first_of(".eE") == std::string_view::npos) __builtin_trap();  // shows it is not an integer
      break;
    }
    case Json::value_t::string: {
      if (!text.starts_with("string ")) __builtin_trap();
      const Json back = Json::parse(text.substr(7), nullptr, false);
      if (!back.is_string() || back != value) __builtin_trap();
      break;
    }
    case Json::value_t::array:
      if (text != "sequence") __builtin_trap();
      break;
    case Json::value_t::object:
      if (text != "map") __builtin_trap();
      break;
    default: break;
  }
}

// The failure's wording: the prefix naming key and command, then the reason.
void check_failure(const std::string& message, std::string_view command, std::string_view key, const Json* value,
                   const Json* wrong, std::string_view expected) {
  const std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  if (!message.starts_with(prefix)) __builtin_trap();
  if (!solvane::text::is_valid_utf8(message)) __builtin_trap();
  const std::string_view reason = std::string_view(message).substr(prefix.size());
  if (value == nullptr) {
    if (reason != "command " + std::string(command) + " missing required key " + std::string(key)) __builtin_trap();
    return;
  }
  const std::string mismatch =
      "invalid type: " + solvane::lib::describe_unexpected(*wrong) + ", expected " + std::string(expected);
  if (reason != mismatch) __builtin_trap();
}

const Json* find(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

void check_text(const Json& args, std::string_view command) {
  const Json* value = find(args, "url");
  const auto got = solvane::lib::read_text_argument(args, command, "url");
  const bool fits = value != nullptr && value->is_string();
  if (got.has_value() != fits) __builtin_trap();
  if (got) {
    if (*got != value->get<std::string>()) __builtin_trap();
  } else {
    check_failure(got.error(), command, "url", value, value, "a string");
  }
}

void check_list(const Json& args) {
  constexpr std::string_view kCommand = "resolve_local_bulk";
  const Json* value = find(args, "urls");
  const auto got = solvane::lib::read_text_list_argument(args, kCommand, "urls");
  const Json* first_wrong = nullptr;
  if (value != nullptr && value->is_array()) {
    for (const Json& entry : *value) {
      if (!entry.is_string()) {
        first_wrong = &entry;
        break;
      }
    }
  }
  const bool fits = value != nullptr && value->is_array() && first_wrong == nullptr;
  if (got.has_value() != fits) __builtin_trap();
  if (got) {
    if (got->size() != value->size()) __builtin_trap();
    for (std::size_t i = 0; i < got->size(); ++i) {
      if ((*got)[i] != (*value)[i].get<std::string>()) __builtin_trap();
    }
  } else if (value == nullptr || !value->is_array()) {
    check_failure(got.error(), kCommand, "urls", value, value, "a sequence");
  } else {
    check_failure(got.error(), kCommand, "urls", value, first_wrong, "a string");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json args = Json::parse(text, nullptr, /*allow_exceptions=*/false);

  check_text(args, "resolve_local");
  check_text(args, "resolve");
  check_list(args);

  check_description(args);
  if (args.is_structured()) {
    for (const Json& member : args) {
      check_description(member);
      if (member.is_array()) {
        for (const Json& entry : member) check_description(entry);
      }
    }
  }
  return 0;
}
