#include "store/notification.hpp"

#include <cstdint>
#include <string>

namespace wrenly {
namespace {

struct CalendarTime {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// What gmtime_r gives, by arithmetic alone: glibc's gmtime_r reads the local time zone
// (/etc/localtime, seven system calls) at its first call, which a date in UTC does not need.
// Days to a date of the proleptic Gregorian calendar, in eras of 400 years that start on 1 March
// (Howard Hinnant's civil_from_days); whole seconds, truncated toward zero as before.
CalendarTime utcTime(std::int64_t microsecondsSinceEpoch) {
    constexpr std::int64_t kSecondsPerDay = 86'400;
    const std::int64_t seconds = microsecondsSinceEpoch / 1'000'000;
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    days += 719'468;  // from 1970-01-01 to 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    CalendarTime time{};
    time.day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    time.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    time.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (time.month <= 2 ? 1 : 0);
    time.hour = static_cast<unsigned>(secondOfDay / 3'600);
    time.minute = static_cast<unsigned>(secondOfDay / 60 % 60);
    time.second = static_cast<unsigned>(secondOfDay % 60);
    return time;
}

// `value` in decimal, with zeros before it up to `width` digits.
void appendPadded(std::string& text, std::uint64_t value, int width) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int padding = count; padding < width; ++padding) text += '0';
    while (count > 0) text += digits[--count];
}

// "Y-mm-dd", `separator`, "HH:MM:SS", the year unpadded with its sign, as strftime's %Y. Written
// digit by digit: a listing writes one for each notification, and snprintf took an eighth of it.
std::string dateAndTime(const CalendarTime& utc, char separator) {
    std::string text = std::to_string(utc.year);
    text += '-';
    appendPadded(text, utc.month, 2);
    text += '-';
    appendPadded(text, utc.day, 2);
    text += separator;
    appendPadded(text, utc.hour, 2);
    text += ':';
    appendPadded(text, utc.minute, 2);
    text += ':';
    appendPadded(text, utc.second, 2);
    return text;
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
    // As strftime's "%Y-%m-%d %H:%M:%S +0000".
    return dateAndTime(utcTime(microsecondsSinceEpoch), ' ') + " +0000";
}

std::string removalNotice(std::int64_t deliveredAt) {
    return "* Removing previously sent notification, which was sent on: " + deliveryDateDescription(deliveredAt) + "\n";
}

std::string deliveryDateIso8601(std::int64_t microsecondsSinceEpoch) {
    std::string text = dateAndTime(utcTime(microsecondsSinceEpoch), 'T');
    // The microseconds as "%06lld" writes them: before 1970 with a minus sign in the six places.
    const std::int64_t fraction = microsecondsSinceEpoch % 1'000'000;
    text += '.';
    if (fraction < 0) text += '-';
    appendPadded(text, static_cast<std::uint64_t>(fraction < 0 ? -fraction : fraction), fraction < 0 ? 5 : 6);
    text += 'Z';
    return text;
}

}  // namespace wrenly
