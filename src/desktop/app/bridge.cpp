#include "desktop/app/bridge.h"

#include <string>

#include "lib/json.h"
#include "text/ascii.h"
#include "url/url.h"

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

std::string origin_of(std::string_view page_url) {
  auto parsed = url::parse(page_url);
  if (!parsed) return {};
  if (parsed->scheme == "blob") {
    // The origin of a blob: URL is that of the URL its path holds.
    if (!parsed->opaque_path) return {};
    parsed = url::parse(parsed->path_text);
    if (!parsed || parsed->scheme == "blob") return {};
  }
  if (parsed->is_special()) {
    const std::string origin = parsed->origin();
    return origin == "null" ? std::string() : origin;  // file: has an opaque origin
  }
  // The application's own scheme is not a special one, so the URL Standard gives its
  // URLs an opaque origin; the page's origin is still scheme, host and port, with
  // the host (kept as written for such schemes) compared in lower case.
  const std::string& host = parsed->host_text();  // empty when there is none
  if (host.empty()) return {};
  std::string origin = parsed->scheme + "://";
  for (const char c : host) origin += text::ascii_lower(c);
  if (const auto port = parsed->port) {
    origin += ':';
    origin += std::to_string(*port);
  }
  return origin;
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
  router_->invoke(command, args, window,
                  [reply = std::move(reply)](const lib::CommandReply& answer) { reply(bridge_reply_text(answer)); });
}

}  // namespace solvane::desktop
