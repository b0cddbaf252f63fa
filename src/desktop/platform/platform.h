// The window shell's platform layer: what the application needs from a windowing
// toolkit and its web engine. The application (desktop/app) only talks to these
// interfaces; desktop/gtk implements them with GTK 3 and WebKitGTK. Another back end
// implements the same interfaces and a factory the program's main() hands to
// run_application().
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/platform/shell_error.h"

namespace solvane::desktop {
class PageServer;  // desktop/app/page_server.h: serves the embedded page
}  // namespace solvane::desktop

namespace solvane::desktop::platform {

enum class MessageKind { Info, Warning, Error };

// Native dialogs, owned by a window. Called on the main thread only.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a message box and returns at once.
  virtual void message(std::string title, std::string text, MessageKind kind) = 0;
  // Asks the user to confirm; `answer` runs once on the main thread with the choice
  // (true for OK). When the window goes away first, `answer` is dropped uncalled.
  virtual void confirm(std::string title, std::string text, std::function<void(bool)> answer) = 0;
};

// The system clipboard. Main thread only.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void write_text(std::string text) = 0;
  // Calls `done` on the main thread with the clipboard's text, nullopt when it holds none.
  virtual void read_text(std::function<void(std::optional<std::string>)> done) = 0;
};

// The web view showing the page.
class WebView {
 public:
  virtual ~WebView() = default;
  // The URI of the document in the main frame; empty before the first load.
  virtual std::string uri() const = 0;
  // Runs `body` as the body of an async function in the page and gives its result
  // (after awaiting a returned promise) as JSON text, or the failure.
  virtual void evaluate(std::string body, std::function<void(std::expected<std::string, ShellError>)> done) = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual std::string title() const = 0;
  virtual WindowSize size() const = 0;
  virtual WindowSize min_size() const = 0;
  virtual bool is_open() const = 0;
  virtual WebView& web_view() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Clipboard& clipboard() = 0;
};

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool centered = false;
  std::span<const unsigned char> icon_rgba;  // icon_size x icon_size RGBA pixels
  int icon_size = 0;
};

// Answers a call from the page: the reply text for the injected bridge script.
// May be called on any thread, exactly once.
using BridgeReply = std::function<void(std::string)>;
// Receives one call posted by the bridge script: the page's URI, the posted message
// text, and the window it came from. Runs on the main thread.
using BridgeHandler =
    std::function<void(std::string_view page_uri, std::string_view message, Window& window, BridgeReply reply)>;

// Everything the back end needs to show the application's window.
struct ShellSpec {
  std::string app_id;
  std::string product_name;
  std::string version;
  WindowSpec window;
  // The page is loaded from start_url. When `pages` is set, the back end serves its
  // scheme from memory with it; pages->origin() is the only origin the page may
  // navigate to and the only one whose calls reach `bridge`.
  std::string start_url;
  std::string page_origin;
  std::shared_ptr<const PageServer> pages;
  // Scripts run in the main frame at document start, in order, before the page's own.
  std::vector<std::string> init_scripts;
  // Name of the script message channel the bridge script posts to.
  std::string bridge_channel;
  BridgeHandler bridge;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Connects to the windowing system. Called once, on the main thread, before anything else.
  virtual std::expected<void, ShellError> initialize() = 0;
  // Creates the configured window and starts loading the page. Main thread only.
  virtual std::expected<std::unique_ptr<Window>, ShellError> open_window(const ShellSpec& spec) = 0;
  // Runs the event loop on the calling (main) thread: the window is opened as soon as
  // the loop is ready; returns the loop's exit status when it ends.
  virtual int run(const ShellSpec& spec) = 0;
};

}  // namespace solvane::desktop::platform
