// Running work on the GTK main thread.
#pragma once

#include <functional>

namespace solvane::desktop::gtk {

// Runs `job` on the thread that owns GLib's default main context: at once when the
// caller is that thread, otherwise from the event loop as soon as it can.
void post_to_main(std::function<void()> job);

}  // namespace solvane::desktop::gtk
