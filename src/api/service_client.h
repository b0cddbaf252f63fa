// Client of the remote resolution service: one POST per lookup.
#pragma once

#include <expected>
#include <string>

#include "api/service_error.h"
#include "async/task.h"
#include "http/http.h"

namespace solvane::api {

// The HTTP client settings of every service call, made afresh per call.
struct ServiceClient {
  std::string user_agent;  // config::kServiceUserAgent, "Solvane/<version>"
  long max_redirects;      // followed like any client's default; https targets only
  // No time limit of its own: the request waits as long as the transport lets it.
};

ServiceClient service_client();

// The resolve endpoint of a service origin: origin + "/api/v1" + "/resolve".
std::string resolve_endpoint(std::string_view origin);

// Posts {"url": input} (the input exactly as received) to the service and reads the
// reply: the channel ID, or a ServiceError.
async::Task<std::expected<std::string, ServiceError>> resolve_remote(std::string input, std::string service_origin,
                                                                     http::NetworkOptions options);

}  // namespace solvane::api
