#pragma once

#include <gtk/gtk.h>

namespace lumarth::shell {

// A window without system decorations has no frame to grab; thin input strips along its edges
// over the web view let the user resize it all the same.
void add_resize_edges(GtkWindow* window, GtkOverlay* overlay);

}  // namespace lumarth::shell
