// The native-dialog plugin, "dialog": replaces the page's alert() with a native
// message box (not awaited) and confirm() with a native confirmation whose answer
// arrives as a Promise<boolean>.
//
// Commands: "message" {message, title?, kind?: "info"|"warning"|"error"} answers null
// once the box is shown; "confirm" {message, title?} answers true or false once the
// user has chosen.
#pragma once

#include "desktop/app/plugin.h"

namespace solvane::desktop {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::expected<void, ShellError> initialize(const AppContext& context) override;
  std::string init_script() const override;
  bool has_command(std::string_view command) const override;
  void invoke(PluginCall call) override;

 private:
  std::string default_title_;
};

}  // namespace solvane::desktop
