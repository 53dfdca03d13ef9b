#include "budget.hpp"

#include <algorithm>

namespace relay {

namespace {
// Less than this free in all wakes no one: no page is read into so little.
constexpr std::size_t kWakeBytes = 4096;
}  // namespace

Budget::Budget(std::size_t total, std::size_t per_network)
    : total_(std::max<std::size_t>(1, total)),
      per_network_(std::clamp<std::size_t>(per_network, 1, std::max<std::size_t>(1, total))) {}

std::size_t Budget::used(const NetKey& net) const {
    auto it = nets_.find(net);
    return it == nets_.end() ? 0 : it->second.used;
}

// Sets what h holds, keeping its network's list of holders and the order of networks.
void Budget::change(Holder& h, const NetKey& net, std::size_t to) {
    const std::size_t from = h.bytes_;
    if (from == to) return;
    if (from > 0 && !(h.net_ == net)) return;  // a holder stays with its network
    Net& n = nets_[net];
    if (n.used > 0) by_use_.erase({n.used, net});
    n.used = n.used - from + to;
    used_ = used_ - from + to;
    if (from == 0) {
        h.net_ = net;
        h.prev_ = n.tail;
        h.next_ = nullptr;
        (n.tail ? n.tail->next_ : n.head) = &h;
        n.tail = &h;
    } else if (to == 0) {
        (h.prev_ ? h.prev_->next_ : n.head) = h.next_;
        (h.next_ ? h.next_->prev_ : n.tail) = h.prev_;
        h.prev_ = h.next_ = nullptr;
    }
    h.bytes_ = to;
    if (n.used > 0)
        by_use_.insert({n.used, net});
    else
        nets_.erase(net);
}

std::size_t Budget::take(Holder& h, const NetKey& net, std::size_t want, std::size_t least) {
    least = std::max<std::size_t>(1, std::min(least, per_network_));
    want = std::max(least, std::min(want, per_network_));
    auto grant = [&] {
        const std::size_t mine = used(net);
        const std::size_t free_here = per_network_ > mine ? per_network_ - mine : 0;
        const std::size_t free_all = total_ > used_ ? total_ - used_ : 0;
        return std::min({want, free_here, free_all});
    };
    // Short in all while this network is within its share: the network holding the most (and
    // more than this one would) gives up its longest holder whose answer has begun, a few times
    // at most.
    // Waiters are not woken by what an eviction gives back: it is for this caller.
    const bool was_waking = std::exchange(waking_, true);
    for (int i = 0; i < 4 && grant() < least && !by_use_.empty(); ++i) {
        const auto [most, key] = *by_use_.begin();
        const std::size_t mine = used(net);
        if (key == net || most <= mine + least ||
            per_network_ - std::min(per_network_, mine) < least) {
            break;
        }
        Holder* victim = nets_.at(key).head;
        while (victim && (victim == &h || !victim->begun())) victim = victim->next_;
        if (!victim) break;
        victim->evict();
        if (victim->bytes_ > 0) change(*victim, victim->net_, 0);  // one that kept its bytes
    }
    waking_ = was_waking;
    const std::size_t g = grant();
    if (g < least) return 0;
    change(h, net, h.bytes_ + g);
    return g;
}

void Budget::add(Holder& h, const NetKey& net, std::size_t n) {
    if (n > 0) change(h, net, h.bytes_ + n);
}

void Budget::give(Holder& h, std::size_t n) {
    n = std::min(n, h.bytes_);
    if (n == 0) return;
    change(h, h.net_, h.bytes_ - n);
    wake();
}

void Budget::wake() {
    // Wake the waiters there are now; those that wait again go behind them and are not woken
    // twice by one return.
    if (waking_) return;
    waking_ = true;
    for (std::size_t k = waiters_.size(); k > 0 && !waiters_.empty(); --k) {
        if (total_ - std::min(total_, used_) < kWakeBytes) break;
        auto ready = std::move(waiters_.front());
        waiters_.pop_front();
        ready();
    }
    waking_ = false;
}

void Budget::wait(std::function<void()> ready) { waiters_.push_back(std::move(ready)); }

}  // namespace relay
