#include "chrome/gtk_web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>

#include "platform/log.h"

namespace quillon::chrome {

struct GtkWebWindow::Widgets {
  GtkWebWindow* owner = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  WindowGeometry last;
};

namespace {

using Widgets = GtkWebWindow::Widgets;

std::string Version(unsigned major, unsigned minor, unsigned micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

}  // namespace

std::unique_ptr<GtkWebWindow> GtkWebWindow::Create(boost::asio::io_context& io) {
  // The window's class, which the desktop entry names, is the program's.
  g_set_prgname("quillon");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkWebWindow>(new GtkWebWindow(io));
}

GtkWebWindow::GtkWebWindow(boost::asio::io_context& io)
    : io_(io), widgets_(std::make_unique<Widgets>()) {
  widgets_->owner = this;
}

GtkWebWindow::~GtkWebWindow() {
  if (widgets_->window) gtk_widget_destroy(widgets_->window);
}

void GtkWebWindow::PostToGtk(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* task = static_cast<std::function<void()>*>(data);
        (*task)();
        delete task;
        return G_SOURCE_REMOVE;
      },
      held);
}

void GtkWebWindow::PostToUi(std::function<void(NativeWindow::Listener&)> task) {
  NativeWindow::Listener* listener = listener_;
  if (!listener || !listener_alive_) return;
  boost::asio::post(io_, [listener, alive = *listener_alive_, task = std::move(task)] {
    if (alive.alive()) task(*listener);
  });
}

void GtkWebWindow::Run() { gtk_main(); }

void GtkWebWindow::Quit() {
  PostToGtk([] { gtk_main_quit(); });
}

void GtkWebWindow::Open(const std::string& url, const WindowGeometry& geometry) {
  PostToGtk([this, url, geometry] {
    Widgets* w = widgets_.get();
    if (w->window) return;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, "Quillon");
    gtk_window_set_icon_name(window, "quillon");
    gtk_window_set_default_size(window, geometry.width, geometry.height);
    if (geometry.x >= 0 && geometry.y >= 0) gtk_window_move(window, geometry.x, geometry.y);
    gtk_window_set_resizable(window, TRUE);
    w->last = geometry;

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The program's own pages (the help) open when the program asks, which
    // comes over the socket, not in a click's handler; the page opens
    // nothing else (window_view.js).
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    w->view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), w->view);

    // The web view's own menu never opens: the movie has none.
    g_signal_connect(w->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // Pages the program opens (the help) get a window of their own.
    g_signal_connect(
        w->view, "create",
        G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction*, gpointer) -> GtkWidget* {
          GtkWidget* child = webkit_web_view_new_with_related_view(view);
          GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
          gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
          gtk_window_set_icon_name(GTK_WINDOW(window), "quillon");
          gtk_container_add(GTK_CONTAINER(window), child);
          g_signal_connect_swapped(child, "ready-to-show", G_CALLBACK(gtk_widget_show_all), window);
          g_signal_connect_swapped(child, "close", G_CALLBACK(gtk_widget_destroy), window);
          return child;
        }),
        nullptr);
    // Closing the window is the program's to do: it runs shutdown, which
    // ends GTK's loop; until then the window stays.
    g_signal_connect(w->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<Widgets*>(data)->owner->PostToUi(
                           [](NativeWindow::Listener& l) { l.WindowClosed(); });
                       return TRUE;
                     }),
                     w);
    g_signal_connect(
        w->window, "configure-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer data) -> gboolean {
          auto* w = static_cast<Widgets*>(data);
          WindowGeometry g;
          gtk_window_get_position(GTK_WINDOW(widget), &g.x, &g.y);
          gtk_window_get_size(GTK_WINDOW(widget), &g.width, &g.height);
          if (!(g == w->last)) {
            w->last = g;
            w->owner->PostToUi([g](NativeWindow::Listener& l) { l.WindowMoved(g); });
          }
          return FALSE;
        }),
        w);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w->view), url.c_str());
    gtk_widget_show_all(w->window);
    // Every key goes to the page.
    gtk_widget_grab_focus(w->view);
  });
}

void GtkWebWindow::Minimize() {
  PostToGtk([this] {
    if (widgets_->window) gtk_window_iconify(GTK_WINDOW(widgets_->window));
  });
}

void GtkWebWindow::BeginMoveDrag() {
  PostToGtk([this] {
    GtkWidget* window = widgets_->window;
    if (!window) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The page holds the pointer while its button is down; the window
    // manager's move takes it over from here until the button is released.
    gdk_seat_ungrab(seat);
    gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  });
}

std::vector<std::pair<std::string, std::string>> GtkWebWindow::Versions() {
  return {
      {"GTK", Version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version())},
      {"WebKitGTK",
       Version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())},
  };
}

}  // namespace quillon::chrome
