// Reading a Redis's memory figures from its INFO memory answer.
#include "redis_memory.hpp"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(RedisMemory, ReadsUsedAndBoundAndJudgesTheHighWater) {
    const auto m = parse_memory_info(
        "# Memory\r\nused_memory:943728\r\nused_memory_human:921.61K\r\nused_memory_rss:1\r\n"
        "maxmemory:1048576\r\nmaxmemory_human:1.00M\r\n");
    ASSERT_TRUE(m.known);
    EXPECT_EQ(m.used, 943728u);
    EXPECT_EQ(m.max, 1048576u);
    EXPECT_TRUE(above_high_water(m, 0.9));
    EXPECT_FALSE(above_high_water(m, 0.95));
}

TEST(RedisMemory, AnUnboundedOrUnreadableServerIsNeverFull) {
    struct Case {
        const char* info;
        bool known;
    } cases[] = {
        {"used_memory:900000000\nmaxmemory:0\n", true},
        {"used_memory:12\n", false},
        {"used_memory:-1\nmaxmemory:100\n", false},
        {"used_memory_rss:5\nmaxmemory_policy:noeviction\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto m = parse_memory_info(c.info);
        EXPECT_EQ(m.known, c.known) << c.info;
        EXPECT_FALSE(above_high_water(m, 0.0)) << c.info;
    }
}

}  // namespace
}  // namespace relay
