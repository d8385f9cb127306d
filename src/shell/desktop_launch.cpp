#include "shell/desktop_launch.h"

#include <glib.h>
#include <signal.h>

namespace lumarth::shell {
namespace {

// In the child, before exec: a fresh program starts with the default action for SIGPIPE.
void reset_signals(gpointer) {
    ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace

bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string path = program.string();
    std::vector<std::string> owned = args;
    std::vector<gchar*> argv{path.data()};
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Without G_SPAWN_LEAVE_DESCRIPTORS_OPEN every descriptor beyond the standard three is closed
    // in the child (a browser must not keep the bridge's listening socket alive), and without
    // G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate process that it waits for.
    // Standard input is passed on like the two output streams (GLib's default is /dev/null).
    GError* error = nullptr;
    const gboolean started =
        g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_CHILD_INHERITS_STDIN, reset_signals,
                      nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return started;
}

}  // namespace lumarth::shell
