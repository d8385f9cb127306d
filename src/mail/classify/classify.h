#pragma once

// What a message's sender, subject and List-Unsubscribe header alone say about the user's ties to
// the sender's organisation: an account there, its newsletter, a security message (and which
// kind), or mail from a data broker. Used by the background check (counted per sender domain)
// and by the message view (for the message it shows).

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mail/imap/header_summary.h"

namespace lumarth::mail {

// Declared in the order findings are sorted by.
enum class FindingKind : std::uint8_t { account, newsletter, security_alert, broker };
// Only for kind security_alert; also in sort order.
enum class FindingCategory : std::uint8_t {
    password_reset,
    new_sign_in,
    security_notice,
    breach_notice
};

std::string_view finding_kind_name(FindingKind kind);
std::string_view finding_category_name(FindingCategory category);

struct Classification {
    std::string domain;  // the sender's registrable domain, lower case
    FindingKind kind = FindingKind::account;
    std::optional<FindingCategory> category;  // set exactly for security_alert

    bool operator==(const Classification&) const = default;
};

using DomainSet = std::set<std::string, std::less<>>;

// Nothing, or the classification of one message. Pure: no I/O, no logging, no failure. A sender
// whose domain is not plain ASCII, has no dot, or has no registrable part gives nothing, and so
// does mail from the large consumer mail services.
std::optional<Classification> classify_mail(const HeaderSummary& header, const DomainSet& brokers);

// The same without a copy of the domain: the view stays valid until the calling thread's next
// classification (the aggregation of the mail check uses it).
struct ClassificationView {
    std::string_view domain;
    FindingKind kind = FindingKind::account;
    std::optional<FindingCategory> category;
};
std::optional<ClassificationView> classify_mail_view(const HeaderSummary& header,
                                                     const DomainSet& brokers);

// The registrable domain of a sender address as classification reads it (the part after the last
// at sign, angle brackets honoured), or none.
std::optional<std::string> sender_registrable_domain(std::string_view from);

// The consumer mail domains whose mail says nothing about an organisation.
const std::array<std::string_view, 36>& consumer_mail_domains();

}  // namespace lumarth::mail
