// JSON writing for the command interface: insertion-ordered keys, compact text, and
// invalid UTF-8 replaced by U+FFFD instead of failing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace solvane::lib {

using Json = nlohmann::ordered_json;

inline std::string write_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace solvane::lib
