// Test build of the desktop application whose application context cannot be made:
// the start-up routine of the shipped program, with a context factory that fails.
#include "desktop/app/startup.h"

int main() {
  solvane::desktop::run_application([]() -> std::expected<solvane::desktop::AppContext, solvane::desktop::ShellError> {
    return std::unexpected(
        solvane::desktop::ShellError{solvane::desktop::ShellErrorKind::Context, "forced failure of the test build"});
  });
}
