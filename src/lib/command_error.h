// The error record of every command, and the one table that builds it from the
// errors of the resolver, the service client and the bulk count checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "api/service_error.h"
#include "local_resolver/resolver_error.h"

namespace solvane::lib {

struct CommandError {
  std::string code;
  std::string message;
};

enum class BulkCountError { Empty, TooMany };

CommandError to_command_error(const local_resolver::ResolverError& error);
CommandError to_command_error(const api::ServiceError& error);
// `received` is the number of entries the call carried.
CommandError to_command_error(BulkCountError error, std::size_t received);
// A fault of the program rather than of the input or the network: the command's work
// ended with an exception (memory exhausted, for example). Code "INTERNAL", message
// "internal error: " + what.
CommandError internal_error(std::string_view what);

// {"code":...,"message":...} in that order, compact; never fails on odd text.
std::string to_json(const CommandError& error);

}  // namespace solvane::lib
