#include "server.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "budget.hpp"
#include "hub.hpp"
#include "json_text.hpp"
#include "limiter.hpp"
#include "proxy.hpp"
#include "request.hpp"
#include "site_pages.hpp"
#include "slots.hpp"

namespace relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
// Answers go out a page at a time, each read only once the one before was taken by the socket,
// so a client that stops reading holds one small page.
constexpr std::size_t kPageRecords = 1000;
constexpr std::size_t kPageBytes = 64 * 1024;
constexpr std::size_t kStreamPageRecords = 500;
constexpr std::size_t kStreamPageBytes = 32 * 1024;
// Less memory than this free: a page is not read until some comes back.
constexpr std::size_t kLeastPage = 8 * 1024;
constexpr auto kLinger = std::chrono::seconds(1);
// All a stream's client may send once its stream is open; it has nothing to say.
constexpr std::size_t kPeerBytes = 4 * 1024;
constexpr auto kMaintainEvery = std::chrono::seconds(10);

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

NetKey key_of(const net::ip::address& a) {
    if (a.is_v4()) return net_key_v4(a.to_v4().to_bytes());
    return net_key_v6(a.to_v6().to_bytes());
}

std::string error_body(const char* why) { return std::string("{\"error\":\"") + why + "\"}"; }

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 501: return "Not Implemented";
        default: return "Error";
    }
}

// "5f\r\n": the head of one chunk of the given size.
std::string chunk_head(std::size_t n) {
    char buf[24];
    int len = std::snprintf(buf, sizeof buf, "%zx\r\n", n);
    return std::string(buf, static_cast<std::size_t>(len));
}

const Shared& keepalive_event() {
    static const Shared text = std::make_shared<const std::string>(": keep-alive\n\n");
    return text;
}
const Shared& crlf() {
    static const Shared text = std::make_shared<const std::string>("\r\n");
    return text;
}

Shared sse_record(const std::string& json) {
    std::string s;
    s.reserve(json.size() + 8);
    s += "data: ";
    s += json;
    s += "\n\n";
    return std::make_shared<const std::string>(std::move(s));
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Config cfg;
    net::io_context& io;
    RecordStore& store;
    tcp::acceptor acceptor;
    std::optional<ssl::context> tls;
    Limiter limiter;
    Limiter new_channels;  // per network: tokens for posts that may open a channel
    Hub hub;
    Slots slots;
    Budget budget;
    TrustedProxies proxies;
    net::steady_timer maintenance;
    net::steady_timer accept_pause;
    std::minstd_rand rng{std::random_device{}()};

    Impl(const Config& c, net::io_context& i, RecordStore& s)
        : cfg(c),
          io(i),
          store(s),
          acceptor(i),
          limiter(c.rate, c.burst, c.streams_per_network),
          new_channels(c.new_channels / 3600, c.new_channels, 0),
          slots(c.max_connections, c.connections_per_network),
          budget(c.answer_memory, c.answer_memory / 8),
          maintenance(i),
          accept_pause(i) {
        for (const auto& p : c.trusted_proxies) proxies.add(p);
    }

    std::string_view allowed_origin(std::string_view origin) const {
        for (const auto& o : cfg.origins) {
            if (o == origin) return origin;
        }
        return {};
    }

    // Stream lifetimes are spread over the last fifth of the maximum, so streams opened together
    // (after a restart) do not all reconnect together.
    std::chrono::milliseconds stream_age() {
        auto max = cfg.stream_max_age.count();
        std::uniform_int_distribution<long long> d(max - max / 5, max);
        return std::chrono::milliseconds(d(rng));
    }

    void accept();
    void on_accept(tcp::socket socket);
    void maintain();
};

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>>,
                public Subscriber,
                public Slots::Holder,
                public Budget::Holder {
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
    Session(std::shared_ptr<Server::Impl> srv, Stream&& stream, net::ip::address peer,
            bool from_proxy)
        : srv_(std::move(srv)),
          stream_(std::move(stream)),
          peer_(peer),
          net_(key_of(peer)),
          from_proxy_(from_proxy),
          buffer_(kHeaderLimit + 1024),
          keepalive_timer_(srv_->io),
          age_timer_(srv_->io),
          write_timer_(srv_->io) {}

    ~Session() override {
        leave();
        free_memory();
        srv_->slots.leave(*this);
    }

    // Another network needs the slot or the memory.
    void evict() override { close(); }
    bool begun() const override { return begun_; }

    void run() {
        if constexpr (kTls) {
            lowest().expires_after(srv_->cfg.header_timeout);
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
                if (ec) return self->close();
                self->wait_request();
            });
        } else {
            wait_request();
        }
    }

    void deliver(std::int64_t q, const Shared& event) override {
        // A stream about to end takes nothing new: its client reopens from its last record.
        if (closed_ || ending_) return;
        if (backlog_done_ && q <= sent_q_) return;
        if (backlog_done_ && q == sent_q_ + 1) {
            sent_q_ = q;
            return enqueue(event);
        }
        // Held while the backlog is read, or past a gap: a record that never came (a fan-out
        // link that was down) is read from the store first.
        held_bytes_ += event->size();
        held_.emplace_back(q, event);
        if (held_bytes_ > srv_->cfg.max_stream_backlog) return defer_reset();
        if (backlog_done_) refill();
    }

    void resume() override { refill(); }

