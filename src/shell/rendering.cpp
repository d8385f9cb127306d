#include "shell/rendering.h"

#include <string>
#include <system_error>

namespace lumarth::shell {

bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dri_dir, error);
    if (error) return false;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && name.size() > 7) return true;
    }
    return false;
}

}  // namespace lumarth::shell
