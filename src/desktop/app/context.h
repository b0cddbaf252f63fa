// The application context: everything the shell starts from, built once at start-up
// from compiled-in values (the configuration and the embedded page) and owned by the
// running application.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "desktop/app/assets.h"
#include "desktop/platform/platform.h"
#include "desktop/platform/shell_error.h"

namespace solvane::desktop {

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  platform::WindowSpec window;
  // Where the window's page comes from: the embedded files served under page_scheme
  // and page_host, or a development server (embedded_page false).
  bool embedded_page = true;
  std::string page_scheme;
  std::string page_host;
  std::string dev_server_url;
  AssetStore assets;
  std::string content_security_policy;
  // The self-update plugin's endpoint template and minisign public key.
  std::string update_endpoint;
  std::string update_public_key;
  // Shell and plugin commands ("plugin:NAME|COMMAND") the window's page may call.
  // The application's own commands need no grant.
  std::vector<std::string> permissions;
};

using ContextFactory = std::function<std::expected<AppContext, ShellError>()>;

// The context from the compiled-in configuration and embedded files. Fails when the
// embedded files are incomplete (no start page, damaged data, a wrong icon size).
std::expected<AppContext, ShellError> make_context();

}  // namespace solvane::desktop
