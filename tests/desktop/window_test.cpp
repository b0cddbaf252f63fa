// The real shell window under X (Xvfb in the test run): the GTK back end with its
// WebKit view, the embedded page served from memory, the real bridge, plugins and
// command handler. The update endpoint and the video service are stood in for by a
// local HTTPS server that records what reaches it.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.h"
#include "config/config.h"
#include "desktop/app/app_builder.h"
#include "desktop/app/startup.h"
#include "desktop/gtk/backend.h"
#include "desktop/gtk/downloads.h"
#include "desktop/gtk/shell_window.h"
#include "lib/json.h"
#include "support/test_pki.h"
#include "support/tls_server.h"
#include "test_files.h"
#include "window_harness.h"

namespace {

using namespace solvane::desktop;
using solvane::desktop::test::evaluate;
using solvane::desktop::test::pump_for;
using solvane::desktop::test::pump_until;
using solvane::lib::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChannelId = "UCuAXFkgsw1L7xaCfnd5JJOw";

fs::path output_folder() { return fs::path(SOLVANE_BINARY_DIR) / "test-output" / "desktop"; }

class DesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A home of its own, with a download folder, before GLib reads either.
    auto home = solvane::test::TempDir::create();
    ASSERT_TRUE(home.has_value());
    home_ = new solvane::test::TempDir(std::move(*home));
    fs::create_directories(home_->path() / ".config");
    fs::create_directories(home_->path() / "Downloads");
    solvane::desktop::test::write_file(home_->path() / ".config" / "user-dirs.dirs",
                                       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);

    server_ = new solvane::test::TlsServer();
    ASSERT_TRUE(server_->error().empty()) << server_->error();
    server_->get("/updates/linux-x86_64.json",
                 [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    ASSERT_TRUE(server_->start());

    // Assembled as the shipped program does it, with the network pointed at the
    // stand-in server.
    AppBuilder builder(solvane::desktop::gtk::make_backend());
    register_application(builder, solvane::async::Runtime::shared(), server_->network_options());
    auto context = create_context_on_thread(make_context);
    ASSERT_TRUE(context.has_value());
    auto app = std::move(builder).build(std::move(*context));
    ASSERT_TRUE(app.has_value()) << app.error().display();
    app_ = new App(std::move(*app));
    auto window = app_->open_window();
    ASSERT_TRUE(window.has_value()) << window.error().display();
    window_ = window->release();

    // Loaded once the start-up script has filled the version pill.
    const bool loaded = pump_until(
        [] {
          auto text =
              evaluate(window_->web_view(), "return document.getElementById('app-version')?.textContent ?? ''", 2s);
          return text && *text == "\"v" + std::string(solvane::config::kVersion) + "\"";
        },
        60s);
    ASSERT_TRUE(loaded) << "the page did not load";
  }

  static void TearDownTestSuite() {
    delete window_;
    delete app_;
    delete server_;
    delete home_;
  }

  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(window_->is_open());
  }

  static std::string eval(const std::string& body) {
    auto result = evaluate(window_->web_view(), body);
    EXPECT_TRUE(result.has_value()) << body << "\n" << (result ? "" : result.error());
    return result.value_or("<failed>");
  }

  static GtkWindow* gtk_window() { return dynamic_cast<gtk::GtkShellWindow&>(*window_).gtk_window(); }

  static std::optional<std::string> clipboard_text() {
    std::optional<std::optional<std::string>> text;
    window_->clipboard().read_text([&](std::optional<std::string> value) { text = std::move(value); });
    pump_until([&] { return text.has_value(); }, 5s);
    return text.value_or(std::nullopt);
  }

