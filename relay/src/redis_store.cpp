/*
 * Stores channel records and presence in a Redis that several instances can share. append() queues
 * posts, which writer threads take in groups and run through kPost; read() and presence() queue
 * jobs for reader threads, and results go back through deliver_. kPost also publishes each stored
 * record, and a subscriber thread passes what it receives to on_record_. Each thread has a Link of
 * its own. When the subscriber loses its link it raises losses_, which makes the other threads
 * reopen theirs. stop() ends the threads, after which start() can run again.
 */
#include "redis_store.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <tuple>
#include <utility>

#include "json_text.hpp"
#include "redis_memory.hpp"
#include "request.hpp"

namespace relay {

using Steady = std::chrono::steady_clock;
using redis::Link;
using redis::Reply;

namespace {

// Keys: lumora:r:<channel> is the channel's stream (entry id "<q>-0", fields t and e);
// lumora:oldest scores each channel by the time of its oldest record (never later than it), so
// the sweep finds old records without looking at every channel; lumora:p:<channel> is presence.
const std::string kOldest = "lumora:oldest";
std::string records_key(const std::string& ch) { return "lumora:r:" + ch; }
std::string presence_key(const std::string& ch) { return "lumora:p:" + ch; }

constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr auto kPing = std::chrono::seconds(2);
constexpr auto kRecheck = std::chrono::seconds(30);
constexpr auto kMemoryEvery = std::chrono::seconds(1);
// Both the size of one sweep step and the sign of more work: a step that lists this many channels
// is followed by another.
constexpr int kSweepChannels = 100;

// The next number is the last record's plus one and its time never earlier than the last
// record's; appending in the same script is what keeps numbers gapless across instances. The
// record goes out to every instance from inside the script too, so messages leave in number order.
// Unless ARGV[6] is 1 a post to a channel not held stores nothing and answers {0, 0}.
const redis::Script kPost(R"lua(
local top = redis.call('XREVRANGE', KEYS[1], '+', '-', 'COUNT', 1)
local q, ts = 1, ARGV[2]
if not top[1] and ARGV[6] ~= '1' then return {'0', '0'} end
if top[1] then
  q = tonumber(string.match(top[1][1], '^%d+')) + 1
  local prev = top[1][2][2]
  if tonumber(prev) > tonumber(ts) then ts = prev end
end
local n = string.format('%d', q)
redis.call('XADD', KEYS[1], 'MAXLEN', ARGV[3], n .. '-0', 't', ts, 'e', ARGV[1])
redis.call('ZADD', KEYS[2], 'NX', ts, ARGV[5])
redis.call('PUBLISH', ARGV[4], ARGV[5] .. ' ' .. n .. ' ' .. ts .. ' ' .. ARGV[1])
return {n, ts}
)lua");

// The channel's last number and the records from a number on, seen at one moment. The records
// come a few at a time and stop once their fields reach the page's bytes (a lower bound of their
// size as records): a page of large records must not carry its whole count across the link only
// to be cut here. The third value is 1 when the bytes cut the page short.
const redis::Script kRead(R"lua(
local top = redis.call('XREVRANGE', KEYS[1], '+', '-', 'COUNT', 1)
if not top[1] then return {'0', {}, 0} end
local want, room = tonumber(ARGV[2]), tonumber(ARGV[3])
local out, bytes, from = {}, 0, ARGV[1]
while #out < want do
  local ask = math.min(want - #out, 32)
  local rows = redis.call('XRANGE', KEYS[1], from, '+', 'COUNT', ask)
  for _, row in ipairs(rows) do
    out[#out + 1] = row
    for i = 2, #row[2], 2 do bytes = bytes + #row[2][i] end
    if bytes >= room then return {string.match(top[1][1], '^%d+'), out, 1} end
  end
  if #rows < ask then break end
  from = string.format('%d', tonumber(string.match(rows[#rows][1], '^%d+')) + 1)
end
return {string.match(top[1][1], '^%d+'), out, 0}
)lua");

// One channel of the sweep: a channel whose last record is old is forgotten whole (it counts from
// 1 again); otherwise its records older than the cutoff go (times only grow along a stream, so
// they are its first ones) and its score becomes the time of the oldest one kept.
const redis::Script kSweep(R"lua(
local cutoff = tonumber(ARGV[1])
local top = redis.call('XREVRANGE', KEYS[2], '+', '-', 'COUNT', 1)
if not top[1] then
  redis.call('ZREM', KEYS[1], ARGV[2])
  return 0
end
if tonumber(top[1][2][2]) < cutoff then
  redis.call('DEL', KEYS[2])
  redis.call('ZREM', KEYS[1], ARGV[2])
  return -1
end
local old, from = 0, '-'
while true do
  local rows = redis.call('XRANGE', KEYS[2], from, '+', 'COUNT', 50)
  for _, row in ipairs(rows) do
    if tonumber(row[2][2]) >= cutoff then
      if old > 0 then
        redis.call('XTRIM', KEYS[2], 'MAXLEN', redis.call('XLEN', KEYS[2]) - old)
      end
      redis.call('ZADD', KEYS[1], row[2][2], ARGV[2])
      return old
    end
    old = old + 1
  end
  from = string.format('%d', tonumber(string.match(rows[#rows][1], '^%d+')) + 1)
end
)lua");

// Notes a member as seen (its time only grows; a full channel drops its longest-unseen member),
// then answers the channel's members seen since the cutoff, dropping older ones.
const redis::Script kPresence(R"lua(
local h = KEYS[1]
if ARGV[1] ~= '' then
  local cur = redis.call('HGET', h, ARGV[1])
  if not cur then
    if redis.call('HLEN', h) >= tonumber(ARGV[3]) then
      local all = redis.call('HGETALL', h)
      local oldest, at = nil, nil
      for i = 1, #all, 2 do
        local v = tonumber(all[i + 1])
        if not at or v < at then oldest, at = all[i], v end
      end
      redis.call('HDEL', h, oldest)
    end
    redis.call('HSET', h, ARGV[1], ARGV[2])
  elseif tonumber(cur) < tonumber(ARGV[2]) then
    redis.call('HSET', h, ARGV[1], ARGV[2])
  end
  redis.call('PEXPIRE', h, ARGV[5])
end
local all = redis.call('HGETALL', h)
local out, cutoff = {}, tonumber(ARGV[4])
for i = 1, #all, 2 do
  if tonumber(all[i + 1]) < cutoff then
    redis.call('HDEL', h, all[i])
  else
    out[#out + 1] = all[i]
    out[#out + 1] = all[i + 1]
  end
end
return out
)lua");

void warn(const std::string& what) { std::cerr << "lumora-relay: store: " << what << std::endl; }

// Takes an integer reply or a string made up wholly of a decimal number. Error and status replies
// are refused, and so is null. The range is left to the caller.
bool number_of(const redisReply* r, std::int64_t& out) {
    if (!r) return false;
    if (r->type == REDIS_REPLY_INTEGER) {
        out = r->integer;
        return true;
    }
    auto t = redis::text(r);
    if (r->type != REDIS_REPLY_STRING || t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc{} && p == t.data() + t.size();
}

// "<q>-0" or "<q>" -> q
bool number_of_id(std::string_view id, std::int64_t& out) {
    auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), out);
    // "12-0" and "12" both give 12, while "12-1" is refused because kPost writes entries with a
    // second part of 0.
    const std::string_view rest(p, static_cast<std::size_t>(id.data() + id.size() - p));
    return ec == std::errc{} && p != id.data() && (rest.empty() || rest == "-0");
}

// Redis is not trusted to hand back what it was given: numbers, times and envelopes are checked
// as a post is. A page reads numbers exactly up to 2^53 - 1.
constexpr std::int64_t kLargestExact = (std::int64_t(1) << 53) - 1;
// 0 is left out because it stands for a channel without records.
bool record_number(std::int64_t q) { return q >= 1 && q <= kLargestExact; }
bool record_time(std::int64_t ts) { return ts >= 0 && ts <= kLargestExact; }

// A record from its parts, false when any is wrong; the envelope is the one check_envelope gives.
bool make_record(std::int64_t q, std::int64_t ts, std::string_view envelope, Stored& out) {
    // The JSON is built from `clean`, not from the text received. `out` is left untouched when a
    // check fails.
    std::string clean;
    if (!record_number(q) || !record_time(ts) || !check_envelope(envelope, clean)) return false;
    out.q = q;
    out.ts = ts;
    out.json = record_json(q, ts, clean);
    return true;
}

// One stream entry [id, [t, ts, e, envelope]] as a record.
bool record_of(const redisReply* row, Stored& out) {
    if (!redis::is_array(row) || row->elements != 2 || !redis::is_array(row->element[1]))
        return false;
    std::int64_t q = 0, ts = 0;
    if (row->element[0]->type != REDIS_REPLY_STRING ||
        !number_of_id(redis::text(row->element[0]), q)) {
        return false;
    }
    const redisReply* fields = row->element[1];
    // Two name and value pairs. Together with the flags below this refuses a repeated field: t, 1,
    // t, 2 has the right length but leaves has_e false.
    if (fields->elements != 4) return false;
    bool has_ts = false, has_e = false;
    std::string_view envelope;
    for (std::size_t i = 0; i + 1 < fields->elements; i += 2) {
        auto name = redis::text(fields->element[i]);
        if (name == "t" && !has_ts) {
            has_ts = number_of(fields->element[i + 1], ts);
        } else if (name == "e" && !has_e && fields->element[i + 1]->type == REDIS_REPLY_STRING) {
            envelope = redis::text(fields->element[i + 1]);
            has_e = true;
        }
    }
    return has_ts && has_e && make_record(q, ts, envelope, out);
}

// What a wrong answer was, for one short log line.
std::string what(const redisReply* r) {
    if (!r) return "no answer";
    if (redis::is_error(r)) return redis::brief(redis::text(r));
    return "an answer of the wrong type or range";
}

bool is_member(std::string_view m) {
    if (m.empty() || m.size() > 16) return false;
    return std::all_of(m.begin(), m.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> config_value(const redisReply* r) {
    // CONFIG GET for one name answers with the name and its value. An error, or an empty list for
    // a name the server does not know, gives nullopt, which durable() treats as a refusal.
    if (!redis::is_array(r) || r->elements != 2) return std::nullopt;
    return std::string(redis::text(r->element[1]));
}

}  // namespace

RedisStore::RedisStore(RedisOptions options, Deliver deliver)
    : opt_(std::move(options)), deliver_(std::move(deliver)) {
    if (!opt_.now) {
        // Wall-clock milliseconds, not the steady clock, because these times are stored and
        // compared by other instances and after restarts.
        opt_.now = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    opt_.max_batch = std::max<std::size_t>(1, opt_.max_batch);
}

RedisStore::~RedisStore() { stop(); }

std::string RedisStore::fanout_channel() const {
    // Redis publishes across the whole server whatever database is selected, so the database
    // number in the name keeps instances on different databases apart. Database 2 gives
    // "lumora:fan:2".
    return "lumora:fan:" + std::to_string(opt_.address.db);
}

RedisStore::Opened RedisStore::durable(Link& link, std::string& error) {
    // Weak durability skips all three settings, the eviction policy included.
    if (opt_.weak_durability) return Opened::ok;
    const char* names[] = {"appendonly", "appendfsync", "maxmemory-policy"};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        Reply r = link.command({"CONFIG", "GET", names[i]});
        if (!r) {
            error = "Redis at " + opt_.address.text() + " went away: " + link.error();
            // `unreachable` means the link broke and is worth another try; `refused` means the
            // server answered with settings that do not keep acknowledged records.
            return Opened::unreachable;
        }
        auto v = config_value(r.get());
        if (!v) {
            error = "Cannot tell how Redis at " + opt_.address.text() +
                    " keeps its data (CONFIG GET answered: " + what(r.get()) +
                    "). The relay acknowledges a record only once it is on disk: it needs "
                    "appendonly yes and appendfsync always, or --redis-weak-durability to accept "
                    "that acknowledged records may be lost.";
            return Opened::refused;
        }
        values[i] = *v;
    }
    const std::string accept =
        " Or start the relay with --redis-weak-durability to accept that acknowledged records "
        "may be lost.";
    if (values[0] != "yes" || values[1] != "always") {
        error = "Redis at " + opt_.address.text() + " runs with appendonly " + values[0] +
                " and appendfsync " + values[1] +
                ", so a crash can lose records it has answered for. The relay acknowledges a "
                "record only once it is on disk: set appendonly yes and appendfsync always on "
                "the server." + accept;
        return Opened::refused;
    }
    // Records have no expiry, so only the allkeys policies would evict them.
    if (values[2].rfind("allkeys", 0) == 0) {
        error = "Redis at " + opt_.address.text() + " runs with maxmemory-policy " + values[2] +
                ", so it drops records it has answered for when memory runs short. Set "
                "maxmemory-policy noeviction (posts are then refused when memory is full)." +
                accept;
        return Opened::refused;
    }
    return Opened::ok;
}

RedisStore::Opened RedisStore::connect(Link& link, bool writer, std::string& error) {
    // Set before open(), so the answers to the password and database commands are bounded too.
    link.limit_answers(opt_.max_answer);
    Opened o = link.open(opt_.address, opt_.password, kConnectTimeout, opt_.timeout, error);
    // The durability check is for writers, since they are the ones that acknowledge posts. Readers
    // and the subscriber take the link as it was opened.
    if (o != Opened::ok || !writer) return o;
    o = durable(link, error);
    // Callers test the link itself to see whether they may use it, so a server that failed the
    // check must not stay connected.
    if (o != Opened::ok) link.close();
    return o;
}

void RedisStore::check_memory(Link& link, bool at_start) {
    Reply r = link.command({"INFO", "memory"});
    // Without an answer full_ keeps its earlier value.
    if (!r) return;
    const RedisMemory m = parse_memory_info(redis::text(r.get()));
    const bool full = above_high_water(m, opt_.high_water);
    if (at_start && (!m.known || m.max == 0)) {
        warn("Redis at " + opt_.address.text() +
             (m.known ? " has no memory bound (maxmemory 0)"
                      : " does not tell its memory use (INFO memory)") +
             ": new channels are bounded only by each network's budget (--new-channels)");
    }
    // exchange() returns the earlier state, so a line is logged when the state changes and not on
    // each look. write_batch() reads full_ to decide whether new channels may be opened.
    if (full != full_.exchange(full)) {
        const auto pct = [](std::uint64_t a, std::uint64_t b) {
            return std::to_string(b ? static_cast<int>(100.0 * static_cast<double>(a) /
                                                       static_cast<double>(b))
                                    : 0);
        };
        warn(full ? "Redis at " + opt_.address.text() + " uses " + pct(m.used, m.max) +
                        "% of its maxmemory: new channels are refused, posts to the others go on"
                  : "Redis at " + opt_.address.text() + " uses " + pct(m.used, m.max) +
                        "% of its maxmemory: new channels are taken again");
    }
}

bool RedisStore::check(std::string& error) {
    Link link;
    std::string why;
    switch (connect(link, true, why)) {
        case Opened::ok:
            check_memory(link, true);
            return true;
        case Opened::unreachable:
            // An unreachable server does not fail the check, because the writers go on trying once
            // started. Only a server that answered and was refused makes this return false.
            warn(why + "; trying again, posts are refused meanwhile");
            return true;
        case Opened::refused:
            error = why;
            return false;
    }
    return false;
}

void RedisStore::start() {
    // Non-blocking, so that a read of the counter cannot hang the subscriber.
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    {
        std::lock_guard lk(mu_);
        stopping_ = false;
        // stop() leaves these two as they were, so a second start has to reset them before its
        // threads run.
        tries_ = 0;
    }
    jobs_.reopen();
    const int writers = std::max(1, opt_.writers);
    for (int i = 0; i < writers; ++i) {
        // Only the first writer sweeps and watches the memory; with several sweepers the same
        // channels would be gone through at once.
        writers_.emplace_back([this, i] { write_loop(i == 0); });
    }
    subscriber_ = std::thread([this] { subscribe_loop(); });
    for (int i = 0; i < std::max(1, opt_.readers); ++i) {
        readers_.emplace_back([this] { read_loop(); });
    }
    std::unique_lock lk(mu_);
    // Each writer and the subscriber call tried() once after their first attempt, so 4 writers
    // make 5; readers are not counted. An attempt counts whether or not it succeeded. When the
    // time runs out, start() returns all the same and the threads go on trying.
    started_cv_.wait_for(lk, kConnectTimeout + opt_.timeout, [&] { return tries_ >= writers + 1; });
}

void RedisStore::start_in_background(std::function<void(std::string)> unusable,
                                     std::function<void()> started) {
    // Both flags are set before the thread exists, so it cannot see values left from an earlier
    // run.
    ready_ = false;
    halting_ = false;
    starter_ = std::thread([this, unusable = std::move(unusable), started = std::move(started)] {
        pthread_setname_np(pthread_self(), "store-start");
        std::string why;
        if (!check(why)) {
            deliver_([unusable, why] { unusable(why); });
            return;
        }
        // stop() may have been called while check() waited on the network; the worker threads are
        // then not started.
        if (halting_) return;
        start();
        // Set before `started` is handed over, so that callback already finds the store ready.
        ready_ = true;
        deliver_(started);
    });
}

void RedisStore::tried() {
    {
        std::lock_guard lk(mu_);
        ++tries_;
    }
    started_cv_.notify_all();
}

void RedisStore::stop() {
    halting_ = true;
    // The starter is joined first because it may be inside start(), adding to the thread lists
    // that are joined and cleared below.
    if (starter_.joinable()) starter_.join();
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    jobs_.stop();
    // Comes after stopping_ is set: a subscriber woken earlier could see false and go back to
    // waiting.
    wake_subscriber();
    if (subscriber_.joinable()) subscriber_.join();
    for (auto* list : {&writers_, &readers_}) {
        for (auto& t : *list) {
            if (t.joinable()) t.join();
        }
        list->clear();
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
    // A writer leaves its loop without taking itself off the count, so the count is cleared here
    // once the writers have ended.
    writers_up_ = 0;
    subscribed_ = false;
}

void RedisStore::wake_subscriber() {
    if (wake_fd_ < 0) return;
    // Adding 1 to the eventfd makes it readable, which ends the subscriber's poll at once instead
    // of after its time-out.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void RedisStore::append(std::string channel, std::string envelope, bool may_open,
                        std::function<void(PostResult)> done) {
    jobs_.post({std::move(channel), std::move(envelope), may_open, std::move(done)});
}

void RedisStore::read(std::string channel, std::int64_t after, std::size_t max_records,
                      std::size_t max_bytes, std::function<void(ReadResult)> done) {
    ReadJob job;
    job.channel = std::move(channel);
    // Limits of 0 become 1, so a page has room for at least one record, and a negative position
    // reads from the start.
    job.after = std::max<std::int64_t>(0, after);
    job.max_records = std::max<std::size_t>(1, max_records);
    job.max_bytes = std::max<std::size_t>(1, max_bytes);
    job.done = std::move(done);
    jobs_.read(std::move(job));
}

void RedisStore::presence(std::string channel, std::string member, std::int64_t ms,
                          std::function<void(std::optional<std::string>)> done) {
    ReadJob job;
    job.channel = std::move(channel);
    job.member = std::move(member);
    job.ms = ms;
    // A filled presence_done is how read_loop() tells a presence job from a page read; both wait
    // in the same queue.
    job.presence_done = std::move(done);
    jobs_.read(std::move(job));
}

StoreStats RedisStore::stats() const {
    std::lock_guard lk(mu_);
    return stats_;
}

// Posting needs one connected writer, and live delivery needs the subscription; losing either
// makes the store unhealthy.
bool RedisStore::healthy() const { return writers_up_ > 0 && subscribed_; }

void RedisStore::follow(OnRecord on_record, std::function<void()> on_resume) {
    std::lock_guard lk(mu_);
    on_record_ = std::move(on_record);
    on_resume_ = std::move(on_resume);
}

// ---- writer ----------------------------------------------------------------------------------

void RedisStore::write_loop(bool sweeper) {
    pthread_setname_np(pthread_self(), "store-writer");
    Link link;
    bool up = false;
    auto set_up = [&](bool now_up) {
        // The shared count moves only when this writer's own state changes, so repeated calls with
        // the same value do not count it twice.
        if (now_up != up) writers_up_ += now_up ? 1 : -1;
        up = now_up;
    };
    unsigned losses = losses_;
    auto retry_at = Steady::now();
    auto recheck_at = Steady::now() + kRecheck;
    std::string last_error;
    auto ensure_open = [&] {
        // The subscriber found the server gone after this link was opened. Dropping the link now
        // saves the next group from failing on a dead connection.
        if (link && losses != losses_) link.close();
        if (link) return true;
        // Noted before connecting: a loss reported during the attempt then differs from this
        // value, and the new link is replaced on the next call.
        losses = losses_;
        if (Steady::now() < retry_at) return false;
        std::string err;
        bool ok = connect(link, true, err) == Opened::ok;
        if (ok) {
            if (!last_error.empty()) warn("Redis at " + opt_.address.text() + " answers again");
            last_error.clear();
            recheck_at = Steady::now() + kRecheck;
        } else {
            retry_at = Steady::now() + opt_.retry_every;
            // The same failure is logged once, not on every retry; last_error also tells a later
            // success to report that the server answers again.
            if (err != last_error) warn(err);
            last_error = err;
        }
        set_up(ok);
        return ok;
    };
    // Writers other than the sweeper get a time that never comes, so the same loop serves both
    // kinds.
    auto next_sweep = sweeper ? Steady::now() : Steady::time_point::max();
    auto memory_at = sweeper ? Steady::now() + kMemoryEvery : Steady::time_point::max();
    bool sweeping = false;
    ensure_open();
    tried();
    for (;;) {
        std::vector<PostJob> batch;
        // The wait for posts ends at the nearest task that is due. A sweep with channels left does
        // not wait at all, but still takes queued posts between its steps.
        auto wake = sweeping ? Steady::now() : std::min({next_sweep, recheck_at, memory_at});
        if (!link) wake = std::min(wake, retry_at);
        if (!jobs_.take_posts(batch, wake, opt_.max_batch)) break;
        ensure_open();
        if (link && Steady::now() >= recheck_at) {
            // The server's settings can change under a running relay.
            std::string err;
            // connect() makes the same durability check, so a newly opened link also starts a new
            // period. A failed check closes the link and the next attempt waits for retry_every.
            recheck_at = Steady::now() + kRecheck;
            if (durable(link, err) != Opened::ok) {
                warn(err);
                last_error = err;
                link.close();
                set_up(false);
                retry_at = Steady::now() + opt_.retry_every;
            }
        }
        // Called even without a link: nothing is sent then, and the posts are answered as failed
        // instead of staying queued.
        if (!batch.empty()) write_batch(link, batch);
        // write_batch() may have closed the link itself, so it is tested again before the sweep
        // and memory work.
        if (!link) {
            set_up(false);
            continue;
        }
        if (!sweeper) continue;
        if (Steady::now() >= memory_at) {
            memory_at = Steady::now() + kMemoryEvery;
            check_memory(link, false);
        }
        if (Steady::now() >= next_sweep) {
            sweeping = true;
            next_sweep = Steady::now() + opt_.sweep_every;
        }
        // A few channels at a time, so posts never wait behind a long clean-up.
        if (sweeping) sweeping = sweep_some(link);
    }
}

void RedisStore::write_batch(Link& link, std::vector<PostJob>& batch) {
    const auto t0 = Steady::now();
    std::vector<PostResult> results(batch.size());
    // One clock reading serves the whole group. kPost raises it where the channel's last record is
    // later: with a last time of 1005 and a reading of 1000, the new record gets 1005.
    const std::string now = std::to_string(opt_.now());
    const std::string keep = std::to_string(opt_.keep_records);
    const std::string fan = fanout_channel();
    // Sized up front because the argument views point into these strings, which must not move
    // while a command is being put together.
    std::vector<std::string> keys(batch.size());
    // Near its memory bound the server keeps its room for the channels it holds.
    const bool full = full_;
    std::vector<char> may_open(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) may_open[i] = batch[i].may_open && !full;
    auto args_of = [&](std::size_t i, bool by_sha, std::string& count) {
        keys[i] = records_key(batch[i].channel);
        // The arguments are ARGV[1] to ARGV[6] of kPost by position: envelope, time, records to
        // keep, fan-out channel, channel name, and whether a new channel may be opened. Their
        // order must match the script.
        return Link::eval_args(
            kPost, by_sha, {keys[i], kOldest},
            {batch[i].envelope, now, keep, fan, batch[i].channel, may_open[i] ? "1" : "0"}, count);
    };
    auto take = [&](std::size_t i, const redisReply* r) {
        // Returns false for an answer that makes no sense, which ends in the link being closed. A
        // proper refusal returns true, because the server did what it was asked.
        if (!redis::is_array(r) || r->elements != 2) return false;
        Stored& s = results[i].record;
        if (!number_of(r->element[0], s.q) || !number_of(r->element[1], s.ts)) return false;
        // The script answers 0 and 0 only to a post that was not allowed to open a channel. From
        // one that was allowed, the same answer falls through to record_number(), which refuses 0.
        if (s.q == 0 && s.ts == 0 && !may_open[i]) {
            results[i].refused =
                batch[i].may_open ? PostResult::Refused::full : PostResult::Refused::not_allowed;
            return true;
        }
        if (!record_number(s.q) || !record_time(s.ts)) return false;
        // The script returns just the number and the time; the envelope is taken from the post
        // itself.
        s.json = record_json(s.q, s.ts, batch[i].envelope);
        results[i].ok = true;
        return true;
    };
    // Every post of the group goes out before the first answer is read: the server runs them in
    // this order and syncs them to disk together.
    const bool was_open = static_cast<bool>(link);
    std::size_t sent = 0;
    // One string can serve the whole group because append() has copied the command into the output
    // buffer before the next call overwrites it.
    std::string count;
    while (link && sent < batch.size() && link.append(args_of(sent, true, count))) ++sent;
    std::vector<std::size_t> again;
    bool trouble = false;
    for (std::size_t i = 0; i < sent; ++i) {
        // Redis answers in the order of the commands, so the i-th reply belongs to the i-th post.
        Reply r = link.reply();
        if (!r) break;  // the link is gone; what was not answered is not acknowledged
        if (redis::no_script(r.get())) {
            again.push_back(i);
        } else if (!take(i, r.get())) {
            if (!trouble) warn("post failed: " + what(r.get()));
            trouble = true;
        }
    }
    // The server had lost the script (a restart or a flush): those posts did not run; in order.
    for (std::size_t i : again) {
        // Sends the full source and waits for the answer before the next one, so these posts keep
        // the order they had in the group.
        Reply r = link.command(args_of(i, false, count));
        if (!r) break;
        if (!take(i, r.get())) {
            if (!trouble) warn("post failed: " + what(r.get()));
            trouble = true;
        }
    }
    // Told only when the link was open on entry; a group that came in without one is not a new
    // loss.
    if (was_open && !link) warn("lost Redis at " + opt_.address.text() + ": " + link.error());
    // An error answer may mean a read-only replica after a fail-over or a server still loading:
    // the next group reconnects and checks the server again.
    if (trouble) link.close();
    std::size_t good = 0;
    for (auto& r : results) good += r.ok ? 1 : 0;
    {
        std::lock_guard lk(mu_);
        stats_.batches++;
        stats_.posts += good;
        // Refused posts count as failed here too: 10 posts with 7 stored add 3.
        stats_.failed += batch.size() - good;
        stats_.max_batch = std::max<std::uint64_t>(stats_.max_batch, batch.size());
        stats_.commit_ms += std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    }
    // The lambda owns the posts and their results, as it may run after this function has returned.
    // Posts that were not sent or not answered still hold the default result, with ok false, so
    // each callback is run once.
    deliver_([batch = std::move(batch), results = std::move(results)]() mutable {
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(results[i]));
    });
}

bool RedisStore::sweep_some(Link& link) {
    const std::string cutoff = std::to_string(opt_.now() - opt_.keep_age.count());
    // The bracket makes the bound exclusive: with a cutoff of 5000, a channel scored 4999 is
    // listed and one scored 5000 is not.
    const std::string below = "(" + cutoff;
    const std::string limit = std::to_string(kSweepChannels);
    Reply list = link.command({"ZRANGEBYSCORE", kOldest, "-inf", below, "LIMIT", "0", limit});
    if (!redis::is_array(list.get())) {
        if (list) warn("sweep failed: " + what(list.get()));
        link.close();
        // False ends this sweep; the next starts when sweep_every has passed.
        return false;
    }
    for (std::size_t i = 0; i < list->elements; ++i) {
        const std::string ch(redis::text(list->element[i]));
        // The name becomes part of a key that kSweep may delete, so it is checked before use.
        if (list->element[i]->type != REDIS_REPLY_STRING || !is_channel(ch)) {
            warn("sweep failed: " + what(list->element[i]));
            link.close();
            return false;
        }
        Reply r = link.eval(kSweep, {kOldest, records_key(ch)}, {cutoff, ch});
        if (!r || r->type != REDIS_REPLY_INTEGER) {
            if (r) warn("sweep failed: " + what(r.get()));
            link.close();
            return false;
        }
    }
    // A full list means there may be more. The next step can start from offset 0 again, because
    // the channels just handled were either removed from the index or given a score at or after
    // the cutoff.
    return list->elements >= static_cast<std::size_t>(kSweepChannels);
}

// ---- readers ---------------------------------------------------------------------------------

void RedisStore::read_loop() {
    pthread_setname_np(pthread_self(), "store-reader");
    Link link;
    unsigned losses = losses_;
    auto retry_at = Steady::now();
    auto ensure_open = [&] {
        if (link && losses != losses_) link.close();
        if (link || Steady::now() < retry_at) return static_cast<bool>(link);
        losses = losses_;
        std::string err;
        // The writer tells about an unreachable server; readers only try again later.
        if (connect(link, false, err) != Opened::ok) retry_at = Steady::now() + opt_.retry_every;
        return static_cast<bool>(link);
    };
    // Reads change nothing, so one that met a dead connection is tried once more on a new one.
    auto eval = [&](const redis::Script& s, const std::vector<std::string_view>& keys,
                    const std::vector<std::string_view>& args) -> Reply {
        // Tells whether the link about to be used is a new one. If a new link fails, the server is
        // in trouble and the job fails; if an older one fails, it may just have gone stale, and
        // one more attempt is made.
        const bool fresh = !link || losses != losses_;
        if (!ensure_open()) return nullptr;
        Reply r = link.eval(s, keys, args);
        if (!r && !fresh && ensure_open()) r = link.eval(s, keys, args);
        return r;
    };
    // A wrong answer drops the link; told once until the answers are right again.
    std::string told;
    auto wrong = [&](const redisReply* r) {
        if (!r) return;  // the link failed, and the writers tell about that
        std::string why = what(r);
        if (why != told) warn("read failed: " + why);
        told = std::move(why);
        // What follows a wrong answer on this connection is not relied on; the next job opens a
        // new link.
        link.close();
    };
    for (;;) {
        ReadJob job;
        if (!jobs_.take_read(job)) return;  // stopping
        if (job.presence_done) {
            std::optional<std::string> answer;
            {
                const std::string ms = std::to_string(job.ms);
                const std::string cap = std::to_string(opt_.presence_per_channel);
                const std::string cutoff = std::to_string(opt_.now() - opt_.keep_age.count());
                const std::string ttl = std::to_string(opt_.keep_age.count());
                // These are ARGV[1] to ARGV[5] of kPresence: member, time seen, most members,
                // cutoff, and life of the key in milliseconds. An empty member makes the script
                // skip the noting and just list who is there.
                Reply r = eval(kPresence, {presence_key(job.channel)},
                               {job.member, ms, cap, cutoff, ttl});
                // The list alternates member and time, so its length is even: with a cap of 50
                // members, at most 100 elements.
                bool good = redis::is_array(r.get()) && r->elements % 2 == 0 &&
                            r->elements <= 2 * opt_.presence_per_channel;
                std::string out = "{\"online\":{";
                for (std::size_t i = 0; good && i < r->elements; i += 2) {
                    auto m = redis::text(r->element[i]);
                    std::int64_t at = 0;
                    good = r->element[i]->type == REDIS_REPLY_STRING && is_member(m) &&
                           number_of(r->element[i + 1], at) && record_time(at);
                    if (!good) break;
                    if (i > 0) out += ',';
                    out += '"';
                    out += m;
                    out += "\":";
                    out += std::to_string(at);
                }
                out += "}}";
                // One bad pair spoils the whole answer: the text built so far is dropped and the
                // caller gets nullopt.
                if (good) answer = std::move(out);
                else wrong(r.get());
            }
            deliver_([done = std::move(job.presence_done), answer = std::move(answer)]() mutable {
                done(std::move(answer));
            });
            continue;
        }
        ReadResult result;
        {
            // Reading starts just after the given number: after 5 gives "6", which Redis reads as
            // entry 6-0. The sum is unsigned because adding 1 to the largest signed value would
            // overflow.
            const std::string from = std::to_string(static_cast<std::uint64_t>(job.after) + 1);
            const std::string count = std::to_string(job.max_records);
            const std::string room = std::to_string(job.max_bytes);
            Reply r = eval(kRead, {records_key(job.channel)}, {from, count, room});
            std::int64_t cut_there = 0;
            // These tests also cover a null reply, for which is_array() is false. result.ok is set
            // only after the outer shape, the record count and both numbers have passed.
            if (redis::is_array(r.get()) && r->elements == 3 && redis::is_array(r->element[1]) &&
                r->element[1]->elements <= job.max_records &&
                number_of(r->element[0], result.last) && number_of(r->element[2], cut_there) &&
                (result.last == 0 || record_number(result.last)) &&
                (cut_there == 0 || cut_there == 1)) {
                result.ok = true;
                const redisReply* rows = r->element[1];
                // Counts finished JSON, which is longer than the field lengths the script adds up,
                // so a page can be cut here that the script sent whole. The record that reaches
                // the limit is kept: with 1000 bytes allowed and records of 600, two are returned
                // and the page is cut.
                std::size_t bytes = 0;
                bool cut = false;
                for (std::size_t i = 0; i < rows->elements; ++i) {
                    Stored s;
                    // In order, after the one asked for, and none past the channel's last.
                    const std::int64_t prev =
                        result.records.empty() ? job.after : result.records.back().q;
                    if (!record_of(rows->element[i], s) || s.q <= prev || s.q > result.last) {
                        result.ok = false;
                        break;
                    }
                    bytes += s.json.size();
                    result.records.push_back(std::move(s));
                    if (bytes >= job.max_bytes) {
                        cut = true;
                        break;
                    }
                }
                // A page filled to its count is reported as having more even if it ended on the
                // last record; the next read then comes back empty.
                result.more = cut || cut_there != 0 || result.records.size() >= job.max_records;
            }
            if (!result.ok) wrong(r.get());
            else told.clear();
        }
        // Records that passed before the bad one are dropped too, so a failed read carries none.
        if (!result.ok) result.records.clear();
        deliver_([done = std::move(job.done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    }
}

// ---- subscriber ------------------------------------------------------------------------------

void RedisStore::subscribe_loop() {
    pthread_setname_np(pthread_self(), "store-fanout");
    Link link;
    const std::string fan = fanout_channel();
    std::string last_error;
    auto last_heard = Steady::now(), ping_at = Steady::now();
    auto stopping = [&] {
        std::lock_guard lk(mu_);
        return stopping_;
    };
    // Waits on the wake descriptor (and the link when there is one); false when stopping.
    auto wait = [&](std::chrono::milliseconds d, bool& readable) {
        // Without a link fd() is -1, and poll is then given just the first descriptor.
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {link.fd(), POLLIN, 0}};
        readable = false;
        int n = ::poll(fds, link ? 2 : 1, static_cast<int>(d.count()));
        if (n > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t v;
            // Reading sets the eventfd's counter back to 0; otherwise the next poll would return
            // at once.
            [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
        }
        if (stopping()) return false;
        // A hang-up or an error counts as readable, so that the read which follows meets the
        // failure and the link is given up.
        readable = n > 0 && link && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
        return true;
    };
    bool first = true;
    for (;;) {
        bool readable = false;
        if (!link) {
            std::string err;
            const Opened opened = connect(link, false, err);
            if (opened == Opened::ok) {
                // A server still loading its data takes subscriptions but not yet the reads
                // that streams make when they resume: wait until it answers a read.
                Reply ready = link.command({"EXISTS", kOldest});
                // When the first command failed, its reply is carried on in `r`, so the message
                // below can quote the server's own error text.
                Reply r = ready && !redis::is_error(ready.get()) ? link.command({"SUBSCRIBE", fan})
                                                                 : std::move(ready);
                if (redis::is_array(r.get()) && r->elements == 3 &&
                    redis::text(r->element[0]) == "subscribe") {
                    last_heard = ping_at = Steady::now();
                    subscribed_ = true;
                    if (!last_error.empty()) warn("fan-out through Redis again");
                    last_error.clear();
                    // Records stored while the link was down reached nobody here: streams read
                    // again from where they are.
                    deliver_([this] {
                        // The callback is copied under the lock and run outside it, so it does not
                        // hold up the threads that need mu_.
                        std::function<void()> f;
                        {
                            std::lock_guard lk(mu_);
                            f = on_resume_;
                        }
                        if (f) f();
                    });
                } else {
                    err = "Redis at " + opt_.address.text() + " refused to subscribe: " +
                          (r ? std::string(redis::text(r.get())) : link.error());
                    link.close();
                }
            }
            // Runs once, after the first attempt and whatever its outcome, because start() waits
            // for it.
            if (std::exchange(first, false)) tried();
            if (!link) {
                // The writers tell about a server that cannot be reached.
                if (err != last_error && opened != Opened::unreachable) warn("fan-out: " + err);
                last_error = err;
                if (!wait(opt_.retry_every, readable)) return;
                continue;
            }
        }
        // The limit of 500 ms makes the ping and silence checks below run even when no message
        // comes in.
        if (!wait(std::chrono::milliseconds(500), readable)) return;
        bool lost = false;
        std::vector<std::tuple<std::string, std::int64_t, std::string>> got;
        std::string wrong;
        if (readable) {
            if (!link.read_arrived()) {
                lost = true;
                // Matches the beginning of the text that Link::over_limit() writes, so the two
                // must change together. Other read failures are reported as a plain loss.
                if (link.error().rfind("an answer longer", 0) == 0) wrong = link.error();
            } else {
                last_heard = Steady::now();
                while (Reply r = link.buffered()) {
                    // A subscribed connection answers a ping with a list of "pong" and a text,
                    // mixed in with the messages.
                    if (redis::is_array(r.get()) && r->elements >= 1 && r->elements <= 2 &&
                        redis::text(r->element[0]) == "pong") {
                        continue;  // the answer to a ping
                    }
                    if (!redis::is_array(r.get()) || r->elements != 3 ||
                        redis::text(r->element[0]) != "message" ||
                        redis::text(r->element[1]) != fan ||
                        r->element[2]->type != REDIS_REPLY_STRING) {
                        wrong = what(r.get());
                        break;
                    }
                    // "<channel> <q> <ts> <envelope>"
                    std::string_view m = redis::text(r->element[2]);
                    // In "ab 7 1700 {...}" the three spaces are at 2, 4 and 9, and the envelope
                    // starts at 10. The search stops at the third space, so spaces inside the
                    // envelope do no harm.
                    auto a = m.find(' ');
                    auto b = a == m.npos ? m.npos : m.find(' ', a + 1);
                    auto c = b == m.npos ? m.npos : m.find(' ', b + 1);
                    std::int64_t q = 0, ts = 0;
                    Stored s;
                    if (c == m.npos || !is_channel(m.substr(0, a)) ||
                        !number_of_id(m.substr(a + 1, b - a - 1), q) ||
                        !number_of_id(m.substr(b + 1, c - b - 1), ts) ||
                        !make_record(q, ts, m.substr(c + 1), s)) {
                        wrong = "a record of the wrong form";
                        break;
                    }
                    got.emplace_back(std::string(m.substr(0, a)), q, std::move(s.json));
                }
                // The link is given up, but records read before the wrong one stay in `got` and
                // are still delivered below.
                if (!link || !wrong.empty()) lost = true;
            }
        }
        if (!got.empty()) {
            // Records from one read go out in a single call, in the order they arrived, which
            // keeps the number order kPost published them in.
            deliver_([this, got = std::move(got)] {
                OnRecord f;
                {
                    std::lock_guard lk(mu_);
                    f = on_record_;
                }
                if (!f) return;
                for (const auto& [ch, q, json] : got) f(ch, q, json);
            });
        }
        const auto now = Steady::now();
        if (!lost && now >= ping_at) {
            // A server that vanished without closing the connection is noticed by its silence.
            ping_at = now + kPing;
            int done = 0;
            // The command is only queued and written here. Its answer is not waited for, since
            // messages may come before it; the read loop above skips it when it arrives.
            if (redisAppendCommand(link.get(), "PING") != REDIS_OK) lost = true;
            while (!lost && !done) {
                if (redisBufferWrite(link.get(), &done) != REDIS_OK) lost = true;
            }
        }
        // Three ping periods are 6 seconds. Anything received counts as a sign of life, so a busy
        // link does not depend on the pong.
        if (!lost && now - last_heard > 3 * kPing) lost = true;
        if (lost) {
            subscribed_ = false;
            // Tells the writers and readers to drop their links as well: they compare this count
            // with the one they noted before connecting.
            ++losses_;
            last_error = wrong.empty() ? "lost Redis at " + opt_.address.text()
                                       : "Redis at " + opt_.address.text() + " sent " + wrong;
            warn("fan-out: " + last_error + "; trying again");
            // With the link closed, the next pass reconnects, and a successful subscription runs
            // on_resume_ so that streams catch up on what was missed.
            link.close();
        }
    }
}

}  // namespace relay
