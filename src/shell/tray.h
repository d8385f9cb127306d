#pragma once

#include <memory>

#include "core/error.h"

namespace lumarth::shell {

class ShellImpl;

// The tray icon "main" over whichever indicator library the desktop offers, loaded at run time.
class Tray {
public:
    // True when one of the indicator libraries can be loaded.
    static bool supported();
    static core::Result<std::unique_ptr<Tray>> create(ShellImpl& shell, bool visible);

    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void set_visible(bool visible);

private:
    struct Library;
    Tray(ShellImpl& shell, std::unique_ptr<Library> library);

    ShellImpl& shell_;
    std::unique_ptr<Library> library_;
    void* indicator_ = nullptr;  // the library's indicator object, a GObject
    void* menu_ = nullptr;       // GtkMenu, referenced
};

}  // namespace lumarth::shell
