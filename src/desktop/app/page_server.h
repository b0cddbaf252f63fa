// Serves the embedded page from memory under the application's own scheme: the
// platform-independent half of the web view's scheme handler.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app/assets.h"

namespace solvane::desktop {

struct PageResponse {
  int status = 200;
  std::string reason;
  std::string media_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class PageServer {
 public:
  PageServer(std::string scheme, const std::string& host, AssetStore assets, std::string content_security_policy);

  const std::string& scheme() const { return scheme_; }
  // "scheme://host"
  const std::string& origin() const { return origin_; }
  // The URL of the start page, origin + "/index.html".
  std::string start_url() const;

  // The response to a request for `uri`: the decompressed file with its media type and
  // the content security policy, or 404 when the URI is not one of the page's files
  // (another host included).
  PageResponse respond(std::string_view uri) const;

 private:
  std::string scheme_;
  std::string origin_;
  AssetStore assets_;
  std::string content_security_policy_;
};

}  // namespace solvane::desktop
