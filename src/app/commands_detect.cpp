// Provider presets, server detection and the mail settings lookup.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/command_bodies.h"
#include "core/state.h"
#include "mail/detect/detector.h"
#include "mail/detect/providers.h"
#include "mail/oauth.h"
#include "mail/store.h"

namespace lumarth::app::bodies {
namespace {

using core::Json;
using core::Result;

mail::detect::MailDetectorOptions detector_options() {
    mail::detect::MailDetectorOptions options;
#ifdef LUMARTH_AUTOMATION
    // Test builds only: `make run` and the suites point the lookup at a local stand-in of the
    // database. Release builds always use the origin they were configured with.
    if (const char* origin = std::getenv("LUMARTH_AUTOCONFIG_BASE_URL"); origin && *origin) {
        options.database_origin = origin;
    }
#endif
    return options;
}

// One per process, built on first use: its HTTP handles and connections are reused by every
// lookup.
mail::detect::MailDetector& detector() {
    static mail::detect::MailDetector instance(detector_options());
    return instance;
}

Result<Json> settings_answer(Result<mail::detect::DiscoveredSettings> found) {
    if (!found) return std::unexpected(std::move(found.error()));
    return mail::detect::discovered_settings_to_json(*found);
}

}  // namespace

Result<Json> mail_presets(Invocation&) {
    // Google and Microsoft sign-in are offered only when the build carries their registrations.
    return mail::detect::mail_presets_json(mail::detect::OAuthAvailability{
        .google = mail::oauth_client_registered(mail::AuthMethod::google),
        .microsoft = mail::oauth_client_registered(mail::AuthMethod::microsoft),
    });
}

TaskResult mail_detect(Invocation inv) {
    std::vector<mail::LocalMailbox> saved;
    if (inv.state->mail) saved = inv.state->mail->mailboxes_for_current_account();
    auto found = co_await detector().mail_detect(inv.text("address"), std::move(saved));
    co_return settings_answer(std::move(found));
}

TaskResult mail_find_settings(Invocation inv) {
    auto found = co_await detector().mail_find_settings(inv.text("address"));
    co_return settings_answer(std::move(found));
}

}  // namespace lumarth::app::bodies
