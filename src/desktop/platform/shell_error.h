// The one error type of the desktop shell.
#pragma once

#include <string>
#include <string_view>

namespace solvane::desktop {

enum class ShellErrorKind {
  Context,  // the application context could not be created
  Plugin,   // a plugin rejected its configuration
  Display,  // the windowing system could not be reached
  Window,   // the window could not be created
  Script,   // a script evaluated in the page failed
};

struct ShellError {
  ShellErrorKind kind;
  std::string detail;

  // A fixed prefix per kind followed by the detail, e.g. "plugin: bad key".
  std::string display() const;
};

}  // namespace solvane::desktop
