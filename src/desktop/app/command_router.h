// Routes every call from the page: the shell's own application commands
// ("plugin:app|…"), the plugins' commands ("plugin:NAME|…", as far as the window's
// permissions allow) and, for every other name, the application's command handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/context.h"
#include "desktop/app/plugin.h"
#include "lib/command_handler.h"

namespace solvane::desktop {

// The application's command handler: starts the named command and returns true, or
// returns false without replying when it has no command of that name.
using CommandDispatch = std::function<bool(std::string_view name, std::string args_json, lib::ReplyFn reply)>;

class CommandRouter {
 public:
  CommandRouter(std::shared_ptr<const AppContext> context, std::vector<std::shared_ptr<Plugin>> plugins,
                CommandDispatch dispatch);

  // Answers the call exactly once through `reply`. Unknown names are rejected with the
  // plain text "Command NAME not found"; plugin commands the window's permissions do
  // not grant with "Command NAME not allowed".
  void invoke(std::string_view name, std::string args_json, platform::Window& window, lib::ReplyFn reply) const;

 private:
  bool permitted(std::string_view name) const;

  std::shared_ptr<const AppContext> context_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  CommandDispatch dispatch_;
};

// A rejection with a plain text, as the bridge sends its own failures.
lib::CommandReply reject_with_text(std::string_view text);
// A success whose value is a JSON string.
lib::CommandReply fulfil_with_text(std::string_view text);

}  // namespace solvane::desktop
