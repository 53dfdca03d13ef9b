#include "slots.hpp"

namespace relay {

void Slots::List::push(Holder& h) {
    h.prev_ = tail;
    h.next_ = nullptr;
    (tail ? tail->next_ : head) = &h;
    tail = &h;
}

void Slots::List::remove(Holder& h) {
    (h.prev_ ? h.prev_->next_ : head) = h.next_;
    (h.next_ ? h.next_->prev_ : tail) = h.prev_;
    h.prev_ = h.next_ = nullptr;
}

Slots::Slots(int max_total, int per_network)
    : max_total_(std::max(1, max_total)), per_network_(std::max(1, per_network)) {}

int Slots::of(const NetKey& net) const {
    auto it = nets_.find(net);
    return it == nets_.end() ? 0 : it->second.count;
}

void Slots::recount(const NetKey& key, int from, int to) {
    if (from > 0) by_count_.erase({from, key});
    if (to > 0) by_count_.insert({to, key});
}

bool Slots::enter(Holder& h, const NetKey& net, bool shared) {
    if (h.in_) return true;
    // Whose connection goes to make room: at the network's cap, its own longest-idle one; when
    // all slots are taken, one of the network holding the most if that is more than this one
    // holds (idle first), else this network's own longest-idle one. None: h is turned away.
    Holder* victim = nullptr;
    auto own_idle = [&]() -> Holder* {
        if (shared) return shared_.idle.head;
        auto it = nets_.find(net);
        return it == nets_.end() ? nullptr : it->second.idle.head;
    };
    const int mine = shared ? 0 : of(net);
    if (mine >= per_network_) {
        if (!(victim = own_idle())) return false;
    } else if (total_ >= max_total_) {
        const bool any = !by_count_.empty();
        const auto [most, key] = any ? *by_count_.begin() : std::pair<int, NetKey>{0, NetKey{}};
        if (any && most > mine) {
            Net& top = nets_.at(key);
            victim = top.idle.head ? top.idle.head : top.busy.head;
        } else {
            victim = own_idle();
        }
        if (!victim) return false;
    }
    if (victim) {
        victim->evict();
        if (victim->in_) leave(*victim);  // one that did not hand its slot back
    }
    h.net_ = net;
    h.in_ = true;
    h.idle_ = true;
    h.shared_ = shared;
    if (shared) {
        ++shared_.count;
    } else {
        Net& n = nets_[net];
        recount(net, n.count, n.count + 1);
        ++n.count;
    }
    ++total_;
    home(h).idle.push(h);
    return true;
}

void Slots::leave(Holder& h) {
    if (!h.in_) return;
    h.in_ = false;
    Net& n = home(h);
    (h.idle_ ? n.idle : n.busy).remove(h);
    --total_;
    if (h.shared_) {
        --shared_.count;
        return;
    }
    recount(h.net_, n.count, n.count - 1);
    if (--n.count == 0) nets_.erase(h.net_);
}

void Slots::set_idle(Holder& h, bool idle) {
    if (!h.in_ || h.idle_ == idle) return;
    Net& n = home(h);
    (h.idle_ ? n.idle : n.busy).remove(h);
    h.idle_ = idle;
    (idle ? n.idle : n.busy).push(h);
}

}  // namespace relay
