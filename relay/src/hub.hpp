// Open event streams by channel. A stored record is handed to every stream of its channel as one
// shared text, so fan-out costs a pointer per stream, not a copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace relay {

using Shared = std::shared_ptr<const std::string>;

class Subscriber {
public:
    virtual ~Subscriber() = default;
    // Must not subscribe or unsubscribe anyone while it runs (a stream that must close defers it).
    virtual void deliver(std::int64_t q, const Shared& event) = 0;
    // Records may have been missed (the fan-out link was down): read again from the last one sent.
    virtual void resume() {}
};

// Used from the network thread only.
class Hub {
public:
    void subscribe(const std::string& channel, Subscriber* s) { table_[channel].push_back(s); }

    void unsubscribe(const std::string& channel, Subscriber* s) {
        auto it = table_.find(channel);
        if (it == table_.end()) return;
        auto& list = it->second;
        if (auto pos = std::find(list.begin(), list.end(), s); pos != list.end()) {
            *pos = list.back();
            list.pop_back();
        }
        if (list.empty()) table_.erase(it);
    }

    void publish(const std::string& channel, std::int64_t q, const Shared& event) {
        auto it = table_.find(channel);
        if (it == table_.end()) return;
        for (Subscriber* s : it->second) s->deliver(q, event);
    }

    void resume() {
        for (auto& [channel, list] : table_) {
            for (Subscriber* s : list) s->resume();
        }
    }

    std::size_t streams(const std::string& channel) const {
        auto it = table_.find(channel);
        return it == table_.end() ? 0 : it->second.size();
    }

private:
    std::unordered_map<std::string, std::vector<Subscriber*>> table_;
};

}  // namespace relay
