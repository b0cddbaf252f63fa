// The application window: a GtkWindow with the default menu bar above the web view.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "desktop/gtk/clipboard.h"
#include "desktop/gtk/dialogs.h"
#include "desktop/gtk/web_view.h"
#include "desktop/platform/platform.h"

namespace solvane::desktop::gtk {

class GtkShellWindow final : public platform::Window {
 public:
  // Builds the window described by spec.window, belonging to `application` when set,
  // and starts loading spec.start_url.
  GtkShellWindow(const platform::ShellSpec& spec, GtkApplication* application);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  std::string_view label() const override { return label_; }
  std::string title() const override;
  platform::WindowSize size() const override;
  platform::WindowSize min_size() const override { return min_size_; }
  bool is_open() const override { return window_ != nullptr; }
  platform::WebView& web_view() override { return *page_; }
  platform::Dialogs& dialogs() override { return dialogs_; }
  platform::Clipboard& clipboard() override { return clipboard_; }

  GtkWindow* gtk_window() const { return window_; }
  void present();

 private:
  std::string label_;
  platform::WindowSize min_size_;
  GtkWindow* window_ = nullptr;
  GtkDialogs dialogs_;
  GtkSystemClipboard clipboard_;
  std::unique_ptr<GtkPageView> page_;
};

}  // namespace solvane::desktop::gtk
