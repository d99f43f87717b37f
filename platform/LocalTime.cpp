#include "platform/LocalTime.h"

#include <ctime>

namespace quenlow::platform {

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Counted in eras of 400 years (146097 days) from 0000-03-01, so that the leap day
    // ends each year.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<CalendarTime> localFromUnix(int64_t seconds) {
    // Keep within what time_t and struct tm's int year can carry.
    if (seconds < -62135596800LL || seconds > 253402300799LL) return std::nullopt;
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    CalendarTime c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    return c;
}

UnixTime unixFromFileTime(uint64_t fileTime) {
    constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
    UnixTime u;
    u.seconds = static_cast<int64_t>(fileTime / 10000000ULL) - kEpochDelta;
    u.nanoseconds = static_cast<int64_t>(fileTime % 10000000ULL) * 100;
    return u;
}

std::optional<CalendarTime> localFromFileTime(uint64_t fileTime) {
    return localFromUnix(unixFromFileTime(fileTime).seconds);
}

}  // namespace quenlow::platform