private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    // ---- reading requests ------------------------------------------------------------------

    void wait_request() {
        srv_->slots.set_idle(*this, true);
        begun_ = false;
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(srv_->cfg.max_body);
        if (buffer_.size() > 0) return read_header();
        // Between requests a connection may idle a while; the first must come promptly.
        lowest().expires_after(first_ ? srv_->cfg.header_timeout : srv_->cfg.idle_timeout);
        stream_.async_read_some(buffer_.prepare(1024),
                                [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->read_header();
                                });
    }

    void read_header() {
        lowest().expires_after(srv_->cfg.header_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](error_code ec, std::size_t) {
                                    self->on_header(ec);
                                });
    }

    void on_header(error_code ec) {
        if (ec) return read_failed(ec);
        srv_->slots.set_idle(*this, false);
        const auto& h = parser_->get();
        version_ = h.version();
        keep_alive_ = h.keep_alive();
        auto origin = h[http::field::origin];
        origin_ = std::string(srv_->allowed_origin(std::string_view(origin.data(), origin.size())));
        // Behind a trusted proxy the request counts for its client's network. A stream keeps the
        // network it was opened for, and no request follows one on its connection.
        if (from_proxy_) {
            std::vector<std::string_view> forwarded;
            for (auto [it, end] = h.equal_range("X-Forwarded-For"); it != end; ++it) {
                forwarded.emplace_back(it->value().data(), it->value().size());
            }
            net_ = key_of(srv_->proxies.client(peer_, forwarded));
        }
        req_ = classify(std::string_view(h.method_string().data(), h.method_string().size()),
                        std::string_view(h.target().data(), h.target().size()), srv_->cfg.base);
        std::vector<std::string_view> codings;
        for (auto [it, end] = h.equal_range(http::field::transfer_encoding); it != end; ++it) {
            codings.emplace_back(it->value().data(), it->value().size());
        }
        const Framing framing =
            check_framing(version_, codings, h.count(http::field::content_length) > 0);
        if (framing.status) return reply(framing.status, error_body(framing.why));
        if (int wait = srv_->limiter.take(net_, std::chrono::steady_clock::now())) {
            return reply(429, error_body("too many requests from this network"), wait);
        }
        if (req_.route == Route::bad) {
            const auto target = std::string_view(h.target().data(), h.target().size());
            const auto method = std::string_view(h.method_string().data(), h.method_string().size());
            if (const SitePage* page = site_page(method, target)) return serve_page(*page);
            return reply(400, error_body(req_.why));
        }
        if (parser_->is_done()) return dispatch();
        if (req_.route != Route::post) return reply(400, error_body("unexpected body"));
        if (beast::iequals(h[http::field::expect], "100-continue")) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            lowest().expires_after(srv_->cfg.write_timeout);
            return net::async_write(stream_, net::buffer(out_),
                                    [self = this->shared_from_this()](error_code ec, std::size_t) {
                                        if (ec) return self->close();
                                        self->read_body();
                                    });
        }
        read_body();
    }

    void read_body() {
        lowest().expires_after(srv_->cfg.body_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) {
                             if (ec) return self->read_failed(ec);
                             self->dispatch();
                         });
    }

    void read_failed(error_code ec) {
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            return reply(400, error_body("envelope too large"));
        }
        const bool parse_error = ec.category() == make_error_code(http::error::header_limit).category();
        if (parse_error && ec != http::error::end_of_stream && ec != http::error::partial_message) {
            keep_alive_ = false;
            return reply(400, error_body("malformed request"));
        }
        close();  // timeout, reset or end of input
    }

    // ---- answering -------------------------------------------------------------------------

    void dispatch() {
        lowest().expires_never();
        // Listening starts before a shared store is set up; until then nothing is answered from it.
        if (req_.route != Route::preflight && req_.route != Route::bad && !srv_->store.ready()) {
            return reply(503, error_body("store unavailable"));
        }
        switch (req_.route) {
            case Route::preflight: return preflight();
            case Route::post: return post();
            case Route::records: return records();
            case Route::presence: return presence();
            case Route::stream: return open_stream();
            case Route::bad: return reply(400, error_body(req_.why));
        }
    }

    void preflight() {
        auto res = response(204);
        if (!origin_.empty()) {
            res->set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
            res->set(http::field::access_control_allow_headers,
                     "Content-Type, Accept, Cache-Control, Last-Event-ID");
            res->set(http::field::access_control_max_age, "600");
            const auto& h = parser_->get();
            if (beast::iequals(h["Access-Control-Request-Private-Network"], "true")) {
                res->set("Access-Control-Allow-Private-Network", "true");
            }
        }
        send(std::move(res));
    }

    void post() {
        std::string envelope;
        if (!check_envelope(parser_->get().body(), envelope)) {
            return reply(400, error_body("body must be an envelope: v, n and c"));
        }
        parser_.reset();
        std::string channel = req_.channel;
        // A post takes one of its network's new-channel tokens and gives it back unless it
        // opened its channel; without one it may post only to a channel the store holds.
        const int wait = srv_->new_channels.take(net_, std::chrono::steady_clock::now());
        srv_->store.append(std::move(channel), std::move(envelope), wait == 0,
                           [self = this->shared_from_this(), net = net_,
                            wait](PostResult r) {
                               if (wait == 0 && !(r.ok && r.record.q == 1))
                                   self->srv_->new_channels.refund(net);
                               if (r.refused == PostResult::Refused::not_allowed)
                                   return self->reply(
                                       429, error_body("too many new channels from this network"),
                                       wait);
                               if (r.refused == PostResult::Refused::full)
                                   return self->reply(
                                       507, error_body("the store is nearly full: no new channels"));
                               if (!r.ok) return self->reply(503, error_body("store unavailable"));
                               self->reply(200, "{\"q\":" + std::to_string(r.record.q) + "}");
                           });
    }

    void presence() {
        auto done = [self = this->shared_from_this()](std::optional<std::string> answer) {
            if (!answer) return self->reply(503, error_body("store unavailable"));
            self->reply(200, std::move(*answer));
        };
        srv_->store.presence(req_.channel, req_.member, now_ms(), std::move(done));
    }

    // Records after `after`, read in pages; one page goes out as a plain answer, more as chunks,
    // so a long answer never sits in memory whole.
    void records() {
        page_after_ = req_.after;
        answered_ = 0;
        last_ = 0;
        head_sent_ = false;
        next_page();
    }

    void next_page() {
        if (!reserve(kPageBytes)) return wait_memory(&Session::next_page);
        srv_->store.read(
            req_.channel, page_after_, kPageRecords, reserved_,
            [self = this->shared_from_this()](ReadResult r) { self->on_page(std::move(r)); });
    }

    void on_page(ReadResult r) {
        if (closed_) return;
        if (!r.ok) {
            settle(0, answer_bytes_);
            if (!head_sent_) return reply(503, error_body("store unavailable"));
            return close();  // the answer is cut short; the client sees it fail
        }
        std::string part = head_sent_ ? "" : "{\"records\":[";
        for (const auto& rec : r.records) {
            if (answered_++ > 0) part += ',';
            part += rec.json;
            last_ = std::max(last_, rec.q);
            page_after_ = rec.q;
        }
        last_ = std::max(last_, r.last);
        const bool more = r.more && !r.records.empty();
        if (!more) part += "],\"last\":" + std::to_string(last_) + "}";
        r.records.clear();
        if (!head_sent_ && !more) {
            settle(part.size(), answer_bytes_);
            return reply(200, std::move(part));
        }

        const bool chunked = version_ >= 11;
        if (!chunked) keep_alive_ = false;
        out_.clear();
        if (!head_sent_) {
            out_ = head(200, "application/json", chunked);
            head_sent_ = true;
        }
        if (chunked) out_ += chunk_head(part.size());
        out_ += part;
        if (chunked) out_ += more ? "\r\n" : "\r\n0\r\n\r\n";
        part.clear();
        part.shrink_to_fit();
        settle(out_.size(), answer_bytes_);
        lowest().expires_after(srv_->cfg.write_timeout);
        begun_ = true;
        net::async_write(stream_, net::buffer(out_),
                         [self = this->shared_from_this(), more](error_code ec, std::size_t) {
                             self->give_back(self->answer_bytes_);
                             self->out_.clear();
                             self->out_.shrink_to_fit();
                             if (ec) return self->close();
                             if (more) return self->next_page();
                             self->after_answer();
                         });
    }

    // ---- event streams ---------------------------------------------------------------------

    void open_stream() {
        if (!srv_->store.healthy()) return reply(503, error_body("store unavailable"));
        if (!srv_->limiter.open_stream(net_)) {
            // This network has its share of streams: tell the client to poll instead.
            return reply(200, ": lumora-relay\n\nevent: fallback\ndata: {}\n\n", 0,
                         "text/event-stream");
        }
        streaming_ = true;
        chunked_ = version_ >= 11;
        // What the kernel holds for a stream that is not read stays small.
        error_code ec;
        lowest().socket().set_option(
            net::socket_base::send_buffer_size(static_cast<int>(srv_->cfg.stream_send_buffer)), ec);
        channel_ = req_.channel;
        sent_q_ = req_.after;
        parser_.reset();
        buffer_.consume(buffer_.size());
        buffer_.shrink_to_fit();
        srv_->hub.subscribe(channel_, this);

        preamble_ = head(200, "text/event-stream", chunked_, false);
        enqueue(std::make_shared<const std::string>(": lumora-relay\n\n"));
        discard_input(kPeerBytes);
        arm_keepalive();
        age_timer_.expires_after(srv_->stream_age());
        age_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec) return;
            self->ending_ = true;
            self->flush();
        });
        read_backlog();
    }

    // Back to reading the store from the last record sent; what arrives meanwhile is held.
    void refill() {
        if (closed_ || ending_ || !streaming_) return;
        backlog_done_ = false;
        if (reading_ || page_wanted_) {
            again_ = true;
            return;
        }
        read_backlog();
    }

    void read_backlog() {
        if (closed_) return;
        // Counted as reading while it waits for memory too, so a refill meanwhile joins this read.
        reading_ = true;
        if (!reserve(kStreamPageBytes)) return wait_memory(&Session::read_backlog);
        again_ = false;
        srv_->store.read(
            channel_, sent_q_, kStreamPageRecords, reserved_,
            [self = this->shared_from_this()](ReadResult r) { self->on_backlog(std::move(r)); });
    }

    void on_backlog(ReadResult r) {
        reading_ = false;
        if (closed_) return;
        if (!r.ok) return close();
        // The whole page is queued, then counted, then written: its memory is given back when
        // the write that carries it is done.
        std::size_t bytes = 0;
        bool progressed = false;
        for (const auto& rec : r.records) {
            if (rec.q <= sent_q_) continue;
            sent_q_ = rec.q;
            progressed = true;
            Shared ev = sse_record(rec.json);
            bytes += ev->size();
            pending_bytes_ += ev->size();
            pending_.push_back(std::move(ev));
        }
        // More to read, or asked to read again while this read was out.
        const bool more = (r.more && !r.records.empty()) || again_;
        r.records.clear();
        settle(bytes, held_pending_);
        if (more) {
            page_wanted_ = true;  // once this page is written: the reader sets the pace
            flush();
            return;
        }
        // Held records follow in order. Past a gap, read again while reading still finds records;
        // a gap the store cannot fill (trimmed, or a channel counting again) is passed over.
        std::size_t i = 0;
        for (; i < held_.size(); ++i) {
            const auto& [q, ev] = held_[i];
            if (q <= sent_q_) continue;
            if (q > sent_q_ + 1 && progressed) break;
            sent_q_ = q;
            enqueue(ev);
        }
        if (i < held_.size()) {
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(i));
            held_bytes_ = 0;
            for (const auto& h : held_) held_bytes_ += h.second->size();
            page_wanted_ = true;
            flush();
            return;
        }
        backlog_done_ = true;
        held_.clear();
        held_.shrink_to_fit();
        held_bytes_ = 0;
        flush();
    }

    void enqueue(const Shared& piece) {
        pending_bytes_ += piece->size();
        pending_.push_back(piece);
        if (pending_bytes_ > srv_->cfg.max_stream_backlog) return defer_reset();
        flush();
    }

    void flush() {
        if (closed_ || writing_) return;
        if (pending_.empty()) {
            if (ending_) {
                end_stream();
            } else if (page_wanted_) {
                page_wanted_ = false;
                read_backlog();
            }
            return;
        }
        writing_ = true;
        in_flight_.swap(pending_);
        std::size_t size = pending_bytes_;
        pending_bytes_ = 0;
        held_in_flight_ = std::exchange(held_pending_, 0);
        buffers_.clear();
        if (!preamble_.empty()) buffers_.push_back(net::buffer(preamble_));
        if (chunked_) {
            head_buf_ = chunk_head(size);
            buffers_.push_back(net::buffer(head_buf_));
        }
        for (const auto& p : in_flight_) buffers_.push_back(net::buffer(*p));
        if (chunked_) buffers_.push_back(net::buffer(*crlf()));
        arm_write_watch();
        begun_ = true;
        net::async_write(stream_, buffers_,
                         [self = this->shared_from_this()](error_code ec, std::size_t) {
                             self->writing_ = false;
                             self->write_timer_.cancel();
                             self->in_flight_.clear();
                             self->give_back(self->held_in_flight_);
                             self->preamble_.clear();
                             self->preamble_.shrink_to_fit();
                             if (ec) return self->close();
                             self->flush();
                         });
    }

    void end_stream() {
        writing_ = true;
        out_ = chunked_ ? "0\r\n\r\n" : "";
        arm_write_watch();
        net::async_write(stream_, net::buffer(out_),
                         [self = this->shared_from_this()](error_code, std::size_t) { self->close(); });
    }

    void arm_write_watch() {
        // The number tells a timer that fired for an earlier write from one for this write.
        const unsigned gen = ++write_gen_;
        write_timer_.expires_after(srv_->cfg.write_timeout);
        write_timer_.async_wait([self = this->shared_from_this(), gen](error_code ec) {
            // The peer stopped reading, or its answer waited for memory as long as a write may
            // take.
            if (!ec && (self->writing_ || self->waiting_memory_) && gen == self->write_gen_) {
                if (self->streaming_) return self->reset();
                self->close();
            }
        });
    }

    void arm_keepalive() {
        keepalive_timer_.expires_after(srv_->cfg.keepalive);
        keepalive_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
            if (ec || self->closed_) return;
            if (self->pending_.empty() && !self->writing_) self->enqueue(keepalive_event());
            self->arm_keepalive();
        });
    }

    // Reads and drops what the client sends until it goes away; past `limit` bytes the connection
    // is reset. A stream's client has nothing more to say, and reading tells when it goes away;
    // one that sends more than a little cannot keep the network thread reading. A closing
    // connection drains what is still coming, within its linger time.
    void discard_input(std::size_t limit) {
        stream_.async_read_some(net::buffer(scratch_), [self = this->shared_from_this(),
                                                        limit](error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->peer_bytes_ += n;
            if (self->peer_bytes_ > limit) return self->reset();
            self->discard_input(limit);
        });
    }

    // A stalled stream is reset rather than closed: a graceful close would leave the kernel
    // holding its unsent data for a client that does not read.
    void reset() {
        if (closed_) return;
        error_code ec;
        lowest().socket().set_option(net::socket_base::linger(true, 0), ec);
        reset_ = true;
        close();
    }

    void defer_reset() {
        net::post(srv_->io, [self = this->shared_from_this()] { self->reset(); });
    }

    // ---- plain answers ---------------------------------------------------------------------

    // The headers every answer carries: never cached, and open to an allowed origin.
    template <class Set>
    void common_headers(Set&& set) const {
        set(http::field::cache_control, "no-store");
        if (!origin_.empty()) {
            set(http::field::access_control_allow_origin, origin_);
            set(http::field::access_control_expose_headers, "Retry-After");
            set(http::field::vary, "Origin");
        }
    }

    std::string head(int status, const char* type, bool chunked, bool keep = true) {
        std::string h = "HTTP/1." + std::to_string(version_ >= 11 ? 1 : 0) + " " +
                        std::to_string(status) + " " + reason(status) + "\r\n";
        h += "Content-Type: ";
        h += type;
        h += "\r\n";
        common_headers([&h](http::field name, std::string_view value) {
            h += http::to_string(name);
            h += ": ";
            h += value;
            h += "\r\n";
        });
        if (std::string_view(type) == "text/event-stream") h += "X-Accel-Buffering: no\r\n";
        if (chunked) h += "Transfer-Encoding: chunked\r\n";
        if (!keep_alive_ || !keep) h += "Connection: close\r\n";
        h += "\r\n";
        return h;
    }

    std::shared_ptr<http::response<http::string_body>> response(int status) {
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(status), version_ >= 11 ? 11 : 10);
        common_headers([&res](http::field name, std::string_view value) { res->set(name, value); });
        return res;
    }

    void reply(int status, std::string body, int retry_after = 0,
               const char* type = "application/json") {
        if (closed_) return;
        // What follows a refused request on the connection is not trusted to start a request.
        if (status == 400 || status == 501) keep_alive_ = false;
        auto res = response(status);
        res->set(http::field::content_type, type);
        if (retry_after > 0) res->set(http::field::retry_after, std::to_string(retry_after));
        // A proxy passes event streams on as they come instead of gathering them.
        if (std::string_view(type) == "text/event-stream") res->set("X-Accel-Buffering", "no");
        res->body() = std::move(body);
        send(std::move(res));
    }

    void serve_page(const SitePage& page) {
        auto res = response(200);
        res->set(http::field::content_type, page.type);
        for (const auto& [name, value] : kSitePageHeaders) res->set(name, value);
        res->body() = std::string(page.body);
        send(std::move(res));
    }

    void send(std::shared_ptr<http::response<http::string_body>> res) {
        // A request whose body was not read cannot be followed by another on this connection.
        if (parser_ && !parser_->is_done()) keep_alive_ = false;
        res->keep_alive(keep_alive_);
        res->prepare_payload();
        lowest().expires_after(srv_->cfg.write_timeout);
        begun_ = true;
        http::async_write(stream_, *res,
                          [self = this->shared_from_this(), res](error_code ec, std::size_t) {
                              self->give_back(self->answer_bytes_);
                              if (ec) return self->close();
                              self->after_answer();
                          });
    }

    void after_answer() {
        if (!keep_alive_) return linger();
        first_ = false;
        wait_request();
    }

    // Half-close, then drain what the client still sends for a moment: closing a socket with
    // unread input resets the connection, and the client could lose the answer it was sent.
    void linger() {
        srv_->slots.set_idle(*this, true);
        if constexpr (!kTls) {
            error_code ec;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        }
        lowest().expires_after(kLinger);
        discard_input(std::numeric_limits<std::size_t>::max());
    }

    void leave() {
        if (!streaming_) return;
        streaming_ = false;
        srv_->hub.unsubscribe(channel_, this);
        srv_->limiter.close_stream(net_);
    }

    // ---- memory for unsent answers -----------------------------------------------------------

    bool reserve(std::size_t want) {
        reserved_ = srv_->budget.take(*this, net_, want, kLeastPage);
        if (reserved_ > 0 && waiting_memory_) {
            waiting_memory_ = false;
            if (!writing_) write_timer_.cancel();
        }
        return reserved_ > 0;
    }

    // Runs `then` again once memory has come back; a client still waiting after the write
    // timeout, counted from when it first waited, is dropped.
    void wait_memory(void (Session::*then)()) {
        if (!waiting_memory_) {
            waiting_memory_ = true;
            arm_write_watch();
        }
        srv_->budget.wait([weak = this->weak_from_this(), then] {
            auto self = weak.lock();
            if (self && !self->closed_) ((*self).*then)();
        });
    }

    // What was reserved for a page becomes `into`, the page's real size.
    void settle(std::size_t size, std::size_t& into) {
        if (size > reserved_)
            srv_->budget.add(*this, net_, size - reserved_);
        else
            srv_->budget.give(*this, reserved_ - size);
        reserved_ = 0;
        into += size;
    }

    void give_back(std::size_t& held) { srv_->budget.give(*this, std::exchange(held, 0)); }

    void free_memory() {
        give_back(reserved_);
        give_back(answer_bytes_);
        give_back(held_pending_);
        give_back(held_in_flight_);
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        srv_->slots.leave(*this);
        free_memory();
        leave();
        keepalive_timer_.cancel();
        age_timer_.cancel();
        write_timer_.cancel();
        error_code ec;
        if (!reset_) lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }

    std::shared_ptr<Server::Impl> srv_;
    Stream stream_;
    net::ip::address peer_;
    NetKey net_;  // of the client of the request at hand
    bool from_proxy_;  // the connection comes from a trusted proxy
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request req_;
    std::string origin_;
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool first_ = true;
    bool closed_ = false;
    std::string out_;

    // paged answers
    std::int64_t page_after_ = 0, last_ = 0;
    std::size_t answered_ = 0;
    bool head_sent_ = false;

    // event stream
    bool streaming_ = false, chunked_ = true, backlog_done_ = false, page_wanted_ = false;
    bool reading_ = false, again_ = false;
    bool writing_ = false, ending_ = false;
    std::string channel_;
    std::int64_t sent_q_ = 0;
    std::vector<std::pair<std::int64_t, Shared>> held_;  // stored while the backlog is read
    std::size_t held_bytes_ = 0;
    std::vector<Shared> pending_, in_flight_;
    std::size_t pending_bytes_ = 0;
    unsigned write_gen_ = 0;
    std::vector<net::const_buffer> buffers_;
    std::string preamble_, head_buf_;
    net::steady_timer keepalive_timer_, age_timer_, write_timer_;
    char scratch_[64];
    std::size_t peer_bytes_ = 0;  // sent by the client since its last request was read
    bool reset_ = false;          // closed with a reset

    // memory held for unsent answers
    std::size_t reserved_ = 0;      // for a page being read
    std::size_t answer_bytes_ = 0;  // of a page of a plain answer being written
    std::size_t held_pending_ = 0, held_in_flight_ = 0;  // of stream backlog pages
    bool waiting_memory_ = false;
    bool begun_ = false;  // a write of the answer at hand has started
};

