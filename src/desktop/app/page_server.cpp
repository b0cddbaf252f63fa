#include "desktop/app/page_server.h"

namespace solvane::desktop {
namespace {

PageResponse plain(int status, std::string reason) {
  PageResponse response;
  response.status = status;
  response.media_type = "text/plain; charset=utf-8";
  response.body = reason;
  response.reason = std::move(reason);
  return response;
}

}  // namespace

PageServer::PageServer(std::string scheme, const std::string& host, AssetStore assets,
                       std::string content_security_policy)
    : scheme_(std::move(scheme)),
      origin_(scheme_ + "://" + host),
      assets_(assets),
      content_security_policy_(std::move(content_security_policy)) {}

std::string PageServer::start_url() const { return origin_ + "/index.html"; }

PageResponse PageServer::respond(std::string_view uri) const {
  if (!uri.starts_with(origin_) || (uri.size() > origin_.size() && uri[origin_.size()] != '/' &&
                                    uri[origin_.size()] != '?' && uri[origin_.size()] != '#')) {
    return plain(404, "Not Found");
  }
  std::string_view path = uri.substr(origin_.size());
  const EmbeddedAsset* asset = assets_.find(path);
  if (asset == nullptr) return plain(404, "Not Found");
  auto body = decompress(*asset);
  if (!body) return plain(500, "Internal Server Error");

  PageResponse response;
  response.status = 200;
  response.reason = "OK";
  response.media_type = std::string(asset->media_type);
  response.headers.emplace_back("Content-Security-Policy", content_security_policy_);
  response.body = std::move(*body);
  return response;
}

}  // namespace solvane::desktop
