// A platform window that records what the shell asks of it, for tests that need no
// display.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/platform/platform.h"

namespace solvane::desktop::test {

struct FakeDialogs final : platform::Dialogs {
  struct Shown {
    std::string title;
    std::string text;
    platform::MessageKind kind;
  };
  std::vector<Shown> messages;
  std::vector<std::string> confirmations;
  std::vector<std::function<void(bool)>> pending;

  void message(std::string title, std::string text, platform::MessageKind kind) override {
    messages.push_back({std::move(title), std::move(text), kind});
  }
  void confirm(std::string, std::string text, std::function<void(bool)> answer) override {
    confirmations.push_back(std::move(text));
    pending.push_back(std::move(answer));
  }
};

struct FakeWindow final : platform::Window {
  FakeDialogs fake_dialogs;
  std::string_view label() const override { return "main"; }
  std::string title() const override { return "Solvane"; }
  platform::WindowSize size() const override { return {}; }
  platform::WindowSize min_size() const override { return {}; }
  bool is_open() const override { return true; }
  platform::WebView& web_view() override { std::abort(); }
  platform::Dialogs& dialogs() override { return fake_dialogs; }
  platform::Clipboard& clipboard() override { std::abort(); }
};

}  // namespace solvane::desktop::test
