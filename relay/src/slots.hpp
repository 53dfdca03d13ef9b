// Connection slots, shared out by network. Each network may hold up to its cap; when every slot
// is taken, a connection from a network holding fewer takes one from the network holding the
// most, whose longest-idle connection goes first, and a network holding the most recycles its
// own idle ones. So one network, or many networks of slow or silent clients, cannot keep others
// out. Used from the network thread only.
#pragma once

#include <cstddef>
#include <set>
#include <unordered_map>
#include <utility>

#include "limiter.hpp"

namespace relay {

class Slots {
public:
    // Base of every connection that holds a slot.
    class Holder {
    public:
        virtual ~Holder() = default;
        // Close now; must hand the slot back (leave) before returning.
        virtual void evict() = 0;

    private:
        friend class Slots;
        NetKey net_{};
        bool in_ = false, idle_ = true, shared_ = false;
        Holder *prev_ = nullptr, *next_ = nullptr;
    };

    Slots(int max_total, int per_network);

    // True when h may have a slot for a connection from net. May evict another connection.
    // Connections of trusted proxies (many clients behind one address) are shared: they have no
    // cap, are counted apart from every network, and never give up a slot to one.
    bool enter(Holder& h, const NetKey& net, bool shared = false);
    void leave(Holder& h);
    // Idle: waiting for the client's next request (or its first), so cheapest to close.
    void set_idle(Holder& h, bool idle);

    int total() const { return total_; }
    int of(const NetKey& net) const;

private:
    struct List {
        Holder *head = nullptr, *tail = nullptr;
        void push(Holder& h);
        void remove(Holder& h);
    };
    struct Net {
        int count = 0;
        List idle, busy;
    };
    struct ByCount {
        bool operator()(const std::pair<int, NetKey>& a, const std::pair<int, NetKey>& b) const {
            if (a.first != b.first) return a.first > b.first;
            if (a.second.v6 != b.second.v6) return a.second.v6 < b.second.v6;
            return a.second.bits < b.second.bits;
        }
    };
    void recount(const NetKey& key, int from, int to);
    Net& home(Holder& h) { return h.shared_ ? shared_ : nets_.at(h.net_); }

    int max_total_, per_network_;
    int total_ = 0;
    std::unordered_map<NetKey, Net, NetKeyHash> nets_;
    std::set<std::pair<int, NetKey>, ByCount> by_count_;  // largest first
    Net shared_;
};

}  // namespace relay
