#include "desktop/app/app_builder.h"

#include "desktop/app/bridge.h"
#include "desktop/app/page_server.h"

namespace solvane::desktop {

AppBuilder& AppBuilder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandDispatch dispatch) {
  dispatch_ = std::move(dispatch);
  return *this;
}

std::expected<App, ShellError> AppBuilder::build(AppContext context) && {
  for (const auto& plugin : plugins_) {
    if (auto initialized = plugin->initialize(context); !initialized) return std::unexpected(initialized.error());
  }
  if (auto ready = backend_->initialize(); !ready) return std::unexpected(ready.error());

  auto shared_context = std::make_shared<const AppContext>(std::move(context));
  const AppContext& ctx = *shared_context;

  platform::ShellSpec spec;
  spec.app_id = ctx.identifier;
  spec.product_name = ctx.product_name;
  spec.version = ctx.version;
  spec.window = ctx.window;
  if (ctx.embedded_page) {
    auto pages =
        std::make_shared<const PageServer>(ctx.page_scheme, ctx.page_host, ctx.assets, ctx.content_security_policy);
    spec.start_url = pages->start_url();
    spec.page_origin = pages->origin();
    spec.pages = std::move(pages);
  } else {
    spec.start_url = ctx.dev_server_url;
    spec.page_origin = origin_of(ctx.dev_server_url);
  }
  spec.init_scripts.push_back(bridge_script());
  for (const auto& plugin : plugins_) {
    if (auto script = plugin->init_script(); !script.empty()) spec.init_scripts.push_back(std::move(script));
  }
  spec.bridge_channel = std::string(kBridgeChannel);
  auto router = std::make_shared<const CommandRouter>(shared_context, std::move(plugins_), std::move(dispatch_));
  auto bridge = std::make_shared<const Bridge>(spec.page_origin, std::move(router));
  spec.bridge = [bridge](std::string_view page_uri, std::string_view message, platform::Window& window,
                         platform::BridgeReply reply) { bridge->handle(page_uri, message, window, std::move(reply)); };
  return App(std::move(backend_), std::move(spec));
}

int App::run() { return backend_->run(spec_); }

std::expected<std::unique_ptr<platform::Window>, ShellError> App::open_window() { return backend_->open_window(spec_); }

}  // namespace solvane::desktop
