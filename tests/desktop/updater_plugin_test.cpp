// The self-update plugin against a local HTTPS server standing in for the update
// endpoint, with packages signed at test time by the minisign program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "async/runtime.h"
#include "config/config.h"
#include "desktop/app/context.h"
#include "desktop/app/updater_plugin.h"
#include "fake_window.h"
#include "lib/json.h"
#include "support/tls_server.h"
#include "test_files.h"

namespace {

using namespace solvane::desktop;
using solvane::lib::CommandReply;
namespace fs = std::filesystem;

// What the stand-in update server answers; changed by each test.
struct Served {
  std::mutex mutex;
  int manifest_status = 204;
  std::string manifest;
  std::string package;
};

class UpdaterPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto dir = solvane::test::TempDir::create();
    ASSERT_TRUE(dir.has_value());
    keys_ = new solvane::test::TempDir(std::move(*dir));
    const fs::path pub = keys_->path() / "test.pub";
    const fs::path sec = keys_->path() / "test.sec";
    ASSERT_EQ(solvane::desktop::test::run_quietly(std::string(MINISIGN_PROGRAM) + " -G -W -p " + pub.string() + " -s " +
                                                  sec.string()),
              0);
    const std::string text = solvane::desktop::test::read_file(pub);
    const auto start = text.find('\n') + 1;
    public_key_ = text.substr(start, text.find('\n', start) - start);
    package_ = std::string(70000, 'p') + "solvane 0.3.0 package";
    const fs::path package = keys_->path() / "solvane.tar.gz";
    solvane::desktop::test::write_file(package, package_);
    ASSERT_EQ(solvane::desktop::test::run_quietly(std::string(MINISIGN_PROGRAM) + " -S -s " + sec.string() + " -m " +
                                                  package.string()),
              0);
    signature_ = solvane::desktop::test::read_file(keys_->path() / "solvane.tar.gz.minisig");
    fs::remove(sec);
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_.error().empty()) << server_.error();
    server_.get("/updates/linux-x86_64.json", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(served_.mutex);
      response.status = served_.manifest_status;
      if (!served_.manifest.empty()) response.set_content(served_.manifest, "application/json");
    });
    server_.get("/pkg/solvane.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(served_.mutex);
      response.set_content(served_.package, "application/octet-stream");
    });
    ASSERT_TRUE(server_.start());

    auto context = make_context();
    ASSERT_TRUE(context.has_value());
    context->update_public_key = public_key_;
    plugin_ =
        std::make_unique<UpdaterPlugin>(solvane::async::Runtime::shared(), UpdaterSettings{server_.network_options()});
    ASSERT_TRUE(plugin_->initialize(*context).has_value());
  }

  void serve(int status, std::string manifest, std::string package = {}) {
    std::lock_guard lock(served_.mutex);
    served_.manifest_status = status;
    served_.manifest = std::move(manifest);
    served_.package = std::move(package);
  }

  static std::string manifest(const std::string& version) {
    solvane::lib::Json json;
    json["version"] = version;
    json["url"] = "https://api.solvane.app/pkg/solvane.tar.gz";
    json["signature"] = signature_;
    json["notes"] = "Faster lookups";
    json["pub_date"] = "2025-02-01T10:00:00Z";
    return solvane::lib::write_json(json);
  }

  CommandReply call(const std::string& command) {
    std::promise<CommandReply> promise;
    auto answer = promise.get_future();
    auto shared = std::make_shared<std::promise<CommandReply>>(std::move(promise));
    plugin_->invoke(PluginCall{command, "{}", window_, [shared](CommandReply reply) { shared->set_value(reply); }});
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return {};
    }
    return answer.get();
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) out.push_back(request.path);
    return out;
  }

  static solvane::test::TempDir* keys_;
  static std::string public_key_;
  static std::string package_;
  static std::string signature_;

  solvane::test::TlsServer server_;
  Served served_;
  test::FakeWindow window_;
  std::unique_ptr<UpdaterPlugin> plugin_;
};

solvane::test::TempDir* UpdaterPluginTest::keys_ = nullptr;
std::string UpdaterPluginTest::public_key_;
std::string UpdaterPluginTest::package_;
std::string UpdaterPluginTest::signature_;

