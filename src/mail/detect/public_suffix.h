#pragma once

// The public-suffix list (libpsl over the list Debian's publicsuffix package installs, or the
// library's built-in copy when that one is newer). Both answers are none for a name that is not
// a mail domain (is_mail_domain): the list is only ever asked about well-formed lower-case ASCII.

#include <optional>
#include <string>
#include <string_view>

namespace lumarth::mail::detect {

// The longest public suffix that ends the name ("co.uk" for "gmx.co.uk"; the last label for an
// unknown top-level domain).
std::optional<std::string> public_suffix(std::string_view domain);

// The public suffix plus one label ("example.co.uk" for "mx.example.co.uk"); none when the name
// is itself a public suffix.
std::optional<std::string> registrable_domain(std::string_view domain);

}  // namespace lumarth::mail::detect
