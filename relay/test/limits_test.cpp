#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "budget.hpp"
#include "limiter.hpp"
#include "presence.hpp"
#include "slots.hpp"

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

// A connection as the slots and the memory see it: evicting it hands back what it holds.
struct Conn : Slots::Holder, Budget::Holder {
    Slots* slots = nullptr;
    Budget* budget = nullptr;
    std::size_t held = 0;
    bool evicted = false;
    bool began = true;  // some of its answer went out
    bool begun() const override { return began; }
    void evict() override {
        evicted = true;
        if (slots) slots->leave(*this);
        if (budget) budget->give(*this, held), held = 0;
    }
};

TEST(Slots, ANetworkHoldingFewerTakesASlotFromTheOneHoldingMost) {
    Slots slots(6, 4);
    const NetKey a = net_key_v4({10, 0, 0, 1}), b = net_key_v4({10, 0, 1, 1}),
                 c = net_key_v4({10, 0, 2, 1});
    std::vector<std::unique_ptr<Conn>> conns;
    auto open = [&](NetKey net) {
        conns.push_back(std::make_unique<Conn>());
        conns.back()->slots = &slots;
        return slots.enter(*conns.back(), net);
    };
    auto evicted = [&] {
        std::vector<int> out;
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (conns[i]->evicted) out.push_back(static_cast<int>(i));
        }
        return out;
    };
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(open(a));  // 0-3
    // At its cap a network recycles its longest-idle connection, and is turned away when it
    // has none.
    slots.set_idle(*conns[0], false);
    EXPECT_TRUE(open(a));  // 4
    EXPECT_EQ(evicted(), std::vector<int>{1});
    for (int i : {2, 3, 4}) slots.set_idle(*conns[i], false);
    EXPECT_FALSE(open(a));  // 5
    EXPECT_EQ(slots.of(a), 4);

    EXPECT_TRUE(open(b));  // 6
    EXPECT_TRUE(open(b));  // 7
    EXPECT_EQ(slots.total(), 6);
    // All taken: c holds fewer than a, whose oldest connection goes (all of a's are busy).
    EXPECT_TRUE(open(c));  // 8
    EXPECT_EQ(evicted(), (std::vector<int>{0, 1}));
    slots.set_idle(*conns[2], true);
    EXPECT_TRUE(open(c));  // 9: a (3) still holds more than c (1); its idle one goes first
    EXPECT_EQ(evicted(), (std::vector<int>{0, 1, 2}));
    // Now no network holds more than c: c recycles its own idle one, then is turned away.
    EXPECT_TRUE(open(c));  // 10
    EXPECT_EQ(evicted(), (std::vector<int>{0, 1, 2, 8}));
    for (int i : {9, 10}) slots.set_idle(*conns[i], false);
    EXPECT_FALSE(open(c));  // 11
    EXPECT_EQ(slots.total(), 6);
    EXPECT_EQ(slots.of(a) + slots.of(b) + slots.of(c), 6);
    // Leaving frees the slot for anyone.
    slots.leave(*conns[9]);
    EXPECT_TRUE(open(c));
    EXPECT_EQ(slots.total(), 6);
}

