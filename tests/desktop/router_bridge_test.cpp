// Routing of the page's calls and the bridge's message handling, with a recording
// command handler in place of the real one.
#include <gtest/gtest.h>

#include <optional>

#include "config/config.h"
#include "desktop/app/bridge.h"
#include "desktop/app/command_router.h"
#include "desktop/app/context.h"
#include "desktop/app/dialog_plugin.h"
#include "fake_window.h"

namespace {

using namespace solvane::desktop;
using solvane::lib::CommandReply;
using solvane::lib::ReplyFn;

struct Recorded {
  std::string name;
  std::string args;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_context();
    ASSERT_TRUE(made.has_value());
    context_ = std::make_shared<const AppContext>(std::move(*made));
    auto dialog = std::make_shared<DialogPlugin>();
    ASSERT_TRUE(dialog->initialize(*context_).has_value());
    // The handler knows "resolve_local" and answers it at once.
    router_ = std::make_shared<const CommandRouter>(context_, std::vector<std::shared_ptr<Plugin>>{dialog},
                                                    [this](std::string_view name, std::string args, ReplyFn reply) {
                                                      calls_.push_back({std::string(name), args});
                                                      if (name != "resolve_local") return false;
                                                      reply({true, R"({"channel_id":"UCuAXFkgsw1L7xaCfnd5JJOw"})"});
                                                      return true;
                                                    });
  }

  // Calls the router and returns the reply it gave synchronously, if any.
  std::optional<CommandReply> call(std::string_view name, std::string args = "{}") {
    std::optional<CommandReply> answer;
    int replies = 0;
    router_->invoke(name, std::move(args), window_, [&](CommandReply reply) {
      ++replies;
      answer = std::move(reply);
    });
    EXPECT_LE(replies, 1);
    return answer;
  }

  std::shared_ptr<const AppContext> context_;
  std::shared_ptr<const CommandRouter> router_;
  test::FakeWindow window_;
  std::vector<Recorded> calls_;
};

TEST_F(RouterTest, AppVersionIsAnsweredByTheShell) {
  const auto reply = call("plugin:app|version");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->fulfilled);
  EXPECT_EQ(reply->json, "\"" + std::string(solvane::config::kVersion) + "\"");
  EXPECT_TRUE(calls_.empty()) << "the command handler is not asked";
  EXPECT_EQ(call("plugin:app|name")->json, "\"Solvane\"");
}

TEST_F(RouterTest, ApplicationCommandsReachTheHandler) {
  const auto reply = call("resolve_local", R"({"url":"UCuAXFkgsw1L7xaCfnd5JJOw"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->fulfilled);
  EXPECT_EQ(reply->json, R"({"channel_id":"UCuAXFkgsw1L7xaCfnd5JJOw"})");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].name, "resolve_local");
  EXPECT_EQ(calls_[0].args, R"({"url":"UCuAXFkgsw1L7xaCfnd5JJOw"})");
}

TEST_F(RouterTest, UnknownNamesAreRejectedAsNotFound) {
  for (const char* name : {"nope", "Resolve_Local", "RESOLVE_LOCAL", "", "plugin:app|nope", "plugin:nope|x",
                           "plugin:dialog|open", "plugin:app"}) {
    const auto reply = call(name);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_FALSE(reply->fulfilled);
    EXPECT_EQ(reply->json, "\"Command " + std::string(name) + " not found\"");
  }
}

TEST_F(RouterTest, PluginCommandsNeedAGrant) {
  auto restricted = std::make_shared<AppContext>(*context_);
  restricted->permissions = {"plugin:app|version"};
  const auto dialog = std::make_shared<DialogPlugin>();
  ASSERT_TRUE(dialog->initialize(*restricted).has_value());
  const CommandRouter router(restricted, {dialog}, nullptr);
  std::vector<CommandReply> replies;
  for (const char* name : {"plugin:dialog|message", "plugin:app|name", "plugin:app|version"}) {
    router.invoke(name, R"({"message":"hi"})", window_, [&](CommandReply reply) { replies.push_back(reply); });
  }
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].json, "\"Command plugin:dialog|message not allowed\"");
  EXPECT_EQ(replies[1].json, "\"Command plugin:app|name not allowed\"");
  EXPECT_TRUE(replies[2].fulfilled);
  EXPECT_TRUE(window_.fake_dialogs.messages.empty());
}

TEST_F(RouterTest, DialogMessageShowsAtOnceAndConfirmAnswersWhenChosen) {
  const auto shown = call("plugin:dialog|message", R"({"message":"Saved"})");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->json, "null");
  ASSERT_EQ(window_.fake_dialogs.messages.size(), 1u);
  EXPECT_EQ(window_.fake_dialogs.messages[0].text, "Saved");
  EXPECT_EQ(window_.fake_dialogs.messages[0].title, "Solvane");

  for (const bool choice : {true, false}) {
    std::optional<CommandReply> answer;
    router_->invoke("plugin:dialog|confirm", R"({"message":"Delete?"})", window_,
                    [&](CommandReply reply) { answer = reply; });
    EXPECT_FALSE(answer.has_value()) << "the answer waits for the user";
    ASSERT_FALSE(window_.fake_dialogs.pending.empty());
    window_.fake_dialogs.pending.back()(choice);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->fulfilled);
    EXPECT_EQ(answer->json, choice ? "true" : "false");
  }
  EXPECT_EQ(window_.fake_dialogs.confirmations.back(), "Delete?");

  const auto bad = call("plugin:dialog|message", R"({"message":42})");
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->fulfilled);
  EXPECT_EQ(bad->json, "\"invalid args `message` for command `plugin:dialog|message`: expected a string\"");
}

