// One blocking connection to Redis (hiredis), owned, with every call bounded by a time-out.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "redis_url.hpp"

struct redisContext;
struct redisReply;

namespace relay::redis {

struct FreeReply {
    void operator()(redisReply* r) const;
};
using Reply = std::unique_ptr<redisReply, FreeReply>;

bool is_error(const redisReply* r);
bool is_array(const redisReply* r);
std::string_view text(const redisReply* r);  // string, status or error text; empty otherwise
// A text from the server fit for one short log line: cut short, control characters replaced.
std::string brief(std::string_view text);

// A Lua script run by its SHA-1, loaded again where the server has lost it.
struct Script {
    std::string source;
    std::string sha;  // hex, worked out from the source
    explicit Script(std::string src);
};

class Link {
public:
    Link() = default;
    Link(Link&&) noexcept;
    Link& operator=(Link&&) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    enum class Opened { ok, unreachable, refused };
    // Connects, authenticates when given a password, and selects the database. `unreachable`
    // when nothing answered; `refused` when the server answered no (wrong password, no such
    // database); `error` tells which.
    Opened open(const RedisAddress& at, const std::string& password,
                std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout,
                std::string& error);
    void close();
    explicit operator bool() const { return ctx_ != nullptr; }
    int fd() const;
    redisContext* get() const { return ctx_; }

    // Largest answer read whole; a longer one fails the call and closes the link (hiredis would
    // keep all of it in memory).
    void limit_answers(std::size_t bytes) { max_answer_ = bytes; }

    // Queues a command without waiting; each reply() answers one queued command, in order.
    bool append(const std::vector<std::string_view>& args);
    // The next reply, or null when the connection failed (it is closed then).
    Reply reply();
    Reply command(const std::vector<std::string_view>& args);
    // EVALSHA, falling back to EVAL once when the server does not hold the script.
    Reply eval(const Script& s, const std::vector<std::string_view>& keys,
               const std::vector<std::string_view>& args);
    static std::vector<std::string_view> eval_args(const Script& s, bool by_sha,
                                                   const std::vector<std::string_view>& keys,
                                                   const std::vector<std::string_view>& args,
                                                   std::string& count);
    // For a link that is read without waiting (a subscriber): reads what has arrived, then
    // buffered() hands out each whole answer. False when the link failed (it is closed then).
    bool read_arrived();
    Reply buffered();

    // Why the latest call failed.
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why);
    bool over_limit();

    redisContext* ctx_ = nullptr;
    std::string error_;
    std::size_t max_answer_ = 8 << 20;
    std::size_t unanswered_ = 0;  // bytes read since the latest whole answer
};

bool no_script(const redisReply* r);

}  // namespace relay::redis
