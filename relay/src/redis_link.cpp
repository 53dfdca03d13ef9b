/*
 * Wraps a hiredis context so that a failed read, write or parse closes it and leaves the reason in
 * error_. Commands are queued with append() and answered by reply(), which writes out the queue
 * and reads until buffered() can hand out a whole answer. A subscriber uses read_arrived() and
 * buffered() directly instead. Both ways share unanswered_, the count of bytes held for answers
 * not yet handed out, which over_limit() checks against the bound.
 */
#include "redis_link.hpp"

#include <hiredis/hiredis.h>
#include <openssl/sha.h>
#include <sys/time.h>

#include <cstdio>

namespace relay::redis {

void FreeReply::operator()(redisReply* r) const { freeReplyObject(r); }

bool is_error(const redisReply* r) { return r && r->type == REDIS_REPLY_ERROR; }
bool is_array(const redisReply* r) { return r && r->type == REDIS_REPLY_ARRAY; }

// The view points into the reply, so it must not outlive the Reply that owns it.
std::string_view text(const redisReply* r) {
    if (!r || !r->str) return {};
    if (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS &&
        r->type != REDIS_REPLY_ERROR) {
        return {};
    }
    return {r->str, r->len};
}

std::string brief(std::string_view t) {
    constexpr std::size_t kMost = 120;
    std::string out(t.substr(0, kMost));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    if (t.size() > kMost) out += "...";
    return out;
}

bool no_script(const redisReply* r) { return is_error(r) && text(r).rfind("NOSCRIPT", 0) == 0; }

// EVALSHA names a script by the SHA-1 of its exact source in hex, so the digest is taken over the
// unchanged text.
Script::Script(std::string src) : source(std::move(src)) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
    // Two hex digits and the terminating zero that snprintf writes.
    char hex[3];
    for (unsigned char b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        sha += hex;
    }
}

Link::Link(Link&& o) noexcept : ctx_(o.ctx_), error_(std::move(o.error_)) { o.ctx_ = nullptr; }

Link& Link::operator=(Link&& o) noexcept {
    if (this != &o) {
        close();
        ctx_ = o.ctx_;
        o.ctx_ = nullptr;
        error_ = std::move(o.error_);
    }
    return *this;
}

Link::~Link() { close(); }

void Link::close() {
    if (ctx_) redisFree(ctx_);
    ctx_ = nullptr;
    unanswered_ = 0;
}

bool Link::fail(std::string why) {
    error_ = std::move(why);
    close();
    return false;
}

bool Link::over_limit() {
    // An answer of exactly the bound still passes; the default of 8 << 20 is 8388608 bytes.
    if (unanswered_ <= max_answer_) return false;
    return !fail("an answer longer than " + std::to_string(max_answer_) + " bytes");
}

int Link::fd() const { return ctx_ ? ctx_->fd : -1; }

namespace {

timeval timeval_of(std::chrono::milliseconds d) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    // 1500 ms becomes 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    return tv;
}

}  // namespace

Link::Opened Link::open(const RedisAddress& at, const std::string& password,
                        std::chrono::milliseconds connect_timeout,
                        std::chrono::milliseconds timeout, std::string& error) {
    close();
    redisContext* c =
        redisConnectWithTimeout(at.host.c_str(), at.port, timeval_of(connect_timeout));
    // hiredis reports a failed connection through a context with err set, which still has to be
    // freed; null means it could not allocate one.
    if (!c || c->err) {
        error = "cannot reach Redis at " + at.text() + ": " + (c ? c->errstr : "out of memory");
        if (c) redisFree(c);
        return Opened::unreachable;
    }
    // command() works on ctx_, so it is set before the password is sent. When a command gets no
    // reply, the link has already been closed on the way, and the branches below only fill in
    // `error`.
    ctx_ = c;
    redisSetTimeout(c, timeval_of(timeout));
    redisEnableKeepAlive(c);
    if (!password.empty()) {
        Reply r = command({"AUTH", password});
        if (!r) {
            error = "Redis at " + at.text() + " went away: " + error_;
            return Opened::unreachable;
        }
        if (is_error(r.get())) {
            close();
            error = "Redis at " + at.text() + " refused the password";
            return Opened::refused;
        }
    }
    if (at.db != 0) {
        const std::string db = std::to_string(at.db);
        Reply r = command({"SELECT", db});
        if (!r) {
            error = "Redis at " + at.text() + " went away: " + error_;
            return Opened::unreachable;
        }
        if (is_error(r.get())) {
            close();
            // The reply owns its memory apart from the connection, so its text can still be read
            // after close().
            error = "Redis at " + at.text() + " has no database " + db + ": " +
                    std::string(text(r.get()));
            return Opened::refused;
        }
    }
    return Opened::ok;
}

