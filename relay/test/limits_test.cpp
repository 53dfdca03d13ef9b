#include <gtest/gtest.h>

#include "limiter.hpp"
#include "presence.hpp"

namespace relay {
namespace {

using namespace std::chrono_literals;
using Clock = Limiter::Clock;

TEST(NetKey, GroupsAddressesByNetwork) {
    EXPECT_EQ(net_key_v4({10, 1, 2, 3}), net_key_v4({10, 1, 2, 200}));
    EXPECT_NE(net_key_v4({10, 1, 2, 3}), net_key_v4({10, 1, 3, 3}));
    std::array<std::uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8};
    auto b = a;
    b[15] = 99;
    EXPECT_EQ(net_key_v6(a), net_key_v6(b));
    b[7] = 2;
    EXPECT_NE(net_key_v6(a), net_key_v6(b));
    std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 9};
    EXPECT_EQ(net_key_v6(mapped), net_key_v4({10, 1, 2, 3}));
    // An IPv6 network whose top bits match an IPv4 key is still another network.
    std::array<std::uint8_t, 16> low{};
    low[7] = 1;
    EXPECT_NE(net_key_v6(low), net_key_v4({0, 0, 1, 0}));
}

TEST(Limiter, BurstThenRateWithRetryAfterInSeconds) {
    Limiter lim(2, 3, 10);  // 2 a second, 3 at once
    NetKey net = net_key_v4({192, 168, 0, 1});
    auto t = Clock::time_point{} + 100s;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lim.take(net, t), 0);
    EXPECT_EQ(lim.take(net, t), 1);
    EXPECT_EQ(lim.take(net, t + 499ms), 1);
    EXPECT_EQ(lim.take(net, t + 500ms), 0);
    // Another network has its own bucket.
    EXPECT_EQ(lim.take(net_key_v4({192, 168, 1, 1}), t), 0);
    // A slow rate tells how long to wait, rounded up.
    Limiter slow(0.1, 1, 1);
    EXPECT_EQ(slow.take(net, t), 0);
    EXPECT_EQ(slow.take(net, t), 10);
    EXPECT_EQ(slow.take(net, t + 2500ms), 8);
}

TEST(Limiter, StreamsPerNetwork) {
    Limiter lim(100, 100, 2);
    NetKey a = net_key_v4({1, 2, 3, 4}), b = net_key_v4({1, 2, 4, 4});
    EXPECT_TRUE(lim.open_stream(a));
    EXPECT_TRUE(lim.open_stream(a));
    EXPECT_FALSE(lim.open_stream(a));
    EXPECT_TRUE(lim.open_stream(b));
    lim.close_stream(a);
    EXPECT_TRUE(lim.open_stream(a));
    // A network holding streams is never forgotten by a sweep, so its count stays right.
    lim.sweep(Clock::now() + 1h);
    EXPECT_FALSE(lim.open_stream(a));
}

TEST(Limiter, TableStaysBounded) {
    Limiter lim(1, 1, 1, 4);
    auto t = Clock::time_point{} + 10s;
    for (std::uint8_t i = 0; i < 50; ++i) lim.take(net_key_v4({i, 0, 0, 0}), t);
    EXPECT_LE(lim.networks(), 4u);
    lim.sweep(t + 10s);
    EXPECT_EQ(lim.networks(), 0u);
}

TEST(Presence, RecordsLatestTimePerMember) {
    Presence p(8, 100);
    p.seen("c1", "aa", 10);
    p.seen("c1", "bb", 20);
    p.seen("c1", "aa", 30);
    p.seen("c2", "aa", 5);
    EXPECT_EQ(p.answer("c1"), R"({"online":{"aa":30,"bb":20}})");
    EXPECT_EQ(p.answer("c2"), R"({"online":{"aa":5}})");
    EXPECT_EQ(p.answer("none"), R"({"online":{}})");
    p.sweep(25);
    EXPECT_EQ(p.answer("c1"), R"({"online":{"aa":30}})");
    EXPECT_EQ(p.answer("c2"), R"({"online":{}})");
}

TEST(Presence, BoundedPerChannelAndInAll) {
    Presence p(3, 10);
    for (int i = 0; i < 5; ++i) p.seen("c", std::string(1, char('a' + i)), 100 + i);
    // The longest-unseen members made room.
    EXPECT_EQ(p.answer("c"), R"({"online":{"d":103,"e":104,"c":102}})");
    for (int i = 0; i < 40; ++i) p.seen("ch" + std::to_string(i), "ff", 200 + i);
    EXPECT_LE(p.size(), 10u);
    EXPECT_EQ(p.answer("ch39"), R"({"online":{"ff":239}})");
}

}  // namespace
}  // namespace relay
