#include "lib/fallback.h"

#include <utility>

#include "api/service_client.h"
#include "local_resolver/fetch.h"

namespace solvane::lib {

bool asks_service_after(local_resolver::ResolverErrorKind kind) {
  using enum local_resolver::ResolverErrorKind;
  return kind == Parse || kind == Network;
}

async::Task<std::expected<std::string, CommandError>> resolve_with_fallback(std::string input,
                                                                            http::NetworkOptions network,
                                                                            std::string service_origin) {
  auto local = co_await local_resolver::resolve_input(input, network);
  if (local) co_return std::move(*local);
  if (!asks_service_after(local.error().kind)) co_return std::unexpected(to_command_error(local.error()));
  auto remote = co_await api::resolve_remote(std::move(input), std::move(service_origin), std::move(network));
  if (remote) co_return std::move(*remote);
  co_return std::unexpected(to_command_error(remote.error()));
}

}  // namespace solvane::lib
