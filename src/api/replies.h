// Strict readers for the resolution service's reply bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::api {

// A success body: one JSON object holding "channel_id" as text (not null), given
// once; other members are ignored; nothing but white space may follow the object.
// nullopt when the body is unreadable.
std::optional<std::string> read_resolve_response(std::string_view body);

struct ErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> detail;
};

// A rejection body: one JSON object with optional text members "error" and "detail"
// (null counts as absent); other members are ignored. nullopt when unreadable
// (not JSON, not an object, a known member of another type or given twice,
// trailing text).
std::optional<ErrorBody> read_error_body(std::string_view body);

}  // namespace solvane::api