TEST(Budget, SharesPerNetworkAndInAllAndTakesFromTheNetworkHoldingMost) {
    constexpr std::size_t K = 1024;  // in KiB, the size pages have
    Budget budget(100 * K, 40 * K);
    const NetKey a = net_key_v4({10, 0, 0, 1}), b = net_key_v4({10, 0, 1, 1}),
                 c = net_key_v4({10, 0, 2, 1});
    Conn a1, a2, a3, b1, b2, c1;
    for (Conn* k : {&a1, &a2, &a3, &b1, &b2, &c1}) k->budget = &budget;
    auto take = [&](Conn& k, NetKey net, std::size_t want, std::size_t least) {
        std::size_t g = budget.take(k, net, want, least);
        k.held += g;
        return g;
    };
    EXPECT_EQ(take(a1, a, 30 * K, 10 * K), 30 * K);
    EXPECT_EQ(take(a2, a, 30 * K, 5 * K), 10 * K) << "a is at its share";
    EXPECT_EQ(take(a3, a, 30 * K, 5 * K), 0u);
    EXPECT_EQ(take(b1, b, 35 * K, 10 * K), 35 * K);
    EXPECT_EQ(take(b2, b, 20 * K, 5 * K), 5 * K);
    EXPECT_EQ(budget.used(), 80 * K);
    // 20 left: c takes it, then needs more; a holds the most and gives up its oldest holder.
    EXPECT_EQ(take(c1, c, 20 * K, 10 * K), 20 * K);
    EXPECT_EQ(budget.used(), 100 * K);
    EXPECT_EQ(take(c1, c, 20 * K, 10 * K), 20 * K);
    EXPECT_TRUE(a1.evicted);
    EXPECT_FALSE(a2.evicted || b1.evicted);
    EXPECT_EQ(budget.used(a), 10 * K);
    EXPECT_EQ(budget.used(c), 40 * K);
    // Waiters run once memory comes back, in order.
    std::vector<int> woken;
    budget.wait([&] { woken.push_back(1); });
    budget.wait([&] { woken.push_back(2); });
    budget.give(b1, 35 * K);
    b1.held = 0;
    EXPECT_EQ(woken, (std::vector<int>{1, 2}));
    EXPECT_EQ(budget.waiting(), 0u);
    EXPECT_EQ(budget.used(), 55 * K);
    // A page that came out larger is added; everything given back leaves nothing held.
    budget.add(b2, b, 7 * K);
    EXPECT_EQ(budget.used(b), 12 * K);
    budget.give(b2, 100 * K);
    budget.give(a2, 100 * K);
    budget.give(c1, 100 * K);
    EXPECT_EQ(budget.used(), 0u);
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

TEST(Budget, PassesOverHoldersWhoseAnswerHasNotBegun) {
    constexpr std::size_t K = 1024;
    Budget budget(100 * K, 50 * K);
    const NetKey a = net_key_v4({10, 0, 0, 1}), b = net_key_v4({10, 0, 1, 1}),
                 c = net_key_v4({10, 0, 2, 1}), d = net_key_v4({10, 0, 3, 1});
    Conn a1, a2, a3, b1, c1, d1, d2;
    for (Conn* k : {&a1, &a2, &a3, &b1, &c1, &d1, &d2}) k->budget = &budget;
    auto take = [&](Conn& k, NetKey net, std::size_t want) {
        std::size_t g = budget.take(k, net, want, want);
        k.held += g;
        return g;
    };
    // a's oldest and newest still wait for their first page; the one between has sent some.
    a1.began = a3.began = false;
    ASSERT_EQ(take(a1, a, 20 * K), 20 * K);
    ASSERT_EQ(take(a2, a, 10 * K), 10 * K);
    ASSERT_EQ(take(a3, a, 20 * K), 20 * K);
    ASSERT_EQ(take(b1, b, 30 * K), 30 * K);
    ASSERT_EQ(take(c1, c, 20 * K), 20 * K);
    ASSERT_EQ(budget.used(), 100 * K);

    EXPECT_EQ(take(d1, d, 10 * K), 10 * K);
    EXPECT_TRUE(a2.evicted);
    EXPECT_FALSE(a1.evicted || a3.evicted);
    // a still holds the most, but only answers that have not begun: no one is closed.
    EXPECT_EQ(take(d2, d, 10 * K), 0u);
    EXPECT_FALSE(a1.evicted || a3.evicted || b1.evicted || c1.evicted);
    EXPECT_EQ(budget.used(a), 40 * K);
    // Once its answer has begun the oldest goes first again.
    a1.began = true;
    EXPECT_EQ(take(d2, d, 10 * K), 10 * K);
    EXPECT_TRUE(a1.evicted);
    EXPECT_FALSE(a3.evicted || b1.evicted);
    EXPECT_EQ(budget.used(a), 20 * K);
    EXPECT_EQ(budget.used(d), 20 * K);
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
