// The record store on a Redis shared by several relay instances: a Redis stream per channel whose
// entry ids are the record numbers, numbers given out by one script that reads the channel's last
// record and appends the next (so they have no gaps, whichever instance posts), and one pub/sub
// channel that carries every new record to every instance. Presence lives there too.
//
// A record is acknowledged once the script's answer is back; with appendonly yes and appendfsync
// always the server answers only after the record is on disk, and check() refuses a server set up
// otherwise unless weaker durability was accepted.
//
// Threads: writers (posts pipelined in groups; the first also sweeps old records), reader threads
// (reads and presence), and one subscriber; each has its own connection, so a slow call never
// holds up the network thread. Several writers keep groups arriving while one waits for the
// server's sync, so the server syncs more posts at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job_queue.hpp"
#include "record_store.hpp"
#include "redis_link.hpp"
#include "redis_url.hpp"

namespace relay {

struct RedisOptions {
    RedisAddress address;
    std::string password;          // empty: no AUTH
    bool weak_durability = false;  // accept a server that may lose acknowledged records
    std::size_t keep_records = 5000;
    std::chrono::milliseconds keep_age = std::chrono::hours(24 * 30);
    std::chrono::milliseconds sweep_every = std::chrono::minutes(1);
    std::size_t presence_per_channel = 512;
    // Above this share of the server's maxmemory new channels are refused, so the channels it
    // holds keep the rest.
    double high_water = 0.9;
    int readers = 2;
    int writers = 3;
    std::size_t max_batch = 512;
    // Largest answer taken from the server; a longer one is a wrong answer. Answers carry a
    // page of records, so this is set from the largest envelope.
    std::size_t max_answer = 8 << 20;
    // Bound of one call; a post whose answer takes longer fails (and is not acknowledged).
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Wait between tries to reach a server that went away.
    std::chrono::milliseconds retry_every = std::chrono::milliseconds(500);
    // The relay's clock, epoch ms; a parameter so tests can move time.
    std::function<std::int64_t()> now;
};

class RedisStore final : public RecordStore {
public:
    RedisStore(RedisOptions options, Deliver deliver);
    ~RedisStore() override;
    RedisStore(const RedisStore&) = delete;
    RedisStore& operator=(const RedisStore&) = delete;

    // Reaches the server once. False with a sentence when it answers but cannot be used: wrong
    // password or database, or it would not keep an acknowledged record through a crash (unless
    // weaker durability was accepted). A server that does not answer is no error: the store
    // keeps trying, and posts are refused meanwhile.
    bool check(std::string& error);

    // Returns once the first connections are made (or failed), so the store is ready for the
    // first request when the server there is.
    void start() override;
    void stop() override;
    // check() and start() on a thread of their own, so the caller can listen at once; ready()
    // turns true once started. A server that answers but cannot be used is told to `unusable`
    // with the sentence of check(), through the deliverer, and nothing is started.
    void start_in_background(std::function<void(std::string)> unusable,
                             std::function<void()> started);
    bool ready() const override { return ready_; }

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

    // The pub/sub channel records travel on; pub/sub is not per database, so it names the database.
    std::string fanout_channel() const;

private:
    using Opened = redis::Link::Opened;

    Opened connect(redis::Link& link, bool writer, std::string& error);
    Opened durable(redis::Link& link, std::string& error);
    void write_loop(bool sweeper);
    void check_memory(redis::Link& link, bool at_start);
    void tried();
    void write_batch(redis::Link& link, std::vector<PostJob>& batch);
    bool sweep_some(redis::Link& link);
    void read_loop();
    void subscribe_loop();
    void wake_subscriber();

    RedisOptions opt_;
    Deliver deliver_;

    mutable std::mutex mu_;
    std::condition_variable started_cv_;
    int tries_ = 0;  // first connection attempts made, waited for by start()
    JobQueue jobs_;
    bool stopping_ = false;
    StoreStats stats_;
    OnRecord on_record_;
    std::function<void()> on_resume_;

    std::atomic<int> writers_up_{0};
    std::atomic<bool> subscribed_{false};
    std::atomic<bool> full_{false};  // at or above the memory high-water mark
    std::atomic<bool> ready_{true}, halting_{false};
    std::thread starter_;
    // Counts the times the subscriber lost the server: the other links were likely lost with it
    // and are opened again before their next call, instead of failing it.
    std::atomic<unsigned> losses_{0};
    int wake_fd_ = -1;  // wakes the subscriber when stopping
    std::thread subscriber_;
    std::vector<std::thread> writers_, readers_;
};

}  // namespace relay
