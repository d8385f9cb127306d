#pragma once

// The mail check's sender classification and broker lookup, in the shapes the message view uses.

#include "mail/render/message.h"

namespace lumarth::mail {

// The classification of the background check, for the one message a view shows.
SenderClassifier inbox_sender_classifier();

}  // namespace lumarth::mail
