#include "desktop/app/command_router.h"

#include <algorithm>

#include "lib/json.h"

namespace solvane::desktop {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kAppPlugin = "app";

}  // namespace

lib::CommandReply reject_with_text(std::string_view text) {
  return {false, lib::write_json(lib::Json(std::string(text)))};
}

lib::CommandReply fulfil_with_text(std::string_view text) {
  return {true, lib::write_json(lib::Json(std::string(text)))};
}

CommandRouter::CommandRouter(std::shared_ptr<const AppContext> context, std::vector<std::shared_ptr<Plugin>> plugins,
                             CommandDispatch dispatch)
    : context_(std::move(context)), plugins_(std::move(plugins)), dispatch_(std::move(dispatch)) {}

bool CommandRouter::permitted(std::string_view name) const {
  return std::find(context_->permissions.begin(), context_->permissions.end(), name) != context_->permissions.end();
}

void CommandRouter::invoke(std::string_view name, std::string args_json, platform::Window& window,
                           lib::ReplyFn reply) const {
  if (name.starts_with(kPluginPrefix)) {
    const std::string_view qualified = name.substr(kPluginPrefix.size());
    const auto bar = qualified.find('|');
    if (bar != std::string_view::npos) {
      const std::string_view plugin_name = qualified.substr(0, bar);
      const std::string_view command = qualified.substr(bar + 1);

      if (plugin_name == kAppPlugin) {
        std::optional<std::string_view> answer;
        if (command == "version")
          answer = context_->version;
        else if (command == "name")
          answer = context_->product_name;
        else if (command == "identifier")
          answer = context_->identifier;
        if (answer) {
          reply(permitted(name) ? fulfil_with_text(*answer)
                                : reject_with_text("Command " + std::string(name) + " not allowed"));
          return;
        }
      }
      for (const auto& plugin : plugins_) {
        if (plugin->name() != plugin_name || !plugin->has_command(command)) continue;
        if (!permitted(name)) {
          reply(reject_with_text("Command " + std::string(name) + " not allowed"));
          return;
        }
        plugin->invoke(PluginCall{std::string(command), std::move(args_json), window, std::move(reply)});
        return;
      }
    }
  }
  // The handler takes the reply only when it knows the name; keep a copy to decline.
  lib::ReplyFn decline = reply;
  if (!dispatch_ || !dispatch_(name, std::move(args_json), std::move(reply))) {
    decline(reject_with_text(lib::not_found_message(name)));
  }
}

}  // namespace solvane::desktop
