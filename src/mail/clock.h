#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumarth::mail {

// A Unix time in seconds as UTC RFC 3339 with exactly three fraction digits and "Z", for example
// "2026-01-02T03:04:05.000Z". A time outside the years 0000 to 9999 cannot be written in that
// form and is replaced by the current time.
std::string rfc3339_from_unix_secs(std::int64_t seconds);

// The wall clock in whole seconds (the fraction dropped), formatted as above: the fraction is
// always ".000".
std::string now_rfc3339();
std::string now_rfc3339(std::chrono::system_clock::time_point now);

}  // namespace lumarth::mail