void Server::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or similar: pause instead of spinning.
            self->accept_pause.expires_after(std::chrono::milliseconds(50));
            self->accept_pause.async_wait([self](error_code e) {
                if (!e) self->accept();
            });
            return;
        }
        self->on_accept(std::move(socket));
        self->accept();
    });
}

void Server::Impl::on_accept(tcp::socket socket) {
    error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    const auto address = peer.address();
    const bool proxy = proxies.trusts(address);
    // The slots decide whose connection, if anyone's, makes room for this one (see slots.hpp).
    auto admit = [&](auto session) {
        if (!slots.enter(*session, key_of(address), proxy)) return;
        session->run();
    };
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
        using S = beast::ssl_stream<beast::tcp_stream>;
        admit(std::make_shared<Session<S>>(shared_from_this(),
                                           S(beast::tcp_stream(std::move(socket)), *tls), address,
                                           proxy));
    } else {
        using S = beast::tcp_stream;
        admit(std::make_shared<Session<S>>(shared_from_this(), S(std::move(socket)), address, proxy));
    }
}

void Server::Impl::maintain() {
    maintenance.expires_after(kMaintainEvery);
    maintenance.async_wait([self = shared_from_this()](error_code ec) {
        if (ec) return;
        self->limiter.sweep(std::chrono::steady_clock::now());
        self->new_channels.sweep(std::chrono::steady_clock::now());
        self->maintain();
    });
}

