// The one error type of the resolution server's own failures (start-up, options,
// TLS set-up, listening). Request failures are answered as ApiError (protocol.h).
#pragma once

#include <string>
#include <string_view>

namespace solvane::server {

enum class ServerErrorKind { Options, Tls, Listen, Redis, Io };

struct ServerError {
  ServerErrorKind kind;
  std::string detail;

  // "options: ", "tls: ", "listen: ", "redis: " or "io: " followed by the detail.
  std::string display() const;
};

}  // namespace solvane::server
