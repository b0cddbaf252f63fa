// The pages and the service that the command-layer tests resolve against, on a
// TlsServer (register before start()):
//   GET /@found              a canonical link to /channel/ + page_id
//   GET /@empty              a page without any channel ID (a parse failure)
//   GET /@gone, /@missing    404 (a network failure)
//   POST /api/v1/resolve     {"channel_id": service_id, "extra": 1}, or 404 with
//                            CHANNEL_NOT_FOUND when the request body holds "missing";
//                            each call counted in service_calls when given.
#pragma once

#include <atomic>
#include <string>

#include "support/tls_server.h"

namespace solvane::test {

void serve_stand_in_site(TlsServer& server, const std::string& page_id, const std::string& service_id,
                         std::atomic<int>* service_calls = nullptr);

}  // namespace solvane::test
