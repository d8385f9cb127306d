#pragma once

// Every C callback the shell hands to GLib, GTK or WebKit runs its body through `guarded`: an
// exception cannot unwind through C frames, so one that escaped would end the program. It is
// reported as a warning instead, and the callback answers its fallback.

#include <glib.h>

#include <exception>
#include <utility>

namespace lumarth::shell {

template <typename F>
void guarded(const char* where, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        g_warning("%s: %s", where, e.what());
    } catch (...) {
        g_warning("%s: unknown exception", where);
    }
}

template <typename R, typename F>
R guarded(const char* where, R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        g_warning("%s: %s", where, e.what());
    } catch (...) {
        g_warning("%s: unknown exception", where);
    }
    return fallback;
}

}  // namespace lumarth::shell
