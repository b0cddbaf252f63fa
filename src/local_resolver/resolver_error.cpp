#include "local_resolver/resolver_error.h"

namespace solvane::local_resolver {

namespace {
std::string_view prefix(ResolverErrorKind kind) {
  switch (kind) {
    case ResolverErrorKind::Network: return "network: ";
    case ResolverErrorKind::Parse: return "parse: ";
    case ResolverErrorKind::BadInput: return "bad input: ";
  }
  return "";
}
}  // namespace

std::string ResolverError::display() const {
  std::string out(prefix(kind));
  out += detail;
  return out;
}

std::string_view ResolverError::code() const {
  switch (kind) {
    case ResolverErrorKind::Network: return "RESOLVER_NETWORK";
    case ResolverErrorKind::Parse: return "RESOLVER_PARSE";
    case ResolverErrorKind::BadInput: return "RESOLVER_BAD_INPUT";
  }
  return "";
}

}  // namespace solvane::local_resolver
