// The WebKitGTK web view that shows the page: its own ephemeral web context (nothing
// is stored on disk), the page's scheme served from memory, the command bridge,
// the native-dialog scripts, navigation limited to the page's origin, no new
// windows, clipboard access for the page, and downloads saved without asking.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "desktop/platform/platform.h"

namespace solvane::desktop::gtk {

class GtkPageView final : public platform::WebView {
 public:
  // Calls from the page are attributed to `window`, which must outlive this view.
  GtkPageView(const platform::ShellSpec& spec, platform::Window& window);
  ~GtkPageView() override;
  GtkPageView(const GtkPageView&) = delete;
  GtkPageView& operator=(const GtkPageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  void load(const std::string& url);

  std::string uri() const override;
  void evaluate(std::string body, std::function<void(std::expected<std::string, ShellError>)> done) override;

 private:
  static gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);

  platform::Window& window_;
  platform::BridgeHandler bridge_;
  std::string page_origin_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace solvane::desktop::gtk
