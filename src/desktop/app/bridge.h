// The command bridge between the page and the application: the script that gives
// the page `window.__SOLVANE__.invoke(command, args)`, and the handling of the
// messages that script posts.
//
// The script posts one JSON text per call, {"command": NAME, "args": {...}}, on the
// script message channel kBridgeChannel, and receives one JSON text back,
// {"ok": true, "value": RESULT} or {"ok": false, "value": REJECTION}; it fulfils or
// rejects the call's promise with `value` (a CommandError object, or a plain text for
// the bridge's own failures).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/app/command_router.h"
#include "desktop/platform/platform.h"
#include "lib/command_handler.h"

namespace solvane::desktop {

inline constexpr std::string_view kBridgeChannel = "solvane";

// The script injected at document start in the main frame.
std::string bridge_script();

// The text the script receives for a command's answer.
std::string bridge_reply_text(const lib::CommandReply& reply);

// The origin ("scheme://host[:port]") of an absolute URL as the URL parser reads it
// (userinfo dropped, host in lower case and IDNA form, default port left out, "\\"
// a path separator in http(s) URLs); for a blob: URL the origin of the URL inside it.
// Empty when there is none (about:blank, data:, file:, no scheme, not a URL).
std::string origin_of(std::string_view page_url);

class Bridge {
 public:
  // Calls are taken only from a page whose origin is `allowed_origin`.
  Bridge(std::string allowed_origin, std::shared_ptr<const CommandRouter> router);

  // Handles one posted message; `reply` receives the answer text exactly once.
  void handle(std::string_view page_uri, std::string_view message, platform::Window& window,
              platform::BridgeReply reply) const;

 private:
  std::string allowed_origin_;
  std::shared_ptr<const CommandRouter> router_;
};

}  // namespace solvane::desktop
