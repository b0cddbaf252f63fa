#include "desktop/gtk/web_view.h"

#include <memory>

#include "desktop/app/bridge.h"
#include "desktop/gtk/downloads.h"
#include "desktop/gtk/main_thread.h"
#include "desktop/gtk/scheme_handler.h"

namespace solvane::desktop::gtk {
namespace {

// Holds a pending bridge call's reply object until it is answered. WebKit objects are
// only touched on the main thread, whichever thread lets go of the reply last.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)), message_(JSC_VALUE(g_object_ref(message))) {}
  ~PendingReply() {
    post_to_main([reply = reply_, message = message_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(message);
    });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message_), text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCValue* message_;
};

}  // namespace

GtkPageView::GtkPageView(const platform::ShellSpec& spec, platform::Window& window)
    : window_(window), bridge_(spec.bridge), page_origin_(spec.page_origin) {
  context_ = webkit_web_context_new_ephemeral();
  if (spec.pages) register_page_scheme(context_, spec.pages);
  save_downloads_without_asking(context_);

  content_ = webkit_user_content_manager_new();
  for (const auto& script : spec.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string signal = "script-message-with-reply-received::" + spec.bridge_channel;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, spec.bridge_channel.c_str(),
                                                                         nullptr);

  // navigator.clipboard.writeText() works from the page's clicks because the page
  // is a secure context; "javascript-can-access-clipboard" stays off, as it would
  // also let scripts read the clipboard without the user asking.
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "javascript-can-access-clipboard", FALSE, "enable-developer-extras", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", settings, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The page opens no windows: window.open() and target=_blank links get nothing.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

GtkPageView::~GtkPageView() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
}

void GtkPageView::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

std::string GtkPageView::uri() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void GtkPageView::evaluate(std::string body, std::function<void(std::expected<std::string, ShellError>)> done) {
  using Done = std::function<void(std::expected<std::string, ShellError>)>;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string detail = error != nullptr ? error->message : "no result";
          g_clear_error(&error);
          (*callback)(std::unexpected(ShellError{ShellErrorKind::Script, std::move(detail)}));
          return;
        }
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*callback)(std::move(text));
      },
      new Done(std::move(done)));
}

gboolean GtkPageView::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer data) {
  auto* self = static_cast<GtkPageView*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  auto pending = std::make_shared<PendingReply>(reply, value);
  self->bridge_(self->uri(), message, self->window_, [pending](std::string answer) {
    post_to_main([pending, answer = std::move(answer)] { pending->answer(answer); });
  });
  return TRUE;
}

gboolean GtkPageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  const auto* self = static_cast<GtkPageView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The page stays on its own origin (blob: URLs it made included); anything
      // else is refused rather than opened.
      if (uri != nullptr && origin_of(uri) == self->page_origin_) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;  // responses: WebKit's own handling (display, or download)
  }
}

}  // namespace solvane::desktop::gtk
