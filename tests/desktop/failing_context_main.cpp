// Test build of the desktop application whose application context cannot be made:
// the start-up routine of the shipped program, with a context factory that fails by
// returning an error, or (with the argument "throw") by throwing.
#include <stdexcept>
#include <string_view>

#include "desktop/app/startup.h"
#include "desktop/gtk/backend.h"

int main(int argc, char** argv) {
  const bool throws = argc > 1 && std::string_view(argv[1]) == "throw";
  solvane::desktop::run_application(
      solvane::desktop::gtk::make_backend,
      [throws]() -> std::expected<solvane::desktop::AppContext, solvane::desktop::ShellError> {
        if (throws) throw std::runtime_error("thrown by the test build");
        return std::unexpected(solvane::desktop::ShellError{solvane::desktop::ShellErrorKind::Context,
                                                            "forced failure of the test build"});
      });
}
