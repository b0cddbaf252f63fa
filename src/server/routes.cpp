#include "server/routes.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace solvane::server {

std::string_view target_path(std::string_view target) noexcept { return target.substr(0, target.find('?')); }

Route route_of(std::string_view target) noexcept {
  const std::string_view path = target_path(target);
  if (path == "/api/v1/resolve") return Route::Resolve;
  if (path == "/healthz") return Route::Healthz;
  if (path == "/readyz") return Route::Readyz;
  if (path == "/metrics") return Route::Metrics;
  if (path.starts_with("/updates/")) return Route::Updates;
  return Route::Other;
}

std::string_view route_label(Route route) noexcept {
  switch (route) {
    case Route::Resolve: return "/api/v1/resolve";
    case Route::Healthz: return "/healthz";
    case Route::Readyz: return "/readyz";
    case Route::Metrics: return "/metrics";
    case Route::Updates: return "/updates";
    case Route::Other: return "other";
  }
  return "other";
}

namespace {
bool is_plain_name(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}
}  // namespace

std::optional<std::string> update_file_name(std::string_view path) {
  constexpr std::string_view kPrefix = "/updates/";
  constexpr std::string_view kSuffix = ".json";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return std::nullopt;
  const std::string_view name = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (!is_plain_name(name.substr(0, dash)) || !is_plain_name(name.substr(dash + 1))) return std::nullopt;
  return std::string(path.substr(kPrefix.size()));
}

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::optional<std::string>& trusted_proxy) {
  if (!trusted_proxy || forwarded_for.empty()) return std::string(peer);
  boost::system::error_code ec;
  const auto proxy = boost::asio::ip::make_address(*trusted_proxy, ec);
  if (ec) return std::string(peer);
  auto peer_address = boost::asio::ip::make_address(std::string(peer), ec);
  if (ec) return std::string(peer);
  if (peer_address.is_v6() && peer_address.to_v6().is_v4_mapped()) {
    peer_address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer_address.to_v6());
  }
  if (peer_address != proxy) return std::string(peer);
  std::string_view last = forwarded_for.substr(forwarded_for.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  const auto client = boost::asio::ip::make_address(std::string(last), ec);
  if (ec) return std::string(peer);
  return client.to_string();
}

}  // namespace solvane::server
