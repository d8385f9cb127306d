/*
 * Lets a window without a frame be resized: four invisible event boxes are laid over the overlay
 * along its edges, each carrying a heap-allocated Strip that names the window and its side. A
 * press on a strip asks the window manager for a resize drag, which becomes a diagonal drag when
 * the press lands near a corner. Once a strip is realized, its window shows a resize cursor.
 */
#include "shell/window_edges.h"

#include <initializer_list>

namespace lumarth::shell {
namespace {

constexpr int kEdge = 5;     // thickness of a resize strip, in logical pixels
constexpr int kCorner = 16;  // how far from a corner a press still resizes diagonally

// Both signal handlers of one strip get this record; the strip's event box owns it and frees it
// with g_free when the box is destroyed.
struct Strip {
    GtkWindow* window;
    GdkWindowEdge side;
};

GdkWindowEdge refine(GdkWindowEdge side, GtkWindow* window, double x_root, double y_root) {
    int wx = 0, wy = 0, w = 0, h = 0;
    gtk_window_get_position(window, &wx, &wy);
    gtk_window_get_size(window, &w, &h);
    // Converts root coordinates to window coordinates. For example, a window at (100, 100) of 800
    // × 600 pressed at root (110, 105) gives x 10 and y 5, both below kCorner, so a press on the
    // north strip resizes north-west.
    double x = x_root - wx, y = y_root - wy;
    bool left = x<kCorner, right = x> w - kCorner, top = y<kCorner, bottom = y> h - kCorner;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    return side;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* strip = static_cast<Strip*>(data);
    // Only single presses of the primary button start a drag; returning FALSE leaves other presses
    // to other handlers.
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    // A maximized window is not resized, and the press is passed on.
    if (gtk_window_is_maximized(strip->window)) return FALSE;
    GdkWindowEdge edge = refine(strip->side, strip->window, event->x_root, event->y_root);
    gtk_window_begin_resize_drag(strip->window, edge, event->button,
                                 static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                 event->time);
    return TRUE;
}

void on_realize(GtkWidget* widget, gpointer data) {
    auto* strip = static_cast<Strip*>(data);
    const char* name = "default";
    // Corner areas keep their side's cursor, even though a press there resizes diagonally.
    switch (strip->side) {
        case GDK_WINDOW_EDGE_NORTH:
        case GDK_WINDOW_EDGE_SOUTH:
            name = "ns-resize";
            break;
        default:
            name = "ew-resize";
            break;
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
    // The handler is connected after the default realize handler, so the widget has a GdkWindow by
    // the time the cursor is set.
    if (GdkWindow* w = gtk_widget_get_window(widget)) gdk_window_set_cursor(w, cursor);
    if (cursor) g_object_unref(cursor);
}

void add_strip(GtkWindow* window, GtkOverlay* overlay, GdkWindowEdge side) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
    bool horizontal = side == GDK_WINDOW_EDGE_NORTH || side == GDK_WINDOW_EDGE_SOUTH;
    // A length of -1 with FILL alignment stretches the strip along its side. For example, a north
    // strip asks for full width by 5 pixels and sits at the top, while a west strip is 5 pixels
    // wide and full height at the left.
    gtk_widget_set_size_request(box, horizontal ? -1 : kEdge, horizontal ? kEdge : -1);
    gtk_widget_set_halign(box, horizontal                     ? GTK_ALIGN_FILL
                               : side == GDK_WINDOW_EDGE_WEST ? GTK_ALIGN_START
                                                              : GTK_ALIGN_END);
    gtk_widget_set_valign(box, !horizontal                     ? GTK_ALIGN_FILL
                               : side == GDK_WINDOW_EDGE_NORTH ? GTK_ALIGN_START
                                                               : GTK_ALIGN_END);
    auto* strip = g_new(Strip, 1);
    *strip = Strip{window, side};
    // Ties the Strip's lifetime to the box, so the pointer given to both handlers stays valid for
    // as long as they can run.
    g_object_set_data_full(G_OBJECT(box), "lumarth-strip", strip, g_free);
    // Without this mask the event box would not receive the presses that on_press handles.
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), strip);
    g_signal_connect_after(box, "realize", G_CALLBACK(on_realize), strip);
    gtk_overlay_add_overlay(overlay, box);
}

}  // namespace

void add_resize_edges(GtkWindow* window, GtkOverlay* overlay) {
    for (GdkWindowEdge side : {GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_WEST,
                               GDK_WINDOW_EDGE_EAST}) {
        add_strip(window, overlay, side);
    }
}

}  // namespace lumarth::shell
