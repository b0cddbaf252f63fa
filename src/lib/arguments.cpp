#include "lib/arguments.h"

#include <charconv>

namespace solvane::lib {
namespace {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return invalid_args(command, key, reason);
}

std::string mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string format_float(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, ec == std::errc() ? end : buf);
  // Floating-point values always show a decimal point ("1.0", not "1").
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + write_json(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<std::string, ArgumentError> read_text_argument(const Json& args, std::string_view command,
                                                             std::string_view key) {
  const Json* value = find_key(args, key);
  if (value == nullptr) return std::unexpected(missing_key(command, key));
  if (!value->is_string()) return std::unexpected(invalid_args(command, key, mismatch(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::vector<std::string>, ArgumentError> read_text_list_argument(const Json& args,
                                                                               std::string_view command,
                                                                               std::string_view key) {
  const Json* value = find_key(args, key);
  if (value == nullptr) return std::unexpected(missing_key(command, key));
  if (!value->is_array()) return std::unexpected(invalid_args(command, key, mismatch(*value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const Json& entry : *value) {
    if (!entry.is_string()) return std::unexpected(invalid_args(command, key, mismatch(entry, "a string")));
    out.push_back(entry.get<std::string>());
  }
  return out;
}

}  // namespace solvane::lib
