// The self-update plugin, "updater". It never starts on its own: nothing happens
// until the page calls one of its commands.
//
//   check                 fetches the manifest for this target and architecture from
//                         the update endpoint; answers null when there is nothing
//                         newer, else {"version", "current_version", "date", "body"}
//   download              check, then fetch the package and verify its minisign
//                         signature against the compiled-in key; only a verified
//                         package is kept (in memory); answers {"version", "size"}
//   install               on Linux updates come from the system's package manager:
//                         always rejected with a text saying so
//   download_and_install  download, then install
// Failures reject with a plain text.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/app/plugin.h"
#include "desktop/updater/manifest.h"
#include "desktop/updater/minisign.h"
#include "http/http.h"

namespace solvane::async {
class Runtime;
}

namespace solvane::desktop {

struct UpdaterSettings {
  // How the plugin's requests reach the network; the system's defaults unless set.
  http::NetworkOptions network;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(async::Runtime& runtime, UpdaterSettings settings = {});

  std::string_view name() const override { return "updater"; }
  std::expected<void, ShellError> initialize(const AppContext& context) override;
  std::string init_script() const override { return {}; }
  bool has_command(std::string_view command) const override;
  void invoke(PluginCall call) override;

  // What the plugin works with once initialised; shared with its running tasks.
  struct Config {
    std::string manifest_url;
    updater::MinisignPublicKey key;
    updater::Version current;
    std::string current_text;
    http::NetworkOptions network;
  };
  struct Downloaded {
    std::string version;
    std::string package;  // verified bytes
  };
  struct State {
    std::mutex mutex;
    std::optional<Downloaded> downloaded;
  };

 private:
  async::Runtime& runtime_;
  UpdaterSettings settings_;
  std::shared_ptr<const Config> config_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace solvane::desktop
