#pragma once

// Stand-ins for two pieces of the background mail check that the inbox uses until that check is
// part of the program: the sender classification handed to rendering, and the broker lookup.
// Each has the signature of the real one, so replacing it is a change of this file only.

#include <memory>
#include <set>
#include <string>

#include "mail/render/message.h"
#include "runtime/runtime.h"

namespace lumarth::api {
class ApiClient;
}

namespace lumarth::mail {

// Classifies nothing yet: every message renders without a finding.
SenderClassifier inbox_sender_classifier();

// The data-broker domains from "reborn.brokers"; never fails (any error gives the empty set).
runtime::Task<std::set<std::string>> inbox_fetch_broker_domains(api::ApiClient& api);

}  // namespace lumarth::mail
