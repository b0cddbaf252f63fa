// The desktop application's start-up routine.
#pragma once

#include <expected>

#include "desktop/app/app_builder.h"
#include "desktop/app/context.h"
#include "desktop/platform/shell_error.h"
#include "http/http.h"

namespace solvane::async {
class Runtime;
}

namespace solvane::desktop {

// Starts the application on the back end `make_backend` makes and runs it until its
// event loop ends; the process then exits with the loop's status. Never returns.
[[noreturn]] void run_application(BackendFactory make_backend);

// The same with the application context made by `make_context`. The shipped program
// uses the compiled-in context; test programs pass their own.
[[noreturn]] void run_application(BackendFactory make_backend, const ContextFactory& make_context);

// Registers what the application adds to the shell, in order: the native-dialog
// plugin, the self-update plugin and the command handler, both running on `runtime`
// and reaching the network as `network` says (the system's defaults in the shipped
// program).
AppBuilder& register_application(AppBuilder& builder, async::Runtime& runtime,
                                 const http::NetworkOptions& network = {});

// Runs `make_context` on a thread of its own with an 8 MiB stack and waits for it.
// When the thread cannot be started the process stops with "unable to create thread
// with 8MiB stack" and the system's reason.
std::expected<AppContext, ShellError> create_context_on_thread(const ContextFactory& make_context);

inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;

}  // namespace solvane::desktop
