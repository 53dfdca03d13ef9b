// Posts and reads waiting for a record store's threads, the same for both stores: writers take
// posts in groups, readers take reads one at a time, and a stopped queue still hands out every
// job it holds before it tells its threads to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "record_store.hpp"

namespace relay {

struct PostJob {
    std::string channel, envelope;
    bool may_open = true;
    std::function<void(PostResult)> done;
};

struct ReadJob {
    std::string channel;
    std::int64_t after = 0;
    std::size_t max_records = 0, max_bytes = 0;
    std::function<void(ReadResult)> done;
    // A presence question instead of a read when set (a store that keeps presence itself).
    std::function<void(std::optional<std::string>)> presence_done;
    std::string member;
    std::int64_t ms = 0;
};

class JobQueue {
public:
    using Clock = std::chrono::steady_clock;

    void post(PostJob job) {
        {
            std::lock_guard lk(mu_);
            posts_.push_back(std::move(job));
        }
        post_cv_.notify_one();
    }

    void read(ReadJob job) {
        {
            std::lock_guard lk(mu_);
            reads_.push_back(std::move(job));
        }
        read_cv_.notify_one();
    }

    // Waits until a post is queued, `wake` has passed or the queue is stopped, then moves the
    // next group into `batch`: at most `max_posts` posts and, past the first, `max_bytes` of
    // envelopes. False once the queue is stopped and holds no post.
    bool take_posts(std::vector<PostJob>& batch, Clock::time_point wake, std::size_t max_posts,
                    std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
        std::unique_lock lk(mu_);
        post_cv_.wait_until(lk, wake, [&] { return stopping_ || !posts_.empty(); });
        if (stopping_ && posts_.empty()) return false;
        std::size_t bytes = 0;
        while (!posts_.empty() && batch.size() < max_posts &&
               (batch.empty() || bytes + posts_.front().envelope.size() <= max_bytes)) {
            bytes += posts_.front().envelope.size();
            batch.push_back(std::move(posts_.front()));
            posts_.pop_front();
        }
        return true;
    }

    // Waits for a read; false once the queue is stopped and holds none.
    bool take_read(ReadJob& job) {
        std::unique_lock lk(mu_);
        read_cv_.wait(lk, [&] { return stopping_ || !reads_.empty(); });
        if (reads_.empty()) return false;
        job = std::move(reads_.front());
        reads_.pop_front();
        return true;
    }

    void stop() {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        post_cv_.notify_all();
        read_cv_.notify_all();
    }

    // For a store started again after a stop.
    void reopen() {
        std::lock_guard lk(mu_);
        stopping_ = false;
    }

private:
    std::mutex mu_;
    std::condition_variable post_cv_, read_cv_;
    std::deque<PostJob> posts_;
    std::deque<ReadJob> reads_;
    bool stopping_ = false;
};

}  // namespace relay
