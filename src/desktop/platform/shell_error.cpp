#include "desktop/platform/shell_error.h"

namespace solvane::desktop {

std::string ShellError::display() const {
  std::string_view prefix;
  switch (kind) {
    case ShellErrorKind::Context: prefix = "context: "; break;
    case ShellErrorKind::Plugin: prefix = "plugin: "; break;
    case ShellErrorKind::Display: prefix = "display: "; break;
    case ShellErrorKind::Window: prefix = "window: "; break;
    case ShellErrorKind::Script: prefix = "script: "; break;
  }
  return std::string(prefix) + detail;
}

}  // namespace solvane::desktop
