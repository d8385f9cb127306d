#pragma once

// What the desktop program does with one request from the extension.

#include <memory>
#include <string>

#include "bridge/protocol.h"
#include "bridge/state.h"
#include "runtime/runtime.h"

namespace lumarth::bridge {

// True when the keyring holds the account's refresh token for the configured API server. The
// token itself is zeroed as soon as it has been seen; a failing keyring counts as signed out.
runtime::Task<bool> user_signed_in(const BridgeState& state);

// The pairing procedure: signed in, nothing pending, admitted by the rate window, then approved
// in advance or by the user, then a code from the service. Answers the reply's bytes.
runtime::Task<std::string> run_pairing(std::shared_ptr<BridgeState> state, std::string browser,
                                       std::string extension_version);

// One request's reply (the connection loop's step for a parsed request).
runtime::Task<std::string> answer_bridge_request(std::shared_ptr<BridgeState> state,
                                                 BridgeRequest request);

}  // namespace lumarth::bridge
