#include "lib/command_handler.h"

#include <exception>
#include <new>
#include <optional>

#include "api/service_client.h"
#include "async/runtime.h"
#include "lib/arguments.h"
#include "lib/bulk.h"
#include "lib/command_error.h"
#include "lib/json.h"
#include "local_resolver/fetch.h"

namespace solvane::lib {
namespace {

enum class Command { ResolveLocal, ResolveLocalBulk, Resolve };

std::optional<Command> find_command(std::string_view name) {
  if (name == "resolve_local") return Command::ResolveLocal;
  if (name == "resolve_local_bulk") return Command::ResolveLocalBulk;
  if (name == "resolve") return Command::Resolve;
  return std::nullopt;
}

CommandReply fulfilled(std::string json) { return {true, std::move(json)}; }
CommandReply rejected(const CommandError& error) { return {false, to_json(error)}; }
// The bridge's own failures reject with a plain text, sent as a JSON string.
CommandReply rejected_text(const std::string& text) { return {false, write_json(Json(text))}; }

std::string resolve_response(const std::string& channel_id) {
  Json object;
  object["channel_id"] = channel_id;
  return write_json(object);
}

async::Task<CommandReply> run_command(Command command, std::string args_json,
                                      std::shared_ptr<const HandlerOptions> options) {
  const Json args = Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  switch (command) {
    case Command::ResolveLocal: {
      auto url = read_text_argument(args, "resolve_local", "url");
      if (!url) co_return rejected_text(url.error());
      auto outcome = co_await local_resolver::resolve_input(std::move(*url), options->network);
      if (!outcome) co_return rejected(to_command_error(outcome.error()));
      co_return fulfilled(resolve_response(*outcome));
    }
    case Command::ResolveLocalBulk: {
      auto urls = read_text_list_argument(args, "resolve_local_bulk", "urls");
      if (!urls) co_return rejected_text(urls.error());
      auto outcome = co_await resolve_local_bulk(std::move(*urls), options->network);
      if (!outcome) co_return rejected(outcome.error());
      co_return fulfilled(to_json(*outcome));
    }
    case Command::Resolve: {
      auto url = read_text_argument(args, "resolve", "url");
      if (!url) co_return rejected_text(url.error());
      auto outcome = co_await api::resolve_remote(std::move(*url), options->service_origin, options->network);
      if (!outcome) co_return rejected(to_command_error(outcome.error()));
      co_return fulfilled(resolve_response(*outcome));
    }
  }
  co_return rejected_text("unknown command");
}

// The answer of a call whose task ended with an exception (std::bad_alloc included).
// Made without throwing: when even this text cannot be had, the fixed text stands.
CommandReply internal_reply(const char* what) noexcept {
  try {
    return rejected(internal_error(what));
  } catch (...) {
    try {
      return CommandReply{false, R"({"code":"INTERNAL","message":"internal error"})"};
    } catch (...) {
      return CommandReply{false, {}};
    }
  }
}

CommandReply internal_reply(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::bad_alloc&) {
    return internal_reply("out of memory");
  } catch (const std::exception& e) {
    return internal_reply(e.what());
  } catch (...) {
    return internal_reply("unexpected failure");
  }
}

// Delivers the answer; a reply function that throws has done what it could.
void deliver(const ReplyFn& reply, CommandReply answer) noexcept {
  try {
    reply(std::move(answer));
  } catch (...) {
  }
}

async::Task<void> run_and_reply(Command command, std::string args_json, std::shared_ptr<const HandlerOptions> options,
                                std::shared_ptr<ReplyFn> reply) {
  std::exception_ptr failure;
  std::optional<CommandReply> answer;
  try {
    answer.emplace(co_await run_command(command, std::move(args_json), std::move(options)));
  } catch (...) {
    failure = std::current_exception();
  }
  // Every call is answered exactly once, also when its work threw.
  deliver(*reply, answer ? std::move(*answer) : internal_reply(failure));
}

}  // namespace

CommandHandler::CommandHandler(async::Runtime& runtime, HandlerOptions options)
    : runtime_(runtime), options_(std::make_shared<const HandlerOptions>(std::move(options))) {}

bool CommandHandler::invoke(std::string_view name, std::string args_json, ReplyFn reply) {
  const auto command = find_command(name);
  if (!command) return false;
  // The reply is shared with the task, so that it can still be answered here when
  // the task cannot even be started (memory ran out).
  std::shared_ptr<ReplyFn> shared_reply;
  try {
    shared_reply = std::make_shared<ReplyFn>(std::move(reply));
    runtime_.spawn(run_and_reply(*command, std::move(args_json), options_, shared_reply));
  } catch (...) {
    deliver(shared_reply ? *shared_reply : reply, internal_reply(std::current_exception()));
  }
  return true;
}

std::string not_found_message(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace solvane::lib
