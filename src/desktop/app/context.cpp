#include "desktop/app/context.h"

#include "desktop/app/desktop_config.h"

namespace solvane::desktop {

std::expected<AppContext, ShellError> make_context() {
  AppContext context;
  context.product_name = std::string(config::kProductName);
  context.version = std::string(config::kVersion);
  context.identifier = std::string(config::kIdentifier);

  const auto icon = embedded::window_icon_rgba();
  if (icon.size() != config::kWindowIconBytes) {
    return std::unexpected(ShellError{ShellErrorKind::Context, "the window icon is not 32 x 32 RGBA pixels"});
  }
  context.window = platform::WindowSpec{
      .label = std::string(config::kWindowLabel),
      .title = std::string(config::kWindowTitle),
      .width = config::kWindowWidth,
      .height = config::kWindowHeight,
      .min_width = config::kWindowMinWidth,
      .min_height = config::kWindowMinHeight,
      .resizable = config::kWindowResizable,
      .decorated = config::kWindowDecorated,
      .visible = config::kWindowVisible,
      .focused = config::kWindowFocused,
      .centered = config::kWindowCentered,
      .icon_rgba = icon,
      .icon_size = config::kWindowIconSize,
  };

#ifdef SOLVANE_DEV_SERVER
  context.embedded_page = false;
#else
  context.embedded_page = true;
#endif
  context.page_scheme = std::string(config::kPageScheme);
  context.page_host = std::string(config::kPageHost);
  context.dev_server_url = std::string(config::kDevServerUrl);
  context.assets = AssetStore(embedded::page_assets());
  const EmbeddedAsset* start = context.assets.find(config::kStartPath);
  if (start == nullptr) return std::unexpected(ShellError{ShellErrorKind::Context, "the start page is not embedded"});
  if (auto page = decompress(*start); !page) return std::unexpected(page.error());

  context.content_security_policy = std::string(config::kContentSecurityPolicy);
  context.update_endpoint = std::string(config::kUpdateEndpoint);
  context.update_public_key = std::string(config::kUpdatePublicKey);
  context.permissions = {
      "plugin:app|version",      "plugin:app|name",        "plugin:app|identifier",
      "plugin:dialog|message",   "plugin:dialog|confirm",  "plugin:updater|check",
      "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
  };
  return context;
}

}  // namespace solvane::desktop
