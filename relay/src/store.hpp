// The record store: SQLite in WAL mode. One writer thread commits posts in groups (one fsync for
// every post that arrived while the previous group was being written) and answers each post only
// after its group is on disk; reader threads serve reads from their own connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job_queue.hpp"
#include "presence.hpp"
#include "record_store.hpp"

struct sqlite3;

namespace relay {

struct StoreOptions {
    std::string dir;
    std::size_t keep_records = 5000;
    std::chrono::milliseconds keep_age = std::chrono::hours(24 * 30);
    std::chrono::milliseconds sweep_every = std::chrono::minutes(1);
    int readers = 2;
    std::size_t max_batch = 2048;
    // Copies of the log into the database in the background; tests turn them off to keep records
    // in the log. A log past a few megabytes is still copied by the writer.
    bool background_checkpoints = true;
    // Start from what a damaged log holds instead of refusing it.
    bool accept_log = false;
    // Presence is kept in memory, this many members per channel and in all.
    std::size_t presence_per_channel = 512;
    std::size_t presence_total = 262144;
    // The relay's clock, epoch ms; a parameter so tests can move time.
    std::function<std::int64_t()> now;
};

class Store final : public RecordStore {
public:
    Store(StoreOptions options, Deliver deliver);
    ~Store() override;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens the database (or keeps trying later) and starts the threads.
    void start() override;
    // Finishes every queued post, then stops the threads.
    void stop() override;

    using RecordStore::append;
    void append(std::string channel, std::string envelope, bool may_open,
                std::function<void(PostResult)> done) override;
    void read(std::string channel, std::int64_t after, std::size_t max_records,
              std::size_t max_bytes, std::function<void(ReadResult)> done) override;

    StoreStats stats() const override;
    bool healthy() const override;

    void follow(OnRecord on_record, std::function<void()> on_resume) override;
    void presence(std::string channel, std::string member, std::int64_t ms,
                  std::function<void(std::optional<std::string>)> done) override;

private:
    struct Writer;
    struct Reader;

    bool open_writer(std::string& err);
    void mark_damaged(std::string why, bool in_log = false);
    void write_loop();
    void commit_batch(Writer& w, bool open, std::vector<PostJob> batch);
    bool sweep_step(Writer& w);
    void read_loop();
    void checkpoint_loop();
    void finish_log(sqlite3* db);
    static int on_wal(void* self, sqlite3* db, const char* name, int pages);

    StoreOptions opt_;
    Deliver deliver_;
    OnRecord on_record_;  // runs on the caller's thread, like every completion

    // Presence: on the caller's thread only. Entries older than keep_age go now and then.
    Presence presence_;
    std::int64_t presence_swept_ = 0;

    mutable std::mutex mu_;
    std::condition_variable checkpoint_cv_;
    int wal_pages_ = 0;  // pages in the log after the latest commit
    JobQueue jobs_;
    bool stopping_ = false;
    bool healthy_ = false;
    bool damaged_ = false;  // found damaged: never opened again while the relay runs
    std::string first_error_;
    StoreStats stats_;

    std::unique_ptr<Writer> db_;  // the writer's connection, used by the writer thread only
    std::thread writer_, checkpointer_;
    std::vector<std::thread> readers_;
};

}  // namespace relay
