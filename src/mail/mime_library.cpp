/*
 * Runs GMime's process-wide initialisation exactly once, however many threads call
 * mime_library_init.
 */
#include "mail/mime_library.h"

#include <gmime/gmime.h>

#include <mutex>

namespace lumarth::mail {

void mime_library_init() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

}  // namespace lumarth::mail
