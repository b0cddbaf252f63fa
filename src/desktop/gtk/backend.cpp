#include "desktop/gtk/backend.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "desktop/gtk/shell_window.h"

namespace solvane::desktop::gtk {
namespace {

struct Running {
  const platform::ShellSpec* spec;
  std::unique_ptr<GtkShellWindow> window;
};

void on_activate(GtkApplication* application, gpointer data) {
  auto* running = static_cast<Running*>(data);
  // A second start of the application only brings the existing window forward.
  if (running->window && running->window->is_open()) {
    running->window->present();
    return;
  }
  running->window = std::make_unique<GtkShellWindow>(*running->spec, application);
  if (!running->window->is_open()) {
    std::fprintf(stderr, "Failed to setup app: the window could not be created\n");
    std::abort();
  }
}

}  // namespace

std::expected<void, ShellError> GtkBackend::initialize() {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(ShellError{ShellErrorKind::Display, "cannot open the display"});
  }
  return {};
}

std::expected<std::unique_ptr<platform::Window>, ShellError> GtkBackend::open_window(const platform::ShellSpec& spec) {
  auto window = std::make_unique<GtkShellWindow>(spec, nullptr);
  if (!window->is_open()) return std::unexpected(ShellError{ShellErrorKind::Window, "the window could not be created"});
  return window;
}

int GtkBackend::run(const platform::ShellSpec& spec) {
  Running running{&spec, nullptr};
  GtkApplication* application = gtk_application_new(spec.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &running);
  // The application takes no arguments.
  const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
  running.window.reset();
  g_object_unref(application);
  return status;
}

std::unique_ptr<platform::Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace solvane::desktop::gtk
