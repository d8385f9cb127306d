#include "app/forget.h"

#include "core/env.h"
#include "core/settings.h"

namespace lumarth::app {

void forget_this_pc() {
    auto dir = core::config_dir();
    if (!dir) return;
    // Read only for the API origin that keys the stored sign-in; never written here.
    auto settings = core::settings_load(*dir / "settings.json");
    (void)settings;
    // The keyring entries and the mailbox list are removed by their own modules once they exist.
}

}  // namespace lumarth::app
