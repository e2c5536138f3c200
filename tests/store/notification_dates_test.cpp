// The dates that notices and listings print are UTC dates that the store computes itself, with
// no time zone read: they must be the ones that gmtime_r and strftime give, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "store/notification.hpp"

namespace wrenly {
namespace {

std::string byLibc(std::int64_t microsecondsSinceEpoch, const char* format) {
    time_t seconds = static_cast<time_t>(microsecondsSinceEpoch / 1'000'000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    strftime(text, sizeof text, format, &utc);
    return text;
}

TEST(NotificationDatesTest, DatesAreTheCalendarsInUtc) {
    struct Case {
        std::int64_t microseconds;
        const char* description;
        const char* iso8601;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00 +0000", "1970-01-01T00:00:00.000000Z"},
        {1'797'440'964'123'456, "2026-12-16 17:09:24 +0000", "2026-12-16T17:09:24.123456Z"},
        {951'782'400'000'000, "2000-02-29 00:00:00 +0000", "2000-02-29T00:00:00.000000Z"},  // a leap day
        {4'107'542'399'999'999, "2100-02-28 23:59:59 +0000", "2100-02-28T23:59:59.999999Z"},  // no leap day
        {-1, "1970-01-01 00:00:00 +0000", "1970-01-01T00:00:00.-00001Z"},  // truncated toward zero
        {-1'000'001, "1969-12-31 23:59:59 +0000", "1969-12-31T23:59:59.-00001Z"},
        {-62'135'596'800'000'000, "1-01-01 00:00:00 +0000", "1-01-01T00:00:00.000000Z"},  // unpadded
        {-62'167'219'200'000'000 - 86'400'000'000, "-1-12-31 00:00:00 +0000", "-1-12-31T00:00:00.000000Z"},
        {253'402'300'800'000'000, "10000-01-01 00:00:00 +0000", "10000-01-01T00:00:00.000000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.microseconds);
        EXPECT_EQ(deliveryDateDescription(c.microseconds), c.description);
        EXPECT_EQ(deliveryDateIso8601(c.microseconds), c.iso8601);
    }
}

TEST(NotificationDatesTest, EveryDayAndTheExtremesAreGmtimes) {
    constexpr std::int64_t kDay = 86'400'000'000;
    // Each day from the year -1000 to 4000, at its first and its last microsecond.
    for (std::int64_t day = -1'086'000; day < 741'000; ++day) {
        for (std::int64_t microseconds : {day * kDay, day * kDay + kDay - 1}) {
            ASSERT_EQ(deliveryDateDescription(microseconds), byLibc(microseconds, "%Y-%m-%d %H:%M:%S +0000"))
                << microseconds;
        }
    }
    for (std::int64_t microseconds :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(deliveryDateDescription(microseconds), byLibc(microseconds, "%Y-%m-%d %H:%M:%S +0000"));
        EXPECT_EQ(deliveryDateIso8601(microseconds).substr(0, deliveryDateIso8601(microseconds).find('.')),
                  byLibc(microseconds, "%Y-%m-%dT%H:%M:%S"));
    }
}

}  // namespace
}  // namespace wrenly