TEST(Origin, OfUrls) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"solvane://localhost/index.html", "solvane://localhost"},
      {"solvane://localhost", "solvane://localhost"},
      {"SOLVANE://LocalHost/x?y#z", "solvane://localhost"},
      {"blob:solvane://localhost/5f0e-11", "solvane://localhost"},
      {"http://localhost:1420/", "http://localhost:1420"},
      {"https://user:pw@example.com:8443/a", "https://example.com:8443"},
      {"https://example.com", "https://example.com"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"javascript:alert(1)", ""},
      {"/index.html", ""},
      {"solvane:///index.html", ""},
      // What the URL parser decides, not a split at the last "@".
      {"https://example.com\\@evil.example/", "https://example.com"},
      {"http://evil.example\\@localhost:1420/", "http://evil.example"},
      {"solvane://localhost\\@evil.example/", "solvane://evil.example"},
      {"solvane://evil@localhost/index.html", "solvane://localhost"},
      {"https://a:b@c@example.com/", "https://example.com"},
      {"HTTPS://EXAMPLE.COM:443/", "https://example.com"},
      {"http://localhost:80/", "http://localhost"},
      {"solvane://localhost:8080/", "solvane://localhost:8080"},
      {"https://B\u00dcCHER.example/", "https://xn--bcher-kva.example"},
      {"https://example.com:99999/", ""},
      {"https://exa mple.com/", ""},
      {"blob:https://example.com/5f0e-11", "https://example.com"},
      {"blob:blob:solvane://localhost/x", ""},
      {"blob:about:blank", ""},
      {"file:///index.html", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST_F(RouterTest, BridgeTakesCallsOnlyFromTheAppsOwnPage) {
  const Bridge bridge("solvane://localhost", router_);
  const auto handle = [&](std::string_view uri, std::string_view message) {
    std::vector<std::string> replies;
    bridge.handle(uri, message, window_, [&](std::string text) { replies.push_back(std::move(text)); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? std::string() : replies[0];
  };
  const std::string version = R"({"command":"plugin:app|version","args":{}})";
  EXPECT_EQ(handle("solvane://localhost/index.html", version),
            R"({"ok":true,"value":")" + std::string(solvane::config::kVersion) + "\"}");
  for (const char* foreign : {"https://example.com/", "solvane://localhost.example.com/index.html", "about:blank", "",
                              "solvane://localhost\\@evil.example/index.html", "blob:https://localhost/x"}) {
    EXPECT_EQ(handle(foreign, version),
              R"({"ok":false,"value":"calls are only taken from the application's own page"})")
        << foreign;
  }
  EXPECT_TRUE(calls_.empty());

  EXPECT_EQ(handle("solvane://localhost/index.html",
                   R"({"command":"resolve_local","args":{"url":"UCuAXFkgsw1L7xaCfnd5JJOw"}})"),
            R"({"ok":true,"value":{"channel_id":"UCuAXFkgsw1L7xaCfnd5JJOw"}})");
  EXPECT_EQ(handle("solvane://localhost/index.html", R"({"command":"nope","args":{}})"),
            R"({"ok":false,"value":"Command nope not found"})");
  for (const char* malformed : {"", "[]", "{\"args\":{}}", "{\"command\":7}", "not json"}) {
    EXPECT_EQ(handle("solvane://localhost/index.html", malformed), R"({"ok":false,"value":"malformed bridge message"})")
        << malformed;
  }
  // Arguments travel as the JSON the page sent; a call without them gets {}.
  handle("solvane://localhost/index.html", R"({"command":"resolve_local"})");
  EXPECT_EQ(calls_.back().args, "{}");
  handle("solvane://localhost/index.html", R"({"command":"resolve_local","args":{"url":"é","n":[1,2]}})");
  EXPECT_EQ(calls_.back().args, R"({"url":"é","n":[1,2]})");
}

TEST(BridgeReply, CarriesOutcomeAndValue) {
  EXPECT_EQ(bridge_reply_text({true, R"({"a":1})"}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(bridge_reply_text({false, R"({"code":"X","message":"y"})"}),
            R"({"ok":false,"value":{"code":"X","message":"y"}})");
  EXPECT_EQ(bridge_reply_text({false, "\"plain\""}), R"({"ok":false,"value":"plain"})");
  EXPECT_EQ(bridge_reply_text({true, ""}), R"({"ok":true,"value":null})");
}

}  // namespace
