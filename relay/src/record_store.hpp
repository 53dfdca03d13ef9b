// What the server asks of a record store, whichever holds the records: SQLite in this process, or
// a Redis shared by several relay instances.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace relay {

struct Stored {
    std::int64_t q = 0;
    std::int64_t ts = 0;
    std::string json;  // {"q":..,"ts":..,"e":..}
};

struct PostResult {
    bool ok = false;
    Stored record;
    // Why a post that would have opened a new channel was not stored: the caller had no room
    // left for new channels, or the store is nearly full and keeps its room for the ones it has.
    enum class Refused { no, not_allowed, full } refused = Refused::no;
};

struct ReadResult {
    bool ok = false;
    std::vector<Stored> records;
    std::int64_t last = 0;  // highest number given on the channel, 0 when none
    bool more = false;      // the page was cut short; ask again after the last record
};

struct StoreStats {
    std::uint64_t batches = 0, posts = 0, failed = 0, max_batch = 0;
    double commit_ms = 0;  // time spent writing and syncing groups
};

class RecordStore {
public:
    // Completions run through `deliver`, which hands them to the caller's own thread.
    using Deliver = std::function<void(std::function<void()>)>;
    // A record stored by any instance sharing the store: channel, number, record JSON.
    using OnRecord = std::function<void(const std::string&, std::int64_t, const std::string&)>;

    virtual ~RecordStore() = default;

    virtual void start() = 0;
    // Finishes every queued post, then stops the threads.
    virtual void stop() = 0;

    // `done` gets ok only once the record is durably stored. Unless `may_open` is set, a post
    // to a channel the store does not hold is refused (Refused::not_allowed) and stores nothing.
    virtual void append(std::string channel, std::string envelope, bool may_open,
                        std::function<void(PostResult)> done) = 0;
    void append(std::string channel, std::string envelope, std::function<void(PostResult)> done) {
        append(std::move(channel), std::move(envelope), true, std::move(done));
    }
    virtual void read(std::string channel, std::int64_t after, std::size_t max_records,
                      std::size_t max_bytes, std::function<void(ReadResult)> done) = 0;

    virtual StoreStats stats() const = 0;
    virtual bool healthy() const = 0;
    // False while a store started in the background is not yet set up: every request is refused.
    virtual bool ready() const { return true; }

    // Every new record, stored by this process or by any instance sharing the store, goes to
    // `on_record` in number order per channel; a record of this process's own post goes just
    // before its post is answered. `on_resume` runs after a spell in which records may have been
    // missed (a shared store's link was down), so streams read again from where they were. Both
    // run through `deliver`. Set once, before the first post.
    virtual void follow(OnRecord on_record, std::function<void()> on_resume) = 0;

    // Records that `member` (when not empty) asks at `ms`, then answers {"online":{..}} for the
    // channel; nothing when the store cannot be reached. Runs on the caller's thread.
    virtual void presence(std::string channel, std::string member, std::int64_t ms,
                          std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace relay