  // The open message dialogs with their texts.
  static std::vector<std::pair<GtkDialog*, std::string>> dialogs() {
    std::vector<std::pair<GtkDialog*, std::string>> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      gchar* text = nullptr;
      g_object_get(item->data, "text", &text, nullptr);
      found.emplace_back(GTK_DIALOG(item->data), text != nullptr ? text : "");
      g_free(text);
    }
    g_list_free(toplevels);
    return found;
  }

  static GtkMenuItem* menu_item(const std::string& menu, const std::string& item) {
    GtkWidget* layout = gtk_bin_get_child(GTK_BIN(gtk_window()));
    GList* rows = gtk_container_get_children(GTK_CONTAINER(layout));
    GtkWidget* bar = GTK_WIDGET(rows->data);
    g_list_free(rows);
    GtkMenuItem* found = nullptr;
    GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* m = menus; m != nullptr && found == nullptr; m = m->next) {
      if (menu != gtk_menu_item_get_label(GTK_MENU_ITEM(m->data))) continue;
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
      GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
      for (GList* i = items; i != nullptr; i = i->next) {
        const gchar* label = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
        if (label != nullptr && item == label) found = GTK_MENU_ITEM(i->data);
      }
      g_list_free(items);
    }
    g_list_free(menus);
    return found;
  }

  // Clicks the middle of a page element with the X pointer, as a user would.
  static bool click(const std::string& element_id) {
    const auto centre =
        evaluate(window_->web_view(), "const r = document.getElementById('" + element_id +
                                          "').getBoundingClientRect();"
                                          " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
    if (!centre) return false;
    const Json point = Json::parse(*centre);
    GtkWidget* view = dynamic_cast<gtk::GtkPageView&>(window_->web_view()).widget();
    int view_x = 0;
    int view_y = 0;
    int origin_x = 0;
    int origin_y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(gtk_window()), 0, 0, &view_x, &view_y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk_window())), &origin_x, &origin_y);
    const int x = origin_x + view_x + point[0].get<int>();
    const int y = origin_y + view_y + point[1].get<int>();
    const bool clicked = solvane::desktop::test::run_quietly("xdotool mousemove --sync " + std::to_string(x) + " " +
                                                             std::to_string(y) + " click 1") == 0;
    pump_for(100ms);
    return clicked;
  }

  static void screenshot(const std::string& name) {
    fs::create_directories(output_folder());
    pump_for(300ms);
    const auto path = output_folder() / name;
    EXPECT_EQ(solvane::desktop::test::run_quietly("import -window root " + path.string()), 0);
    EXPECT_TRUE(fs::exists(path));
  }

  static solvane::test::TempDir* home_;
  static solvane::test::TlsServer* server_;
  static App* app_;
  static platform::Window* window_;
};

solvane::test::TempDir* DesktopWindowTest::home_ = nullptr;
solvane::test::TlsServer* DesktopWindowTest::server_ = nullptr;
App* DesktopWindowTest::app_ = nullptr;
platform::Window* DesktopWindowTest::window_ = nullptr;

TEST_F(DesktopWindowTest, WindowHasTheConfiguredTitleSizeAndLimits) {
  EXPECT_EQ(window_->title(), "Solvane");
  EXPECT_EQ(window_->label(), "main");
  EXPECT_STREQ(gtk_window_get_role(gtk_window()), "main");
  const auto size = window_->size();
  EXPECT_EQ(size.width, 720);
  EXPECT_EQ(size.height, 640);
  EXPECT_TRUE(gtk_window_get_resizable(gtk_window()));
  EXPECT_TRUE(gtk_window_get_decorated(gtk_window()));
  GdkPixbuf* icon = gtk_window_get_icon(gtk_window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);

  // Smaller than the minimum is refused; larger has no limit.
  const auto settles_at = [](int width, int height) {
    return pump_until(
        [&] {
          const auto now = window_->size();
          return now.width == width && now.height == height;
        },
        5s);
  };
  gtk_window_resize(gtk_window(), 300, 200);
  EXPECT_TRUE(settles_at(520, 480)) << window_->size().width << "x" << window_->size().height;
  gtk_window_resize(gtk_window(), 1200, 1000);
  EXPECT_TRUE(settles_at(1200, 1000)) << window_->size().width << "x" << window_->size().height;
  gtk_window_resize(gtk_window(), 720, 640);
  EXPECT_TRUE(settles_at(720, 640));
}

TEST_F(DesktopWindowTest, PageComesFromTheEmbeddedFilesAsASecureContext) {
  EXPECT_EQ(window_->web_view().uri(), "solvane://localhost/index.html");
  EXPECT_EQ(eval("return document.title"), "\"Solvane\"");
  EXPECT_EQ(eval("return document.getElementById('app-version').textContent"),
            "\"v" + std::string(solvane::config::kVersion) + "\"");
  EXPECT_EQ(eval("return window.isSecureContext"), "true");
  const auto script = eval("return document.querySelector('script[type=module]').getAttribute('src')");
  EXPECT_TRUE(script.starts_with("\"/assets/main-") && script.ends_with(".js\"")) << script;
  // The style sheet applied: the theme's background is not the engine's default white.
  EXPECT_NE(eval("return getComputedStyle(document.body).backgroundColor"), "\"rgba(0, 0, 0, 0)\"");
  EXPECT_EQ(eval("return (await fetch('/nope.txt')).status"), "404");
}

