#include "desktop/app/dialog_plugin.h"

#include "desktop/app/command_router.h"
#include "lib/json.h"

namespace solvane::desktop {
namespace {

// Reads an optional text argument; false when it is present with another type.
bool read_text(const lib::Json& args, const char* key, std::string& into) {
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return true;
  if (!args[key].is_string()) return false;
  into = args[key].get<std::string>();
  return true;
}

lib::CommandReply invalid_args(std::string_view command, std::string_view key) {
  return reject_with_text("invalid args `" + std::string(key) + "` for command `plugin:dialog|" + std::string(command) +
                          "`: expected a string");
}

}  // namespace

std::expected<void, ShellError> DialogPlugin::initialize(const AppContext& context) {
  default_title_ = context.product_name;
  return {};
}

std::string DialogPlugin::init_script() const {
  return R"JS((() => {
  'use strict';
  const bridge = window.__SOLVANE__;
  if (!bridge) return;
  window.alert = (message) => {
    bridge.invoke('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = async (message) => bridge.invoke('plugin:dialog|confirm', { message: String(message) });
})();
)JS";
}

bool DialogPlugin::has_command(std::string_view command) const { return command == "message" || command == "confirm"; }

void DialogPlugin::invoke(PluginCall call) {
  const auto args = lib::Json::parse(call.args_json, nullptr, /*allow_exceptions=*/false);
  std::string message;
  std::string title = default_title_;
  std::string kind = "info";
  for (const auto& [key, into] :
       {std::pair{"message", &message}, std::pair{"title", &title}, std::pair{"kind", &kind}}) {
    if (!read_text(args, key, *into)) {
      call.reply(invalid_args(call.command, key));
      return;
    }
  }

  auto& dialogs = call.window.dialogs();
  if (call.command == "message") {
    const auto type = kind == "error"     ? platform::MessageKind::Error
                      : kind == "warning" ? platform::MessageKind::Warning
                                          : platform::MessageKind::Info;
    dialogs.message(std::move(title), std::move(message), type);
    call.reply({true, "null"});
    return;
  }
  dialogs.confirm(std::move(title), std::move(message), [reply = std::move(call.reply)](bool confirmed) {
    reply({true, confirmed ? "true" : "false"});
  });
}

}  // namespace solvane::desktop
