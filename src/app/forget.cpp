#include "app/forget.h"

#include <memory>

#include "api/client.h"
#include "core/env.h"
#include "core/keyring_store.h"
#include "core/secret_entry.h"
#include "core/settings.h"
#include "mail/store.h"

namespace lumarth::app {

void forget_this_pc() {
    auto dir = core::config_dir();
    if (!dir) return;
    // Read only for the API origin that keys the stored sign-in; never written here.
    auto settings = core::settings_load(*dir / "settings.json");
    std::shared_ptr<core::SecretStore> secrets = std::make_shared<core::KeyringStore>();
    // Carries the settings and the secret store to the mailbox list; it sends nothing here.
    auto api = api::api_client_new(settings, secrets);

    // The session of the configured server only; a failure does not stop the rest.
    (void)core::wipe_stored_secrets(*secrets, *settings);
    // Each mailbox loses its secret before its record, so a keyring that cannot be reached
    // leaves the list as it was.
    auto mail = mail::mail_store_load(*dir / "mail.json", api);
    (void)mail->forget_all_mailboxes();
}

}  // namespace lumarth::app
