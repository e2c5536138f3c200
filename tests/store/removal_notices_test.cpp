// The notices of a removal, held compactly until its commit, print what one notice for each
// removed notification would.

#include "store/removal_notices.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/notification.hpp"

namespace wrenly {
namespace {

TEST(RemovalNoticesTest, PrintOneNoticeForEachInOrder) {
    const std::vector<std::int64_t> deliveries = {
        1'797'440'964'000'001,  // two in one second, then the next second
        1'797'440'964'999'999, 1'797'440'965'000'000,
        1'797'440'964'500'000,  // back in an earlier second: a run of its own
        0,                       1'797'440'965'000'000,
    };
    RemovalNotices notices;
    std::string expected;
    for (std::int64_t deliveredAt : deliveries) {
        notices.add(deliveredAt);
        expected += removalNotice(deliveredAt);
    }
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    notices.write(stream);
    notices.write(stream);  // written once: nothing is left
    std::fclose(stream);
    EXPECT_EQ(std::string(buffer, size), expected);
    std::free(buffer);
}

}  // namespace
}  // namespace wrenly
