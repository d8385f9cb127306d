#include "shell/frame_memory.h"

#include <gdk/gdkx.h>

namespace lumarth::shell {
namespace {

// Long enough that a running animation or a scroll never pays for a fresh pool between frames.
constexpr gint64 kIdleUs = 2 * G_USEC_PER_SEC;

struct Watch {
    GtkWindow* window;
    gint64 last_draw = 0;
    guint timer = 0;
};

void release(GdkWindow* window) {
    // Cairo frees an upload's buffer once it knows the server has read it, and drops a pool once
    // nothing in it is in use, both only when it takes or returns a buffer. A round trip makes
    // every earlier upload known as read; a small image taken from the pool and returned at once
    // then lets cairo free those buffers and the pool with them.
    gdk_display_sync(gdk_window_get_display(window));
    cairo_surface_t* probe =
        gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, 64, 64, 1);
    if (probe) cairo_surface_destroy(probe);
}

gboolean on_timer(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    const gint64 quiet = g_get_monotonic_time() - watch->last_draw;
    if (quiet < kIdleUs) {
        watch->timer = g_timeout_add((kIdleUs - quiet) / 1000 + 1, on_timer, watch);
        return G_SOURCE_REMOVE;
    }
    watch->timer = 0;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(watch->window));
    if (window) release(window);  // shown or hidden to the tray alike
    return G_SOURCE_REMOVE;
}

void on_frame(GdkFrameClock*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    watch->last_draw = g_get_monotonic_time();
    if (watch->timer == 0) watch->timer = g_timeout_add(kIdleUs / 1000, on_timer, watch);
}

// Every frame passes the window's frame clock, whoever draws it and however its handlers return.
void on_realize(GtkWidget* widget, gpointer data) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_frame), data);
}

void on_unrealize(GtkWidget* widget, gpointer data) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
        g_signal_handlers_disconnect_by_data(clock, data);
}

void forget(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (watch->timer) g_source_remove(watch->timer);
    delete watch;
}

}  // namespace

void release_frame_memory_when_idle(GtkWindow* window) {
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return;
    auto* watch = new Watch{window};
    g_object_set_data_full(G_OBJECT(window), "lumarth-frame-memory", watch, forget);
    g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), watch);
    g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), watch);
    if (gtk_widget_get_realized(GTK_WIDGET(window))) on_realize(GTK_WIDGET(window), watch);
}

}  // namespace lumarth::shell
