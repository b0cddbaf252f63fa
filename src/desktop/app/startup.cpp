#include "desktop/app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "async/runtime.h"
#include "desktop/app/app_builder.h"
#include "desktop/app/desktop_config.h"
#include "desktop/app/dialog_plugin.h"
#include "desktop/app/updater_plugin.h"
#include "lib/command_handler.h"

namespace solvane::desktop {
namespace {

// Exit status when the application context cannot be created.
constexpr int kContextFailureStatus = 101;

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", one_line(message).c_str());
  std::fflush(stderr);
  std::abort();
}

struct ContextJob {
  const ContextFactory* make;
  std::optional<std::expected<AppContext, ShellError>> result;
};

void* run_context_job(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception must not leave the thread (that would end the process with an
  // abort); it fails the context like any other error.
  try {
    job->result.emplace((*job->make)());
  } catch (const std::exception& error) {
    job->result.emplace(std::unexpected(ShellError{ShellErrorKind::Context, error.what()}));
  } catch (...) {
    job->result.emplace(std::unexpected(ShellError{ShellErrorKind::Context, "unknown exception"}));
  }
  return nullptr;
}

CommandDispatch command_handler(async::Runtime& runtime, const http::NetworkOptions& network) {
  lib::HandlerOptions options;
  options.network = network;
  options.service_origin = std::string(config::kServiceOrigin);
  auto handler = std::make_shared<lib::CommandHandler>(runtime, std::move(options));
  return [handler](std::string_view name, std::string args_json, lib::ReplyFn reply) {
    return handler->invoke(name, std::move(args_json), std::move(reply));
  };
}

}  // namespace

std::expected<AppContext, ShellError> create_context_on_thread(const ContextFactory& make_context) {
  ContextJob job{&make_context, std::nullopt};
  pthread_attr_t attributes;
  int status = pthread_attr_init(&attributes);
  if (status == 0) status = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

AppBuilder& register_application(AppBuilder& builder, async::Runtime& runtime, const http::NetworkOptions& network) {
  builder.plugin(std::make_shared<DialogPlugin>());
  builder.plugin(std::make_shared<UpdaterPlugin>(runtime, UpdaterSettings{network}));
  builder.invoke_handler(command_handler(runtime, network));
  return builder;
}

void run_application(BackendFactory make_backend) { run_application(make_backend, ContextFactory(make_context)); }

void run_application(BackendFactory make_backend, const ContextFactory& make_context) {
  AppBuilder builder(make_backend());
  register_application(builder, async::Runtime::shared());

  auto context = create_context_on_thread(make_context);
  if (!context) {
    std::fprintf(stderr, "%s\n",
                 one_line("failed to create the application context: " + context.error().detail).c_str());
    std::fflush(stderr);
    std::exit(kContextFailureStatus);
  }

  auto app = std::move(builder).build(std::move(*context));
  if (!app) fatal("error while running application: " + app.error().display());
  std::exit(app->run());
}

}  // namespace solvane::desktop
