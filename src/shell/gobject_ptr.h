#pragma once

// Owning pointers for the GLib values the shell handles.

#include <gio/gio.h>
#include <glib.h>

#include <memory>

namespace lumarth::shell {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GObjectDeleter {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
struct GUriDeleter {
    void operator()(GUri* p) const {
        if (p) g_uri_unref(p);
    }
};
struct GErrorDeleter {
    void operator()(GError* p) const {
        if (p) g_error_free(p);
    }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GFilePtr = std::unique_ptr<GFile, GObjectDeleter>;
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace lumarth::shell
