#include "lib/command_error.h"

#include "config/config.h"
#include "lib/json.h"

namespace solvane::lib {

CommandError to_command_error(const local_resolver::ResolverError& error) {
  return {std::string(error.code()), error.display()};
}

CommandError to_command_error(const api::ServiceError& error) { return {error.command_code(), error.display()}; }

CommandError to_command_error(BulkCountError error, std::size_t received) {
  if (error == BulkCountError::Empty) return {"BULK_EMPTY", "no URLs provided"};
  return {"BULK_TOO_MANY",
          "max " + std::to_string(config::kBulkMax) + " URLs per request, got " + std::to_string(received)};
}

CommandError internal_error(std::string_view what) { return {"INTERNAL", "internal error: " + std::string(what)}; }

std::string to_json(const CommandError& error) {
  Json object;
  object["code"] = error.code;
  object["message"] = error.message;
  return write_json(object);
}

}  // namespace solvane::lib
