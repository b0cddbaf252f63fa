// The default application menu: File, Edit, View, Window and Help with the standard
// items. The Edit items act on the web view through WebKit's editing commands.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace solvane::desktop::gtk {

struct MenuTarget {
  GtkWindow* window;
  WebKitWebView* web_view;
  std::string product_name;
  std::string version;
};

// A menu bar for `target`, with its keyboard shortcuts added to the window.
GtkWidget* make_menu_bar(const MenuTarget& target);

}  // namespace solvane::desktop::gtk
