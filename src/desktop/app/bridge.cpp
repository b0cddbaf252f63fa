#include "desktop/app/bridge.h"

#include <algorithm>

#include "lib/json.h"
#include "text/ascii.h"

namespace solvane::desktop {

std::string bridge_script() {
  std::string script = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@CHANNEL@;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const invoke = (command, args) => {
    let message;
    try {
      message = stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then((text) => {
      const reply = parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  };
  Object.defineProperty(window, '__SOLVANE__', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";
  const std::string_view placeholder = "@CHANNEL@";
  script.replace(script.find(placeholder), placeholder.size(), kBridgeChannel);
  return script;
}

std::string bridge_reply_text(const lib::CommandReply& reply) {
  std::string text = reply.fulfilled ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  text += reply.json.empty() ? "null" : reply.json;
  text += '}';
  return text;
}

std::string origin_of(std::string_view url) {
  if (url.starts_with("blob:")) url.remove_prefix(5);
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !url.substr(colon).starts_with("://")) return {};
  std::string scheme(url.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return text::is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    return {};
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), text::ascii_lower);
  const std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return {};
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), text::ascii_lower);
  return scheme + "://" + host;
}

Bridge::Bridge(std::string allowed_origin, std::shared_ptr<const CommandRouter> router)
    : allowed_origin_(std::move(allowed_origin)), router_(std::move(router)) {}

void Bridge::handle(std::string_view page_uri, std::string_view message, platform::Window& window,
                    platform::BridgeReply reply) const {
  if (origin_of(page_uri) != allowed_origin_) {
    reply(bridge_reply_text(reject_with_text("calls are only taken from the application's own page")));
    return;
  }
  const auto call = lib::Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (call.is_discarded() || !call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    reply(bridge_reply_text(reject_with_text("malformed bridge message")));
    return;
  }
  const std::string command = call["command"].get<std::string>();
  const std::string args = call.contains("args") ? lib::write_json(call["args"]) : std::string("{}");
  router_->invoke(command, args, window, [reply = std::move(reply)](lib::CommandReply answer) {
    reply(bridge_reply_text(answer));
  });
}

}  // namespace solvane::desktop
