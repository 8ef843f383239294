// A full-screen window, left half red and right half blue, for the screen tests: what a
// screenshot of the monitor should show, and which way round. Given a picture, it shows
// that instead, stretched to the screen (the benchmarks' busy screen).
//   two_colour_window [PICTURE]
#include <gtk/gtk.h>

namespace {

gboolean paint(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  if (auto* picture = static_cast<GdkPixbuf*>(data)) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR);
    gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
    cairo_paint(cr);
    g_object_unref(scaled);
    return TRUE;
  }
  cairo_set_source_rgb(cr, 0xd0 / 255.0, 0x20 / 255.0, 0x30 / 255.0);
  cairo_rectangle(cr, 0, 0, width / 2, height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0x20 / 255.0, 0x60 / 255.0, 0xd0 / 255.0);
  cairo_rectangle(cr, width / 2, 0, width - width / 2, height);
  cairo_fill(cr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GdkPixbuf* picture = argc > 1 ? gdk_pixbuf_new_from_file(argv[1], nullptr) : nullptr;
  if (argc > 1 && !picture) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "draw", G_CALLBACK(paint), picture);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
