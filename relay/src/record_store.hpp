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

    // A store shared by several instances hands every instance's new records to `on_record`, in
    // number order per channel, and calls `on_resume` after a spell in which records may have
    // been missed (its link was down), so streams read again from where they were. Both run
    // through `deliver`. A store only this process writes returns false: the server then hands
    // out each record as its post is answered.
    virtual bool follow(OnRecord on_record, std::function<void()> on_resume) {
        (void)on_record, (void)on_resume;
        return false;
    }

    // Presence kept where every instance sees it. Stores that keep none return false and the
    // server keeps presence in memory. `done` gets the {"online":{..}} answer, or nothing when
    // the store cannot be reached.
    virtual bool shares_presence() const { return false; }
    virtual void presence(std::string channel, std::string member, std::int64_t ms,
                          std::function<void(std::optional<std::string>)> done) {
        (void)channel, (void)member, (void)ms;
        done(std::nullopt);
    }
};

}  // namespace relay
