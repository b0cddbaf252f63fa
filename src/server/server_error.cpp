#include "server/server_error.h"

namespace solvane::server {

std::string ServerError::display() const {
  std::string_view prefix;
  switch (kind) {
    case ServerErrorKind::Options: prefix = "options: "; break;
    case ServerErrorKind::Tls: prefix = "tls: "; break;
    case ServerErrorKind::Listen: prefix = "listen: "; break;
    case ServerErrorKind::Redis: prefix = "redis: "; break;
    case ServerErrorKind::Io: prefix = "io: "; break;
  }
  return std::string(prefix) + detail;
}

}  // namespace solvane::server
