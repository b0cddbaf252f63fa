// A plugin of the window shell: a named group of commands the page calls as
// "plugin:NAME|COMMAND", plus an optional script that runs in the page before the
// page's own scripts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app/context.h"
#include "desktop/platform/platform.h"
#include "desktop/platform/shell_error.h"
#include "lib/command_handler.h"

namespace solvane::desktop {

// One call of a plugin command, made on the main thread.
struct PluginCall {
  std::string command;       // the part after "|"
  std::string args_json;     // the argument object as JSON text
  platform::Window& window;  // the window whose page made the call
  lib::ReplyFn reply;        // answers exactly once, from any thread
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the application is built; fails when the plugin cannot work with
  // the context's configuration.
  virtual std::expected<void, ShellError> initialize(const AppContext& context) = 0;
  // Runs in the page at document start, after the bridge and before the page's own
  // scripts; empty for none.
  virtual std::string init_script() const = 0;
  virtual bool has_command(std::string_view command) const = 0;
  // Runs a command that has_command() accepted.
  virtual void invoke(PluginCall call) = 0;
};

}  // namespace solvane::desktop
