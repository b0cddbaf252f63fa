// Assembles the application the way the window shell expects: a builder collects the
// plugins and the command handler, build() joins them with the application context
// (initialising the plugins), and run() hands control to the event loop.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "desktop/app/command_router.h"
#include "desktop/app/context.h"
#include "desktop/app/plugin.h"
#include "desktop/platform/platform.h"

namespace solvane::desktop {

class App {
 public:
  // Runs the event loop on the calling thread; the window opens once it is ready.
  // Gives the loop's exit status.
  int run();
  // Opens the window at once (the back end is already initialised). For callers that
  // drive the event loop themselves.
  std::expected<std::unique_ptr<platform::Window>, ShellError> open_window();

  const platform::ShellSpec& spec() const { return spec_; }

 private:
  friend class AppBuilder;
  App(std::unique_ptr<platform::Backend> backend, platform::ShellSpec spec)
      : backend_(std::move(backend)), spec_(std::move(spec)) {}

  std::unique_ptr<platform::Backend> backend_;
  platform::ShellSpec spec_;
};

// Makes the platform back end the application runs on (gtk::make_backend in this build).
using BackendFactory = std::unique_ptr<platform::Backend> (*)();

class AppBuilder {
 public:
  // A builder on `backend`, with no plugins and no command handler.
  explicit AppBuilder(std::unique_ptr<platform::Backend> backend) : backend_(std::move(backend)) {}

  AppBuilder& plugin(std::shared_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandDispatch dispatch);

  // Initialises the plugins with the context and connects to the windowing system.
  std::expected<App, ShellError> build(AppContext context) &&;

 private:
  std::unique_ptr<platform::Backend> backend_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  CommandDispatch dispatch_;
};

}  // namespace solvane::desktop
