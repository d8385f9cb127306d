#pragma once

#include <gtk/gtk.h>

namespace lumarth::shell {

// On X11, cairo hands each frame's pixels to the X server through a pool of shared memory and
// keeps the pool, with every window-sized buffer a frame ever filled, until its next upload: at
// idle that is one or two whole windows of pixels held for nothing. Once `window` has drawn
// nothing for a moment, the pool is let go; the next frame takes a fresh one. Elsewhere a no-op.
void release_frame_memory_when_idle(GtkWindow* window);

}  // namespace lumarth::shell
