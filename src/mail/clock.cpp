#include "mail/clock.h"

#include <cstdio>

namespace lumarth::mail {
namespace {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

std::string format_in_range(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace

std::string rfc3339_from_unix_secs(std::int64_t seconds) {
    if (seconds < kFirstSecond || seconds > kLastSecond) {
        seconds = unix_seconds(std::chrono::system_clock::now());
    }
    return format_in_range(seconds);
}

std::string now_rfc3339(std::chrono::system_clock::time_point now) {
    return rfc3339_from_unix_secs(unix_seconds(now));
}

std::string now_rfc3339() {
    return now_rfc3339(std::chrono::system_clock::now());
}

}  // namespace lumarth::mail
