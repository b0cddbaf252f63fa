// The one error type of the local resolver.
#pragma once

#include <string>
#include <string_view>

namespace solvane::local_resolver {

enum class ResolverErrorKind { Network, Parse, BadInput };

struct ResolverError {
  ResolverErrorKind kind;
  std::string detail;

  // "network: ", "parse: " or "bad input: " followed by the detail.
  std::string display() const;
  // "RESOLVER_NETWORK", "RESOLVER_PARSE" or "RESOLVER_BAD_INPUT".
  std::string_view code() const;

  static ResolverError network(std::string detail) { return {ResolverErrorKind::Network, std::move(detail)}; }
  static ResolverError parse(std::string detail) { return {ResolverErrorKind::Parse, std::move(detail)}; }
  static ResolverError bad_input(std::string detail) { return {ResolverErrorKind::BadInput, std::move(detail)}; }
};

}  // namespace solvane::local_resolver
