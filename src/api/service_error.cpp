#include "api/service_error.h"

namespace solvane::api {

std::string ServiceError::display() const {
  if (kind == ServiceErrorKind::Network) return "network error: " + description;
  return "server rejected request (" + std::to_string(status) + "): " + code;
}

std::string ServiceError::command_code() const { return kind == ServiceErrorKind::Network ? "NETWORK" : code; }

}  // namespace solvane::api