TEST_F(DesktopWindowTest, BareChannelIdResolvesThroughTheBridge) {
  const std::string answer = eval(std::string(R"JS(
    document.getElementById('resolve-url').value = '  )JS") +
                                  kChannelId + R"JS(  ';
    document.getElementById('resolve-btn').click();
    const result = document.getElementById('resolve-result');
    for (let i = 0; i < 200 && result.classList.contains('hidden'); i++) await new Promise(r => setTimeout(r, 25));
    return { id: document.getElementById('channel-id').textContent,
             shown: !result.classList.contains('hidden'),
             error: document.getElementById('resolve-error').classList.contains('hidden') ? '' : 'shown',
             button: document.getElementById('resolve-btn').textContent };
  )JS");
  EXPECT_EQ(nlohmann::json::parse(answer), nlohmann::json::parse(std::string(R"({"id":")") + kChannelId +
                                                                 R"(","shown":true,"error":"","button":"Resolve"})"))
      << answer;
  screenshot("window-resolved.png");
  for (const auto& request : server_->requests()) {
    EXPECT_TRUE(request.path.starts_with("/updates/")) << "a bare ID needs no page fetch: " << request.path;
  }
}

TEST_F(DesktopWindowTest, CommandsAnswerThroughPromises) {
  // The page's own view of the calling convention.
  EXPECT_EQ(eval("try { await window.__SOLVANE__.invoke('no_such_command', {}); return 'fulfilled'; }"
                 " catch (e) { return e; }"),
            "\"Command no_such_command not found\"");
  EXPECT_EQ(eval("try { await window.__SOLVANE__.invoke('Resolve_Local', {url: 'x'}); return 'fulfilled'; }"
                 " catch (e) { return e; }"),
            "\"Command Resolve_Local not found\"");
  const std::string bad_input = eval(
      "try { await window.__SOLVANE__.invoke('resolve_local', {url: 'not a channel'}); return 'fulfilled'; }"
      " catch (e) { return e; }");
  const Json error = Json::parse(bad_input);
  ASSERT_TRUE(error.is_object()) << bad_input;
  EXPECT_EQ(error["code"], "RESOLVER_BAD_INPUT");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("bad input: ")) << bad_input;
  EXPECT_EQ(eval("try { await window.__SOLVANE__.invoke('resolve_local', {}); return 'fulfilled'; }"
                 " catch (e) { return typeof e === 'string' && e.startsWith('invalid args `url` for command "
                 "`resolve_local`'); }"),
            "true");
  // Many calls in flight, each answered with its own result.
  EXPECT_EQ(eval(R"JS(
    const ids = [...Array(24)].map((_, i) => 'UC' + String(i).padStart(22, 'x'));
    const answers = await Promise.all(ids.map(url => window.__SOLVANE__.invoke('resolve_local', { url })));
    return answers.every((a, i) => a.channel_id === ids[i] && Object.keys(a).length === 1);
  )JS"),
            "true");
  // The bridge cannot be replaced by the page.
  EXPECT_EQ(eval("window.__SOLVANE__ = null; return typeof window.__SOLVANE__.invoke"), "\"function\"");
}

TEST_F(DesktopWindowTest, PolicyRefusesForeignConnectionsAndInlineScript) {
  // No policy in the document itself: what is enforced comes from the response header.
  EXPECT_EQ(eval("return document.querySelector('meta[http-equiv]')"), "null");
  const std::string outcome = eval(R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
    let fetched;
    try { await fetch('https://example.com/data.json'); fetched = 'fetched'; } catch (e) { fetched = e.name; }
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.body.append(inline);
    await new Promise(r => setTimeout(r, 300));
    return { fetched, violations, inlineRan: window.__inlineRan === true };
  )JS");
  const Json result = Json::parse(outcome);
  EXPECT_EQ(result["fetched"], "TypeError") << outcome;
  EXPECT_FALSE(result["inlineRan"].get<bool>()) << outcome;
  std::vector<std::string> directives;
  for (const auto& v : result["violations"]) directives.push_back(v.get<std::string>());
  EXPECT_NE(std::find(directives.begin(), directives.end(), "connect-src"), directives.end()) << outcome;
  EXPECT_NE(std::find_if(directives.begin(), directives.end(),
                         [](const std::string& d) { return d.starts_with("script-src"); }),
            directives.end())
      << outcome;
}

