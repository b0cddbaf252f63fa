// The command interface the page reaches through the window shell's bridge.
// Independent of any window: a name and a JSON argument object go in, exactly one
// reply comes out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/http.h"

namespace solvane::async {
class Runtime;
}

namespace solvane::lib {

// The answer of one call. When `fulfilled`, `json` is the command's success JSON
// text; otherwise it is the rejection value as JSON: a CommandError object
// {"code":...,"message":...} or a JSON string for the bridge's plain-text errors.
struct CommandReply {
  bool fulfilled = false;
  std::string json;
};

using ReplyFn = std::function<void(CommandReply)>;

struct HandlerOptions {
  http::NetworkOptions network;
  // Origin of the resolution service ("https://api.solvane.app" by default).
  std::string service_origin;
};

class CommandHandler {
 public:
  CommandHandler(async::Runtime& runtime, HandlerOptions options);

  // Starts the named command as a task on the runtime and returns true at once; the
  // reply is delivered exactly once, on a runtime thread. Returns false, without
  // calling `reply`, when the name is not one of the handler's commands (names
  // compare case-sensitively); the caller then rejects with not_found_message().
  bool invoke(std::string_view name, std::string args_json, ReplyFn reply);

 private:
  async::Runtime& runtime_;
  std::shared_ptr<const HandlerOptions> options_;
};

// "Command NAME not found".
std::string not_found_message(std::string_view name);

}  // namespace solvane::lib
