#include "app/forget.h"

#include "core/env.h"
#include "core/keyring_store.h"
#include "core/secret_entry.h"
#include "core/settings.h"

namespace lumarth::app {

void forget_this_pc() {
    auto dir = core::config_dir();
    if (!dir) return;
    // Read only for the API origin that keys the stored sign-in; never written here.
    auto settings = core::settings_load(*dir / "settings.json");
    core::KeyringStore secrets;
    // The session of the configured server only; a failure does not stop the rest.
    (void)core::wipe_stored_secrets(secrets, *settings);
    // Local mailboxes and their secrets are removed by the mail store once it exists.
}

}  // namespace lumarth::app