TEST_F(DesktopWindowTest, PageCannotLeaveItsOriginOrOpenWindows) {
  EXPECT_EQ(eval("return [window.open('https://example.com/'), window.open('/index.html')]"), "[null,null]");
  eval(
      "document.getElementById('app-version').dataset.mark = 'same document'; location.href = 'https://example.com/';"
      " return true");
  pump_for(1500ms);
  EXPECT_EQ(window_->web_view().uri(), "solvane://localhost/index.html");
  EXPECT_EQ(eval("return document.getElementById('app-version').dataset.mark"), "\"same document\"");
  EXPECT_EQ(dialogs().size(), 0u);
}

TEST_F(DesktopWindowTest, UpdateEndpointIsOnlyContactedWhenThePageAsks) {
  for (const auto& request : server_->requests()) {
    EXPECT_NE(request.path, "/updates/linux-x86_64.json") << "an update check ran without being asked for";
  }
  const auto before = server_->requests().size();
  EXPECT_EQ(eval("return await window.__SOLVANE__.invoke('plugin:updater|check', {})"), "null");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().path, "/updates/linux-x86_64.json");
}

TEST_F(DesktopWindowTest, AlertShowsANativeMessageWithoutWaiting) {
  EXPECT_EQ(eval("alert('Saved to your downloads'); return 'continued'"), "\"continued\"");
  ASSERT_TRUE(pump_until([] { return !dialogs().empty(); }, 5s));
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, "Saved to your downloads");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown[0].first)), gtk_window());
  gtk_dialog_response(shown[0].first, GTK_RESPONSE_OK);
  EXPECT_TRUE(pump_until([] { return dialogs().empty(); }, 5s));
}

TEST_F(DesktopWindowTest, ConfirmAnswersAsAPromise) {
  for (const auto& [response, expected] :
       {std::pair{GTK_RESPONSE_OK, "true"}, std::pair{GTK_RESPONSE_CANCEL, "false"}}) {
    EXPECT_EQ(eval("window.__answer = confirm('Clear the list?'); return window.__answer instanceof Promise"), "true");
    ASSERT_TRUE(pump_until([] { return !dialogs().empty(); }, 5s));
    EXPECT_EQ(dialogs()[0].second, "Clear the list?");
    gtk_dialog_response(dialogs()[0].first, response);
    EXPECT_EQ(eval("return await window.__answer"), expected);
    EXPECT_TRUE(pump_until([] { return dialogs().empty(); }, 5s));
  }
}

TEST_F(DesktopWindowTest, PageWritesTheSystemClipboard) {
  window_->clipboard().write_text("before");
  EXPECT_EQ(eval("await navigator.clipboard.writeText('UCclipboardclipboardclip'); return 'written'"), "\"written\"");
  EXPECT_EQ(clipboard_text(), "UCclipboardclipboardclip");

  // The page's copy button after a lookup.
  eval(std::string("document.getElementById('resolve-url').value = '") + kChannelId +
       "'; document.getElementById('resolve-btn').click(); return true");
  EXPECT_EQ(eval(R"JS(
    const result = document.getElementById('resolve-result');
    for (let i = 0; i < 200 && result.classList.contains('hidden'); i++) await new Promise(r => setTimeout(r, 25));
    return !result.classList.contains('hidden');
  )JS"),
            "true");
  ASSERT_TRUE(click("copy-btn"));
  EXPECT_EQ(eval(R"JS(
    const copy = document.getElementById('copy-btn');
    for (let i = 0; i < 200 && copy.textContent !== 'Copied'; i++) await new Promise(r => setTimeout(r, 10));
    return copy.textContent;
  )JS"),
            "\"Copied\"");
  EXPECT_EQ(clipboard_text(), kChannelId);
}

