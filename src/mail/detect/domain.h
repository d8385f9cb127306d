#pragma once

// Mail domains: the domain of an address, and the rules every domain meets before the program
// looks it up in DNS or puts it into a web address.

#include <optional>
#include <string>
#include <string_view>

namespace lumarth::mail::detect {

// A domain the program will look up: at most 253 characters, at least one dot, labels of 1 to
// 63 ASCII letters, digits or "-", none beginning or ending with "-". Nothing else passes, so a
// passing name can go into a DNS query or a URL path as it is.
bool is_mail_domain(std::string_view domain);

// The domain of an address, lower-case ASCII (international names in their ASCII form), or none:
// white space around the address is ignored; the domain follows the last at sign; the part
// before it must be non-empty and free of (Unicode) white space; the domain is read the way a
// browser reads the host of a URL and must then pass is_mail_domain.
std::optional<std::string> domain_of_address(std::string_view address);

// An address as saved mailboxes keep it: trimmed of Unicode white space and lower-cased (full
// Unicode case mapping, the same in every locale).
std::string normalized_address(std::string_view address);

// ASCII letters lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view text);

// `name` without its trailing dots ("mx.example.com." -> "mx.example.com").
std::string_view without_trailing_dots(std::string_view name);

}  // namespace lumarth::mail::detect
