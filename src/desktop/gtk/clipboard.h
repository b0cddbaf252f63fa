// The system clipboard (GDK's CLIPBOARD selection).
#pragma once

#include "desktop/platform/platform.h"

namespace solvane::desktop::gtk {

class GtkSystemClipboard final : public platform::Clipboard {
 public:
  void write_text(std::string text) override;
  void read_text(std::function<void(std::optional<std::string>)> done) override;
};

}  // namespace solvane::desktop::gtk