Server::Server(const Config& config, net::io_context& io, RecordStore& store)
    : impl_(std::make_shared<Impl>(config, io, store)) {}

Server::~Server() { stop(); }

bool Server::start(std::string& error) {
    auto& s = *impl_;
    if (!s.cfg.tls_cert.empty()) {
        s.tls.emplace(ssl::context::tls_server);
        s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        error_code ec;
        s.tls->use_certificate_chain_file(s.cfg.tls_cert, ec);
        if (!ec) s.tls->use_private_key_file(s.cfg.tls_key, ssl::context::pem, ec);
        if (ec) {
            error = "cannot load the TLS certificate or key: " + ec.message();
            return false;
        }
    }
    error_code ec;
    auto address = net::ip::make_address(s.cfg.listen, ec);
    if (ec) {
        error = "bad listen address " + s.cfg.listen;
        return false;
    }
    tcp::endpoint ep(address, s.cfg.port);
    s.acceptor.open(ep.protocol(), ec);
    if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(ep, ec);
    if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + s.cfg.listen + ":" + std::to_string(s.cfg.port) + ": " +
                ec.message();
        return false;
    }
    std::weak_ptr<Impl> weak = impl_;
    s.store.follow(
        [weak](const std::string& channel, std::int64_t q, const std::string& json) {
            // Every record is heard here; most have no stream here.
            auto self = weak.lock();
            if (self && self->hub.streams(channel) > 0) self->hub.publish(channel, q, sse_record(json));
        },
        [weak] {
            if (auto self = weak.lock()) self->hub.resume();
        });
    s.accept();
    s.maintain();
    return true;
}

void Server::stop() {
    error_code ec;
    impl_->acceptor.close(ec);
    impl_->maintenance.cancel();
    impl_->accept_pause.cancel();
}

std::uint16_t Server::port() const {
    error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

bool Server::tls() const { return impl_->tls.has_value(); }

}  // namespace relay