TEST_F(DesktopWindowTest, EditMenuActsOnThePage) {
  GtkMenuItem* select_all = menu_item("_Edit", "Select _All");
  GtkMenuItem* copy = menu_item("_Edit", "_Copy");
  ASSERT_NE(select_all, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(menu_item("_File", "_Quit"), nullptr);
  EXPECT_NE(menu_item("_View", "Toggle _Full Screen"), nullptr);
  EXPECT_NE(menu_item("_Window", "_Minimize"), nullptr);
  EXPECT_NE(menu_item("_Help", "_About Solvane"), nullptr);
  EXPECT_NE(menu_item("_Edit", "Cu_t"), nullptr);
  EXPECT_NE(menu_item("_Edit", "_Paste"), nullptr);

  window_->clipboard().write_text("before");
  eval(
      "const input = document.getElementById('resolve-url'); input.value = 'typed by the user'; input.focus();"
      " return true");
  gtk_menu_item_activate(select_all);
  pump_for(200ms);
  gtk_menu_item_activate(copy);
  EXPECT_TRUE(pump_until([] { return clipboard_text() == "typed by the user"; }, 5s))
      << clipboard_text().value_or("<none>");
}

TEST_F(DesktopWindowTest, ExportsAreSavedToTheDownloadFolderWithoutAsking) {
  const fs::path downloads = home_->path() / "Downloads";
  ASSERT_EQ(gtk::download_folder(), downloads);
  const std::string ready = eval(std::string(R"JS(
    document.getElementById('bulk-nav-btn').click();
    const input = document.getElementById('bulk-input');
    input.value = ')JS") + kChannelId +
                                 R"JS(\nsay "hi" <b>&\'';
    input.dispatchEvent(new Event('input'));
    document.getElementById('bulk-submit-btn').click();
    const csv = document.getElementById('bulk-csv-btn');
    for (let i = 0; i < 400 && csv.disabled; i++) await new Promise(r => setTimeout(r, 25));
    return document.querySelector('.bulk-summary')?.textContent ?? '';
  )JS");
  EXPECT_EQ(ready, "\"Resolved 1 of 2 · 1 failed\"");

  const auto saved = [&](const std::string& name) {
    return pump_until(
        [&] {
          std::error_code ec;
          return fs::exists(downloads / name) && fs::file_size(downloads / name, ec) > 0;
        },
        10s);
  };
  eval("document.getElementById('bulk-csv-btn').click(); return true");
  ASSERT_TRUE(saved("channel-ids.csv"));
  eval("document.getElementById('bulk-csv-btn').click(); return true");
  ASSERT_TRUE(saved("channel-ids (1).csv"));
  eval("document.getElementById('bulk-xlsx-btn').click(); return true");
  ASSERT_TRUE(saved("channel-ids.xls"));
  pump_for(300ms);

  // The files on disk hold exactly the bytes the page built: quotes doubled in the
  // CSV, entities in the spreadsheet, the unset channel ID as an empty cell.
  const std::string id = kChannelId;
  const std::string bad = "bad input: not a valid URL or known YouTube id: ";
  const std::string csv = "url,channel_id,error\n\"" + id + "\",\"" + id +
                          "\",\"\"\n"
                          "\"say \"\"hi\"\" <b>&'\",\"\",\"" +
                          bad + "say \"\"hi\"\" <b>&'\"";
  const auto cell = [](const std::string& text) { return "<Cell><Data ss:Type=\"String\">" + text + "</Data></Cell>"; };
  const std::string escaped = "say &quot;hi&quot; &lt;b&gt;&amp;&apos;";
  const std::string xls =
      "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"Channel IDs\"><Table>"
      "<Row>" +
      cell("url") + cell("channel_id") + cell("error") +
      "</Row>"
      "<Row>" +
      cell(id) + cell(id) + cell("") +
      "</Row>"
      "<Row>" +
      cell(escaped) + cell("") + cell(bad + escaped) +
      "</Row>"
      "</Table></Worksheet></Workbook>";
  EXPECT_EQ(solvane::desktop::test::read_file(downloads / "channel-ids.csv"), csv);
  EXPECT_EQ(solvane::desktop::test::read_file(downloads / "channel-ids (1).csv"), csv);
  EXPECT_EQ(solvane::desktop::test::read_file(downloads / "channel-ids.xls"), xls);
  screenshot("window-bulk.png");
  eval("document.getElementById('bulk-back-btn').click(); return true");
}

}  // namespace
