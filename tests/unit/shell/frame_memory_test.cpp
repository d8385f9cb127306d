// The X shared memory of a window's frames, under a real X server: once the window is idle the
// buffers its frames were uploaded through are let go, and what it draws next still arrives.

#include "shell/frame_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kWidth = 1360, kHeight = 860;

template <typename Done>
void run_loop_until(Done done, std::chrono::milliseconds bound) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Resident KiB of this process's System V shared memory: the pools cairo uploads frames through.
std::uint64_t shared_frames_kib() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool sysv = false;
    std::uint64_t kib = 0;
    while (std::getline(smaps, line)) {
        // A mapping's first line starts with its address range, each of its fields with a name.
        const std::string first = line.substr(0, line.find(' '));
        if (first.empty() || first.back() != ':') {
            sysv = line.find("/SYSV") != std::string::npos;
        } else if (sysv && first == "Rss:") {
            kib += std::stoull(line.substr(first.size()));
        }
    }
    return kib;
}

// Like the web view's backing store: each frame is a whole-window image painted onto the window.
struct Painter {
    cairo_surface_t* image = nullptr;
    int frames = 0;
};

gboolean paint(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* painter = static_cast<Painter*>(data);
    cairo_set_source_surface(cr, painter->image, 0, 0);
    cairo_paint(cr);
    ++painter->frames;
    return TRUE;
}

void fill(cairo_surface_t* image, double r, double g, double b) {
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
}

// The colour of the window's middle pixel as the X server holds it. (Reading it back takes a
// buffer of its own, so only once the rest is done.)
guint32 shown_centre(GtkWidget* window) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gtk_widget_get_window(window), kWidth / 2, kHeight / 2, 1, 1);
    if (!shot) return 0;
    const guchar* p = gdk_pixbuf_read_pixels(shot);
    guint32 rgb = (guint32{p[0]} << 16) | (guint32{p[1]} << 8) | p[2];
    g_object_unref(shot);
    return rgb;
}

TEST(FrameMemory, IdleWindowLetsItsSharedFramesGoAndStillDrawsAfter) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (g_strcmp0(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkX11Display") != 0)
        GTEST_SKIP() << "not X11";

    Painter painter;
    painter.image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    fill(painter.image, 1, 0, 0);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(paint), &painter);
    lumarth::shell::release_frame_memory_when_idle(GTK_WINDOW(window));
    gtk_widget_show(window);

    // A burst of whole-window frames, as a page's first moments make.
    for (int burst = 0; burst < 4; ++burst) {
        const int before = painter.frames;
        gtk_widget_queue_draw(window);
        run_loop_until([&] { return painter.frames > before; }, std::chrono::seconds(5));
    }
    ASSERT_GE(painter.frames, 4);
    const std::uint64_t drawing = shared_frames_kib();
    if (drawing == 0) {
        gtk_widget_destroy(window);
        cairo_surface_destroy(painter.image);
        GTEST_SKIP() << "frames reach this X server without shared memory";
    }

    run_loop_until([] { return shared_frames_kib() == 0; }, std::chrono::seconds(6));
    EXPECT_EQ(shared_frames_kib(), 0u) << "held " << drawing << " KiB while drawing";

    // The next frame takes a fresh pool and reaches the screen.
    fill(painter.image, 0, 0, 1);
    const int before = painter.frames;
    gtk_widget_queue_draw(window);
    run_loop_until([&] { return painter.frames > before; }, std::chrono::seconds(5));
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(shown_centre(window), 0x0000ffu);

    gtk_widget_destroy(window);
    cairo_surface_destroy(painter.image);
}

}  // namespace
