// The one error type of the resolution service client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::api {

enum class ServiceErrorKind { Network, Rejected };

struct ServiceError {
  ServiceErrorKind kind;
  // Network: the description of what went wrong in the exchange.
  std::string description;
  // Rejected: the HTTP status and the service's error code ("UNKNOWN" when it sent none).
  std::uint16_t status = 0;
  std::string code;

  // "network error: DESCRIPTION" or "server rejected request (STATUS): CODE".
  std::string display() const;
  // "NETWORK", or the rejection's code.
  std::string command_code() const;

  static ServiceError network(std::string description) {
    return {ServiceErrorKind::Network, std::move(description), 0, {}};
  }
  static ServiceError rejected(std::uint16_t status, std::string code) {
    return {ServiceErrorKind::Rejected, {}, status, std::move(code)};
  }
};

}  // namespace solvane::api
