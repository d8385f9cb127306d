#pragma once

// Detection from what the program already knows: the user's saved mailboxes, the address-domain
// table and the MX-host table. No lookups happen here.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/detect/discovered.h"
#include "mail/detect/providers.h"
#include "mail/local_mailbox.h"

namespace lumarth::mail::detect {

// What a saved mailbox says about its domain: its preset, and its own server when it is a
// custom IMAP mailbox. None when its provider is not a preset id.
std::optional<DiscoveredSettings> saved_settings(std::string_view domain,
                                                 const LocalMailbox& mailbox);

// The provider of the first address-domain row that matches (`domain` in lower-case ASCII).
std::optional<std::string_view> domain_table_match(std::string_view domain);

// The first MX row that a host ends with, hosts tried in order and, for each, the rows in order.
// Hosts are compared without trailing dots and without case.
const MxSuffix* mx_table_match(std::span<const std::string> mx_hosts);

// The saved mailboxes (the current account's), then the address-domain table: the answer, or
// none when only DNS can tell. `domain` is domain_of_address(address).
std::optional<DiscoveredSettings> detect_without_lookup(std::string_view address,
                                                        const std::string& domain,
                                                        std::span<const LocalMailbox> saved);

// The answer from the domain's MX hosts (in preference order): the MX row's provider and name,
// or the base value.
DiscoveredSettings detect_from_mx(const std::string& domain, std::span<const std::string> mx_hosts);

}  // namespace lumarth::mail::detect
