#include "desktop/app/updater_plugin.h"

#include <chrono>
#include <string>

#include "async/runtime.h"
#include "config/config.h"
#include "desktop/app/command_router.h"
#include "desktop/app/desktop_config.h"
#include "lib/json.h"

namespace solvane::desktop {
namespace {

using updater::Manifest;
using updater::UpdaterError;
using updater::UpdaterErrorKind;
using Config = UpdaterPlugin::Config;
using State = UpdaterPlugin::State;

enum class Command { Check, Download, Install, DownloadAndInstall };

std::optional<Command> find_command(std::string_view name) {
  if (name == "check") return Command::Check;
  if (name == "download") return Command::Download;
  if (name == "install") return Command::Install;
  if (name == "download_and_install") return Command::DownloadAndInstall;
  return std::nullopt;
}

UpdaterError network_error(const http::HttpError& error) {
  return {UpdaterErrorKind::Network,
          std::string(http::kind_name(error.kind)) + ": " + error.detail + " (" + error.url + ")"};
}

async::Task<std::expected<http::Response, UpdaterError>> fetch(const Config& config, std::string url,
                                                               std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = std::move(url);
  request.user_agent = std::string(solvane::config::kServiceUserAgent);
  request.total_timeout = timeout;
  request.max_redirects = 5;
  auto response = co_await http::perform(std::move(request), config.network);
  if (!response) co_return std::unexpected(network_error(response.error()));
  co_return std::move(*response);
}

// The manifest of a newer version, or nullopt when there is none.
async::Task<std::expected<std::optional<Manifest>, UpdaterError>> check(const Config& config) {
  auto response = co_await fetch(config, config.manifest_url, std::chrono::seconds(30));
  if (!response) co_return std::unexpected(response.error());
  if (response->status == 204) co_return std::nullopt;
  if (response->status != 200) {
    co_return std::unexpected(UpdaterError{
        UpdaterErrorKind::Network, "the update server answered with status " + std::to_string(response->status)});
  }
  auto manifest = updater::parse_manifest(response->body);
  if (!manifest) co_return std::unexpected(manifest.error());
  if (!(manifest->version > config.current)) co_return std::nullopt;
  co_return std::move(*manifest);
}

async::Task<std::expected<UpdaterPlugin::Downloaded, UpdaterError>> download(const Config& config) {
  auto available = co_await check(config);
  if (!available) co_return std::unexpected(available.error());
  if (!*available) {
    co_return std::unexpected(
        UpdaterError{UpdaterErrorKind::NoUpdate, "version " + config.current_text + " is the newest"});
  }
  const Manifest& manifest = **available;
  auto response = co_await fetch(config, manifest.url, std::chrono::minutes(10));
  if (!response) co_return std::unexpected(response.error());
  if (response->status != 200) {
    co_return std::unexpected(UpdaterError{
        UpdaterErrorKind::Network, "the package download answered with status " + std::to_string(response->status)});
  }
  // Nothing unverified is kept: the bytes are dropped unless the signature holds.
  auto verified = updater::verify_minisign(config.key, response->body, manifest.signature);
  if (!verified) co_return std::unexpected(verified.error());
  co_return UpdaterPlugin::Downloaded{manifest.version_text, std::move(response->body)};
}

UpdaterError install_unsupported() {
  return {UpdaterErrorKind::Unsupported,
          "on " + std::string(config::kUpdateTarget) + " updates are installed by the system's package manager"};
}

lib::CommandReply rejected(const UpdaterError& error) { return reject_with_text(error.display()); }

async::Task<void> run(Command command, std::shared_ptr<const Config> config, std::shared_ptr<State> state,
                      lib::ReplyFn reply) {
  switch (command) {
    case Command::Check: {
      auto available = co_await check(*config);
      if (!available) {
        reply(rejected(available.error()));
      } else if (!*available) {
        reply({true, "null"});
      } else {
        lib::Json answer;
        answer["version"] = (*available)->version_text;
        answer["current_version"] = config->current_text;
        answer["date"] = (*available)->pub_date;
        answer["body"] = (*available)->notes;
        reply({true, lib::write_json(answer)});
      }
      co_return;
    }
    case Command::Download:
    case Command::DownloadAndInstall: {
      auto downloaded = co_await download(*config);
      if (!downloaded) {
        reply(rejected(downloaded.error()));
        co_return;
      }
      lib::Json answer;
      answer["version"] = downloaded->version;
      answer["size"] = downloaded->package.size();
      {
        std::lock_guard lock(state->mutex);
        state->downloaded = std::move(*downloaded);
      }
      if (command == Command::DownloadAndInstall) {
        reply(rejected(install_unsupported()));
      } else {
        reply({true, lib::write_json(answer)});
      }
      co_return;
    }
    case Command::Install: reply(rejected(install_unsupported())); co_return;
  }
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(async::Runtime& runtime, UpdaterSettings settings)
    : runtime_(runtime), settings_(std::move(settings)) {}

std::expected<void, ShellError> UpdaterPlugin::initialize(const AppContext& context) {
  auto key = updater::parse_public_key(context.update_public_key);
  if (!key) return std::unexpected(ShellError{ShellErrorKind::Plugin, "updater: " + key.error().display()});
  const auto current = updater::parse_version(context.version);
  if (!current) {
    return std::unexpected(ShellError{ShellErrorKind::Plugin, "updater: invalid version " + context.version});
  }
  const std::string url = updater::expand_endpoint(context.update_endpoint, config::kUpdateTarget, config::kUpdateArch);
  if (!url.starts_with("https://")) {
    return std::unexpected(ShellError{ShellErrorKind::Plugin, "updater: the endpoint is not https: " + url});
  }
  config_ = std::make_shared<const Config>(Config{url, *key, *current, context.version, settings_.network});
  return {};
}

bool UpdaterPlugin::has_command(std::string_view command) const { return find_command(command).has_value(); }

void UpdaterPlugin::invoke(PluginCall call) {
  const auto command = find_command(call.command);
  if (!command || !config_) {
    call.reply(reject_with_text("the updater is not initialised"));
    return;
  }
  runtime_.spawn(run(*command, config_, state_, std::move(call.reply)));
}

}  // namespace solvane::desktop
