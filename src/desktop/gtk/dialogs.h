// Native message and confirmation dialogs (GtkMessageDialog), transient for the
// application window.
#pragma once

#include <gtk/gtk.h>

#include "desktop/platform/platform.h"

namespace solvane::desktop::gtk {

class GtkDialogs final : public platform::Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}
  void forget_parent() { parent_ = nullptr; }

  void message(std::string title, std::string text, platform::MessageKind kind) override;
  void confirm(std::string title, std::string text, std::function<void(bool)> answer) override;

 private:
  GtkWindow* parent_;
};

}  // namespace solvane::desktop::gtk