TEST_F(UpdaterPluginTest, NothingIsRequestedUntilTheFirstCommand) {
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(plugin_->init_script(), "") << "the plugin adds nothing to the page";
  serve(204, "");
  const CommandReply reply = call("check");
  EXPECT_TRUE(reply.fulfilled);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(paths(), std::vector<std::string>{"/updates/linux-x86_64.json"});
}

TEST_F(UpdaterPluginTest, CheckComparesTheManifestVersion) {
  serve(200, manifest("0.3.0"));
  CommandReply reply = call("check");
  EXPECT_TRUE(reply.fulfilled);
  EXPECT_EQ(reply.json,
            R"({"version":"0.3.0","current_version":"0.2.2","date":"2025-02-01T10:00:00Z","body":"Faster lookups"})");
  for (const char* not_newer : {"0.2.2", "0.2.2-rc.1", "0.1.9"}) {
    serve(200, manifest(not_newer));
    reply = call("check");
    EXPECT_TRUE(reply.fulfilled) << not_newer;
    EXPECT_EQ(reply.json, "null") << not_newer;
  }
}

TEST_F(UpdaterPluginTest, CheckFailuresAreRejectedWithText) {
  serve(500, "");
  CommandReply reply = call("check");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(reply.json, "\"update download: the update server answered with status 500\"");
  serve(200, "<html>");
  reply = call("check");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(reply.json, "\"update manifest: not a JSON object\"");
}

TEST_F(UpdaterPluginTest, DownloadKeepsOnlyAVerifiedPackage) {
  serve(200, manifest("0.3.0"), package_);
  CommandReply reply = call("download");
  EXPECT_TRUE(reply.fulfilled) << reply.json;
  EXPECT_EQ(reply.json, R"({"version":"0.3.0","size":)" + std::to_string(package_.size()) + "}");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/updates/linux-x86_64.json", "/pkg/solvane.tar.gz"}));

  std::string tampered = package_;
  tampered[10] = 'q';
  serve(200, manifest("0.3.0"), tampered);
  reply = call("download");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(reply.json, "\"update signature: the signature does not match the file\"");

  serve(200, manifest(std::string(solvane::config::kVersion)), package_);
  reply = call("download");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(reply.json, "\"no update: version " + std::string(solvane::config::kVersion) + " is the newest\"");
}

TEST_F(UpdaterPluginTest, InstallIsLeftToThePackageManager) {
  const std::string refusal = "\"not supported: on linux updates are installed by the system's package manager\"";
  CommandReply reply = call("install");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(reply.json, refusal);
  EXPECT_EQ(server_.request_count(), 0u);

  serve(200, manifest("0.3.0"), package_);
  reply = call("download_and_install");
  EXPECT_FALSE(reply.fulfilled);
  EXPECT_EQ(reply.json, refusal);
  EXPECT_EQ(server_.request_count(), 2u) << "the package was downloaded and verified first";

  std::string tampered = package_ + "!";
  serve(200, manifest("0.3.0"), tampered);
  reply = call("download_and_install");
  EXPECT_EQ(reply.json, "\"update signature: the signature does not match the file\"");
}

TEST(UpdaterPluginConfig, UnusableKeyFailsTheBuild) {
  auto context = make_context();
  ASSERT_TRUE(context.has_value());
  context->update_public_key = "RWQ";
  UpdaterPlugin plugin(solvane::async::Runtime::shared());
  const auto initialized = plugin.initialize(*context);
  ASSERT_FALSE(initialized.has_value());
  EXPECT_EQ(initialized.error().kind, ShellErrorKind::Plugin);
  EXPECT_EQ(initialized.error().display(),
            "plugin: updater: update configuration: the public key is not a minisign key");

  context = make_context();
  context->update_endpoint = "http://api.solvane.app/updates/{{target}}-{{arch}}.json";
  EXPECT_EQ(plugin.initialize(*context).error().display(),
            "plugin: updater: the endpoint is not https: http://api.solvane.app/updates/linux-x86_64.json");
}

}  // namespace
