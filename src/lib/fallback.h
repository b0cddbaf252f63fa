// The fallback rule of a single lookup: resolve locally, and ask the resolution
// service only when the local failure is one the service may not share.
#pragma once

#include <expected>
#include <string>

#include "async/task.h"
#include "http/http.h"
#include "lib/command_error.h"
#include "local_resolver/resolver_error.h"

namespace solvane::lib {

// True for a local failure worth asking the service about: the page could not be
// fetched (network) or read (parse). Bad input would be refused there too.
bool asks_service_after(local_resolver::ResolverErrorKind kind);

// Local resolution of `input`; after a parse or network failure, the service at
// `service_origin`. The error is the service's when it was asked, the local one otherwise.
async::Task<std::expected<std::string, CommandError>> resolve_with_fallback(std::string input,
                                                                            http::NetworkOptions network,
                                                                            std::string service_origin);

}  // namespace solvane::lib
