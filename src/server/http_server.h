// The service's HTTP/1.1 front: Boost.Beast on Boost.Asio, one coroutine per
// connection on a few network threads, plain or TLS. Lookups are handed to the
// ResolverService; its core work runs on the core's runtime.
#pragma once

#include <expected>

#include "server/options.h"
#include "server/server_error.h"

namespace solvane::server {

// Runs the server until SIGTERM or SIGINT has drained it. Prints one JSON line when
// listening and one per request on standard output. Fails before listening.
std::expected<void, ServerError> run_server(const ServerOptions& options);

}  // namespace solvane::server
