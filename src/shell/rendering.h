#pragma once

#include <filesystem>

namespace lumarth::shell {

// Whether the machine has a GPU the web view can draw with: a DRM render node ("renderD" and a
// number) in `dri_dir`. Without one WebKit composites through a software GL, where every frame
// that changes anything costs 100 ms and more; drawing without compositing repaints only what
// changed (a pan step of the identity graph: about 25 ms instead of about 200).
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace lumarth::shell
