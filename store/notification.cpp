/*
 * Turns notification fields into the texts shown to users and back. Times are microseconds since
 * the epoch and are written in UTC, so the output does not depend on the local time zone.
 */
#include "store/notification.hpp"

#include <cstdio>
#include <ctime>

namespace wrenly {
namespace {

tm utcTime(std::int64_t microsecondsSinceEpoch) {
    // Drops the fraction; deliveryDateIso8601 adds it back from the same input.
    time_t seconds = static_cast<time_t>(microsecondsSinceEpoch / 1'000'000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

}  // namespace

const char* urgencyName(Urgency urgency) {
    switch (urgency) {
        case Urgency::low:
            return "low";
        case Urgency::critical:
            return "critical";
        case Urgency::normal:
            // Normal shares the final return with values outside the enumeration, so the result is
            // never null.
            break;
    }
    return "normal";
}

std::optional<Urgency> urgencyNamed(const std::string& name) {
    for (Urgency urgency : {Urgency::low, Urgency::normal, Urgency::critical}) {
        // Compares with urgencyName's own output, so the two directions cannot drift apart. The
        // match is exact, case included.
        if (name == urgencyName(urgency)) return urgency;
    }
    return std::nullopt;
}

std::optional<std::string> userInfoValue(const Notification& notification, const std::string& key) {
    auto found = notification.userInfo.find(key);
    // None means that the key is absent; a key stored with an empty value returns that empty text.
    if (found == notification.userInfo.end()) return std::nullopt;
    return found->second;
}

std::string deliveryDateDescription(std::int64_t microsecondsSinceEpoch) {
    tm utc = utcTime(microsecondsSinceEpoch);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

std::string removalNotice(std::int64_t deliveredAt) {
    return "* Removing previously sent notification, which was sent on: " + deliveryDateDescription(deliveredAt) + "\n";
}

std::string deliveryDateIso8601(std::int64_t microsecondsSinceEpoch) {
    tm utc = utcTime(microsecondsSinceEpoch);
    char seconds[48];
    strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc);
    char text[64];
    // Zero padding keeps the fraction's place value: 1'000'042 gives 1970-01-01T00:00:01.000042Z,
    // not .42.
    std::snprintf(text, sizeof text, "%s.%06lldZ", seconds, static_cast<long long>(microsecondsSinceEpoch % 1'000'000));
    return text;
}

}  // namespace wrenly