bool Link::append(const std::vector<std::string_view>& args) {
    if (!ctx_) return false;
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    // hiredis formats the command into its own output buffer, so the views need to live only until
    // this returns. Lengths go along with the pointers, so values may hold spaces or zero bytes.
    if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()) !=
        REDIS_OK) {
        error_ = ctx_->errstr;
        close();
        return false;
    }
    return true;
}

bool Link::read_arrived() {
    if (!ctx_) return false;
    const std::size_t before = ctx_->reader->len;
    if (redisBufferRead(ctx_) != REDIS_OK) return fail(ctx_->err ? ctx_->errstr : "read failed");
    // Nothing is parsed between the two looks at the reader, so its growth is the number of bytes
    // just received.
    unanswered_ += ctx_->reader->len - before;
    return !over_limit();
}

// Null with the link still open means no whole answer has arrived yet; null with the link closed
// means failure. Callers tell the two apart by testing the link.
Reply Link::buffered() {
    if (!ctx_) return nullptr;
    void* out = nullptr;
    if (redisGetReplyFromReader(ctx_, &out) != REDIS_OK) {
        fail(ctx_->err ? ctx_->errstr : "unreadable answer");
        return nullptr;
    }
    // What is left in the buffer belongs to the answers that follow.
    if (out) unanswered_ = ctx_->reader->len - ctx_->reader->pos;
    return Reply(static_cast<redisReply*>(out));
}

// redisGetReply, but counting what it reads: an answer past the bound fails instead of being
// gathered whole.
Reply Link::reply() {
    if (!ctx_) return nullptr;
    // With several commands queued, one read can bring several answers; the later ones are handed
    // out here without touching the socket.
    Reply r = buffered();
    if (r || !ctx_) return r;
    int written = 0;
    // One write may send just a part of the queue; `written` turns nonzero once the output buffer
    // is empty.
    while (!written) {
        if (redisBufferWrite(ctx_, &written) != REDIS_OK) {
            fail(ctx_->err ? ctx_->errstr : "write failed");
            return nullptr;
        }
    }
    for (;;) {
        if (!read_arrived()) return nullptr;
        r = buffered();
        if (r || !ctx_) return r;
    }
}

Reply Link::command(const std::vector<std::string_view>& args) {
    if (!append(args)) return nullptr;
    return reply();
}

std::vector<std::string_view> Link::eval_args(const Script& s, bool by_sha,
                                              const std::vector<std::string_view>& keys,
                                              const std::vector<std::string_view>& args,
                                              std::string& count) {
    // The returned views point into the script, the keys, the arguments and `count`, which the
    // caller supplies so that the number's text lives long enough.
    count = std::to_string(keys.size());
    std::vector<std::string_view> all;
    all.reserve(3 + keys.size() + args.size());
    all.push_back(by_sha ? "EVALSHA" : "EVAL");
    all.push_back(by_sha ? std::string_view(s.sha) : std::string_view(s.source));
    all.push_back(count);
    all.insert(all.end(), keys.begin(), keys.end());
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

Reply Link::eval(const Script& s, const std::vector<std::string_view>& keys,
                 const std::vector<std::string_view>& args) {
    std::string count;
    Reply r = command(eval_args(s, true, keys, args, count));
    // NOSCRIPT means that nothing ran, so sending the script again cannot apply it twice. EVAL
    // also leaves it in the server's cache for the next EVALSHA.
    if (r && no_script(r.get())) r = command(eval_args(s, false, keys, args, count));
    return r;
}

}  // namespace relay::redis
