// The GTK 3 + WebKitGTK back end of the platform layer.
#pragma once

#include <memory>

#include "desktop/platform/platform.h"

namespace solvane::desktop::gtk {

class GtkBackend final : public platform::Backend {
 public:
  std::expected<void, ShellError> initialize() override;
  std::expected<std::unique_ptr<platform::Window>, ShellError> open_window(const platform::ShellSpec& spec) override;
  int run(const platform::ShellSpec& spec) override;
};

// This back end, as the program's main() hands it to run_application().
std::unique_ptr<platform::Backend> make_backend();

}  // namespace solvane::desktop::gtk
