#include "desktop/gtk/shell_window.h"

#include "desktop/gtk/menu.h"

namespace solvane::desktop::gtk {
namespace {

GdkPixbuf* icon_pixbuf(const platform::WindowSpec& spec) {
  const auto size = static_cast<std::size_t>(spec.icon_size);
  if (spec.icon_size <= 0 || spec.icon_rgba.size() != size * size * 4) return nullptr;
  // The pixels are compiled in and live as long as the program: no copy.
  GBytes* pixels = g_bytes_new_static(spec.icon_rgba.data(), spec.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_size, spec.icon_size,
                                                spec.icon_size * 4);
  g_bytes_unref(pixels);
  return pixbuf;
}

}  // namespace

GtkShellWindow::GtkShellWindow(const platform::ShellSpec& spec, GtkApplication* application)
    : label_(spec.window.label),
      min_size_{spec.window.min_width, spec.window.min_height},
      window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      dialogs_(window_) {
  const platform::WindowSpec& options = spec.window;
  if (application != nullptr) gtk_window_set_application(window_, application);
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_role(window_, options.label.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  GdkGeometry limits{};
  limits.min_width = options.min_width;
  limits.min_height = options.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, options.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, options.decorated ? TRUE : FALSE);
  gtk_window_set_position(window_, options.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (GdkPixbuf* icon = icon_pixbuf(options)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShellWindow*>(data);
                     self->window_ = nullptr;
                     self->dialogs_.forget_parent();
                   }),
                   this);

  page_ = std::make_unique<GtkPageView>(spec, *this);
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(layout), make_menu_bar({window_, page_->view(), spec.product_name, spec.version}), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), page_->widget(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout);

  page_->load(spec.start_url);
  gtk_widget_show_all(layout);
  gtk_widget_grab_focus(page_->widget());
  if (options.visible) {
    if (options.focused) {
      gtk_window_present(window_);
    } else {
      gtk_window_set_focus_on_map(window_, FALSE);
      gtk_widget_show(GTK_WIDGET(window_));
    }
  }
}

GtkShellWindow::~GtkShellWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
  page_.reset();
}

std::string GtkShellWindow::title() const {
  const gchar* title = window_ != nullptr ? gtk_window_get_title(window_) : nullptr;
  return title != nullptr ? title : "";
}

platform::WindowSize GtkShellWindow::size() const {
  platform::WindowSize size;
  if (window_ != nullptr) gtk_window_get_size(window_, &size.width, &size.height);
  return size;
}

void GtkShellWindow::present() {
  if (window_ != nullptr) gtk_window_present(window_);
}

}  // namespace solvane::desktop::gtk
