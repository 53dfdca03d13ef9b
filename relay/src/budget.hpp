// Memory for answers not yet sent: pages of records read for a client and waiting for its socket
// to take them. A client that stops reading keeps its page for as long as a write may take, so
// the bytes so held are bounded per network and in all. When all of it is held, a network holding
// less than another takes memory from the one holding the most: that network's longest holder
// whose answer has begun, most likely a reader that stopped, is closed. One still waiting for its
// first page is passed over: it has sent nothing, so it cannot be a reader that stopped. Otherwise
// a connection that finds none free waits for some to come back before it reads its next page. Used
// from the network thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

#include "limiter.hpp"

namespace relay {

class Budget {
  public:
    // Base of every connection that holds memory.
    class Holder {
      public:
        virtual ~Holder() = default;
        // Close now, giving back everything held before returning.
        virtual void evict() = 0;
        // Some of the answer at hand has gone to the socket; only such a holder is evicted.
        virtual bool begun() const = 0;

      private:
        friend class Budget;
        NetKey net_{};
        std::size_t bytes_ = 0;
        Holder *prev_ = nullptr, *next_ = nullptr;
    };

    Budget(std::size_t total, std::size_t per_network);

    // Up to `want` bytes for h, at least `least` (both at most the per-network share); 0 when
    // that much is not free now.
    std::size_t take(Holder& h, const NetKey& net, std::size_t want, std::size_t least);
    // Bytes beyond what was taken: a page can come out larger by part of one record.
    void add(Holder& h, const NetKey& net, std::size_t n);
    void give(Holder& h, std::size_t n);

    // `ready` runs (from give) once bytes have come back; it may find them taken again and wait
    // anew. Waiters are woken in the order they came.
    void wait(std::function<void()> ready);

    std::size_t used() const { return used_; }
    std::size_t used(const NetKey& net) const;
    std::size_t waiting() const { return waiters_.size(); }

  private:
    struct Net {
        std::size_t used = 0;
        Holder *head = nullptr, *tail = nullptr;  // oldest holder first
    };
    struct ByUse {
        bool operator()(const std::pair<std::size_t, NetKey>& a,
                        const std::pair<std::size_t, NetKey>& b) const {
            if (a.first != b.first) return a.first > b.first;
            if (a.second.v6 != b.second.v6) return a.second.v6 < b.second.v6;
            return a.second.bits < b.second.bits;
        }
    };
    void change(Holder& h, const NetKey& net, std::size_t to);
    void wake();

    std::size_t total_, per_network_;
    std::size_t used_ = 0;
    std::unordered_map<NetKey, Net, NetKeyHash> nets_;
    std::set<std::pair<std::size_t, NetKey>, ByUse> by_use_;  // most first
    std::deque<std::function<void()>> waiters_;
    bool waking_ = false;
};

}  // namespace relay
