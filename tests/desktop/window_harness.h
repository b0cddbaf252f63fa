// Drives the real shell window from a test: pumps the GTK main loop until a
// condition holds, and evaluates scripts in the page.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/platform/platform.h"

namespace solvane::desktop::test {

// Runs the main loop until `done` is true or `timeout` has passed; gives `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Lets the main loop run for `duration`.
inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// Runs `body` as an async function in the page and gives its JSON result.
inline std::expected<std::string, std::string> evaluate(platform::WebView& view, const std::string& body,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // Shared with the callback, which may still come after a timeout.
  auto result = std::make_shared<std::optional<std::expected<std::string, ShellError>>>();
  view.evaluate(body, [result](std::expected<std::string, ShellError> value) { *result = std::move(value); });
  if (!pump_until([&] { return result->has_value(); }, timeout)) return std::unexpected("timed out");
  if (!**result) return std::unexpected((*result)->error().display());
  return ***result;
}

}  // namespace solvane::desktop::test
