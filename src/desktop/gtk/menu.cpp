#include "desktop/gtk/menu.h"

#include <functional>
#include <memory>

namespace solvane::desktop::gtk {
namespace {

using Action = std::function<void()>;

struct Builder {
  GtkAccelGroup* accelerators;

  GtkWidget* submenu(GtkWidget* bar, const char* label) const {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  }

  void item(GtkWidget* menu, const char* label, const char* accelerator, Action action) const {
    GtkWidget* entry = gtk_menu_item_new_with_mnemonic(label);
    if (accelerator != nullptr) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(accelerator, &key, &modifiers);
      gtk_widget_add_accelerator(entry, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
    }
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<Action*>(data))(); }),
        new Action(std::move(action)), [](gpointer data, GClosure*) { delete static_cast<Action*>(data); },
        GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }

  static void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }
};

bool is_fullscreen(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

}  // namespace

GtkWidget* make_menu_bar(const MenuTarget& target) {
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(target.window, accelerators);
  g_object_unref(accelerators);
  Builder build{accelerators};

  GtkWindow* window = target.window;
  WebKitWebView* view = target.web_view;
  const auto editing = [view](const char* command) {
    return [view, command] { webkit_web_view_execute_editing_command(view, command); };
  };

  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* file = build.submenu(bar, "_File");
  build.item(file, "_Close Window", "<Primary>w", [window] { gtk_window_close(window); });
  Builder::separator(file);
  build.item(file, "_Quit", "<Primary>q", [window] {
    if (GApplication* app = g_application_get_default()) {
      g_application_quit(app);
    } else {
      gtk_window_close(window);
    }
  });

  GtkWidget* edit = build.submenu(bar, "_Edit");
  build.item(edit, "_Undo", "<Primary>z", editing(WEBKIT_EDITING_COMMAND_UNDO));
  build.item(edit, "_Redo", "<Primary><Shift>z", editing(WEBKIT_EDITING_COMMAND_REDO));
  Builder::separator(edit);
  build.item(edit, "Cu_t", "<Primary>x", editing(WEBKIT_EDITING_COMMAND_CUT));
  build.item(edit, "_Copy", "<Primary>c", editing(WEBKIT_EDITING_COMMAND_COPY));
  build.item(edit, "_Paste", "<Primary>v", editing(WEBKIT_EDITING_COMMAND_PASTE));
  build.item(edit, "Select _All", "<Primary>a", editing(WEBKIT_EDITING_COMMAND_SELECT_ALL));

  GtkWidget* view_menu = build.submenu(bar, "_View");
  build.item(view_menu, "Toggle _Full Screen", "F11", [window] {
    if (is_fullscreen(window)) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  });

  GtkWidget* window_menu = build.submenu(bar, "_Window");
  build.item(window_menu, "_Minimize", "<Primary>m", [window] { gtk_window_iconify(window); });
  build.item(window_menu, "_Zoom", nullptr, [window] {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });

  GtkWidget* help = build.submenu(bar, "_Help");
  build.item(help, ("_About " + target.product_name).c_str(), nullptr,
             [window, name = target.product_name, version = target.version] {
               gtk_show_about_dialog(window, "program-name", name.c_str(), "version", version.c_str(), "logo",
                                     gtk_window_get_icon(window), nullptr);
             });
  return bar;
}

}  // namespace solvane::desktop::gtk
