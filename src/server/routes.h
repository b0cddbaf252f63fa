// Pure routing helpers: which route a request target names, client addresses
// behind a trusted proxy, and update manifest names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::server {

enum class Route { Resolve, Healthz, Readyz, Metrics, Updates, Other };

// The route of a request target (its query ignored).
Route route_of(std::string_view target) noexcept;
// "/api/v1/resolve", "/healthz", "/readyz", "/metrics", "/updates", "other": the
// label used in metrics.
std::string_view route_label(Route route) noexcept;
// The request target without its query.
std::string_view target_path(std::string_view target) noexcept;

// The file name an update path asks for: "/updates/{target}-{arch}.json" where target
// and arch are plain names (ASCII letters, digits and "_", 1 to 32 each), so that
// nothing but a file directly in the updates folder can be named.
std::optional<std::string> update_file_name(std::string_view path);

// The client's address: the peer's, or, when the peer is the trusted proxy, the last
// address in X-Forwarded-For (the one that proxy appended) when it is an IP address.
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::optional<std::string>& trusted_proxy);

}  // namespace solvane::server
