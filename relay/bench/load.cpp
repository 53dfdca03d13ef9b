// relay-load: a load generator for lumora-relay. Started with no arguments it runs the relay built
// next to it on a free loopback port with a fresh data folder, pinned with itself to two CPUs, and
// prints three figures:
//   1. durable posts per second (every answer means the record is on disk);
//   2. one post fanned out to 50 open streams on one channel: delivery latency p50 and p99;
//   3. resident memory of the relay holding 10,000 idle streams.
// The first two are measured again on one relay and on three relays sharing one Redis (a
// redis-server of its own, syncing every write), and the three set-ups are printed side by side.
// Usage: relay-load [--relay PATH] [--cpus N] [--seconds S] [--posters N] [--streams N]
#include <fcntl.h>
#include <sys/prctl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Takes the value at the nearest rank, without interpolating. For four values and p = 0.5 the
// index is 0.5 x 3 + 0.5 = 2, the third smallest; p = 1.0 gives the largest. The vector is a copy,
// so sorting leaves the caller's order alone, and an empty one gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// Writes 32 lower-case hex digits padded with zeros: channel 0 is 28 zeros and 1000. Equal numbers
// give equal names, which is how posters and listeners meet on one channel.
std::string channel_of(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%032x", n + 0x1000);
    return buf;
}

// An envelope of the size a desk event has: a nonce and about 300 bytes of base64.
std::string envelope(int n) {
    // The step of 7 shares no factor with 64, so the text runs through the whole alphabet before
    // it repeats, and n shifts where it starts. With n = 0 it begins A, H, O.
    std::string c(300, 'A');
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7 + n) % 64];
    return "{\"v\":1,\"n\":\"00112233445566778899aabb\",\"c\":\"" + c + "\"}";
}

// The request does not ask to close the connection, so under HTTP/1.1 the next post can use it
// again.
std::string post_request(const std::string& ch, const std::string& body) {
    return "POST /api/desk?d=" + ch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string stream_request(const std::string& ch) {
    return "GET /api/desk?d=" + ch + "&stream=1&after=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
}

// ---- the relay under test --------------------------------------------------------------

int free_port() {
    // Port 0 lets the kernel choose. The acceptor closes on return, which frees the number for the
    // server about to be started.
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// A redis-server of the benchmark's own, set up as the relay requires (every write synced).
struct Redis {
    pid_t pid = -1;
    int port = 0;
    fs::path dir;

    // Returns true once the server answers. After false, stop() still has to be called, to end the
    // child and remove the folder.
    bool start() {
        dir = fs::temp_directory_path() / ("relay-load-redis-" + std::to_string(getpid()));
        fs::create_directories(dir);
        port = free_port();
        std::vector<std::string> args = {"redis-server", "--port", std::to_string(port), "--bind",
                                         "127.0.0.1", "--dir", dir.string(), "--appendonly", "yes",
                                         "--appendfsync", "always", "--save", "", "--logfile",
                                         (dir / "log").string()};
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the one that started it
            // The pointers refer to the strings in args, which live until exec replaces the
            // process. The list must end with a null pointer.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("redis-server", argv.data());
            // Reached only if exec failed. _exit leaves without flushing the stdio buffers copied
            // from the parent, which would otherwise be printed twice.
            _exit(127);
        }
        // Ready once it answers a ping.
        for (int i = 0; i < 500; ++i) {
            // Each try uses a new socket, up to 500 tries with 10 ms between them, so it gives up
            // after about 5 seconds of waiting.
            net::io_context io;
            tcp::socket sock(io);
            error_code ec;
            sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
            if (!ec) {
                net::write(sock, net::buffer(std::string("PING\r\n")), ec);
                char buf[16] = {};
                std::size_t n = ec ? 0 : sock.read_some(net::buffer(buf), ec);
                if (n >= 5 && std::string(buf, 5) == "+PONG") return true;
            }
            usleep(10000);
        }
        return false;
    }

    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port) + "/0"; }

    // Waiting for the child before removing the folder means it can no longer write there. The pid
    // is then reset, so a second call sends no signal.
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

struct Relay {
    pid_t pid = -1;
    int port = 0;
    fs::path dir;
    int out_fd = -1;

    // Starts the relay with its standard output on a pipe and learns from that output which port
    // it got. It blocks until the relay has printed enough or ended; a read of 0 bytes means it
    // ended, and the start failed.
    bool start(const std::string& binary, const std::vector<std::string>& extra) {
        // The clock count is added to the pid because one run starts several relays, and each
        // needs a folder of its own.
        dir = fs::temp_directory_path() / ("relay-load-" + std::to_string(getpid()) + "-" +
                                           std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        int pipefd[2];
        if (pipe(pipefd) != 0) return false;
        std::vector<std::string> args = {binary, "--port", "0", "--data", (dir / "data").string(), "--stats"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the one that started it
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            close(pipefd[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        // The parent must give up its copy of the write end. If it stayed open, reading would
        // never reach the end of the output, neither here when the relay dies nor in stop().
        close(pipefd[1]);
        out_fd = pipefd[0];
        std::string text;
        char buf[512];
        while (text.find('\n') == std::string::npos) {
            ssize_t n = read(out_fd, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<std::size_t>(n));
        }
        auto at = text.find("127.0.0.1:");
        if (at == std::string::npos) return false;
        // The address with its colon is 10 characters long, and atoi stops at the first character
        // after the digits.
        port = std::atoi(text.c_str() + at + 10);
        // On Redis the relay listens before its store is set up, and says when it is.
        const bool shared = std::find(extra.begin(), extra.end(), "--store") != extra.end();
        while (shared && text.find("store ready") == std::string::npos) {
            ssize_t n = read(out_fd, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return port > 0;
    }

    // Stops the relay and returns what it printed on the way out (its store counters).
    std::string stop() {
        std::string text;
        if (pid > 0) {
            // The output is read to its end before waiting. The end comes when the relay exits,
            // and reading until then keeps it from blocking on a full pipe while it prints its
            // counters.
            kill(pid, SIGTERM);
            char buf[512];
            ssize_t n;
            while ((n = read(out_fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
            waitpid(pid, nullptr, 0);
            close(out_fd);
            pid = -1;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
        return text;
    }

    // Reads the resident size from the kernel's status file, in KiB. Gives -1 if the line is not
    // there, as when the process has gone.
    long rss_kib() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        }
        return -1;
    }

    // CPU seconds per thread name (user + system).
    std::map<std::string, double> thread_cpu() const {
        std::map<std::string, double> out;
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::ifstream in(e.path() / "stat");
            std::string s((std::istreambuf_iterator<char>(in)), {});
            // A thread name may itself hold spaces or brackets, so it is taken from the first
            // opening to the last closing one, and the fields are split only after that.
            auto open = s.find('('), close = s.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::string name = s.substr(open + 1, close - open - 1);
            std::istringstream rest(s.substr(close + 2));
            std::string field;
            std::vector<std::string> f;
            while (rest >> field) f.push_back(field);
            // The list starts at the third field of the stat line, so 11 and 12 are user and
            // system time in clock ticks. At 100 ticks a second, 250 + 50 ticks are 3 seconds.
            // Threads with the same name are added up.
            if (f.size() > 13) out[name] += (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
        }
        return out;
    }
};

// Turns two readings into a share of one CPU for each thread name: 2.5 s used in 5 s is 50%.
// Threads sharing a name can pass 100% together. A name missing from the first reading counts from
// zero.
std::string cpu_split(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                      double seconds) {
    std::string s;
    for (auto& [name, t] : after) {
        double d = t - (before.count(name) ? before.at(name) : 0);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s%s %.0f%%", s.empty() ? "" : ", ", name.c_str(), 100 * d / seconds);
        s += buf;
    }
    return s;
}

// ---- a minimal HTTP/1.1 client ---------------------------------------------------------

// Sends POSTs one after another on one keep-alive connection.
class Poster : public std::enable_shared_from_this<Poster> {
public:
    Poster(net::io_context& io, int port, std::string channel, std::function<void(double, int)> done)
        : sock_(io), port_(port), channel_(std::move(channel)), done_(std::move(done)) {}

    // Connects and sends the first post if go_on allows it. With a go_on that returns false it
    // only connects, which readies the poster for send_one(). If the connection fails, nothing is
    // sent and done is not called.
    void start(std::function<bool()> go_on) {
        go_on_ = std::move(go_on);
        error_code ec;
        sock_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
        if (ec) return;
        sock_.set_option(tcp::no_delay(true));
        next();
    }

    // One post now; calls back with its latency in ms and status. False while a post is still
    // out: one connection carries one post at a time.
    bool send_one() {
        if (busy_) return false;
        next(true);
        return true;
    }

private:
    // Starts one round: write, read the head, read the rest of the body, report. Each handler
    // holds a shared pointer to the poster, so it lives as long as an operation is pending. An
    // error ends the chain without a report and leaves busy_ set.
    void next(bool once = false) {
        once_ = once;
        if (!once && !go_on_()) return;
        busy_ = true;
        // The request is kept in a member because the buffer only refers to it, and it must stay
        // in place until the write is done.
        req_ = post_request(channel_, envelope(n_++));
        t0_ = Clock::now();
        net::async_write(sock_, net::buffer(req_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return;
            self->read_head();
        });
    }

    void read_head() {
        net::async_read_until(sock_, buf_, "\r\n\r\n", [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) return;
            std::string head(net::buffers_begin(self->buf_.data()), net::buffers_begin(self->buf_.data()) + n);
            // The read may have taken in bytes after the blank line. Only the head is consumed, so
            // the start of the body stays in the buffer.
            self->buf_.consume(n);
            // The status follows "HTTP/1.1 ", which is 9 characters.
            int status = std::atoi(head.c_str() + 9);
            auto cl = head.find("Content-Length: ");
            std::size_t len = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 16, nullptr, 10);
            // Only what is still missing is read: with a length of 40 and 25 bytes already
            // buffered, 15 are left. Asking for all 40 would wait for bytes that never come.
            std::size_t have = std::min(len, self->buf_.size());
            std::size_t need = len - have;
            // Removes the body, so the next head starts at the front of the buffer, and clears
            // busy_ before the callback, so the callback may itself call send_one().
            auto finish = [self, status, len] {
                self->buf_.consume(std::min(len, self->buf_.size()));
                self->busy_ = false;
                self->done_(ms_since(self->t0_, Clock::now()), status);
                if (!self->once_) self->next();
            };
            if (need == 0) return finish();
            net::async_read(self->sock_, self->buf_, net::transfer_exactly(need),
                            [finish](error_code e, std::size_t) {
                                if (!e) finish();
                            });
        });
    }

    tcp::socket sock_;
    int port_;
    std::string channel_;
    std::function<void(double, int)> done_;
    std::function<bool()> go_on_;
    std::string req_;
    net::streambuf buf_;
    Clock::time_point t0_;
    int n_ = 0;
    bool once_ = false;
    bool busy_ = false;
};

// Holds one event stream open and notes when each record arrives.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& io, int port, std::string channel) : sock_(io), port_(port), channel_(std::move(channel)) {}

    // Set before start(). The number is the record's q, and the time is when the chunk holding it
    // arrived, so records in one chunk share it.
    std::function<void(long q, Clock::time_point at)> on_record;
    bool spoke = false;
    bool failed = false;

    // on_spoke is called once at most: at the first complete event or at a failure before it. The
    // caller tells the two apart by the failed flag, so waiting for all listeners also ends when
    // some fail.
    void start(std::function<void()> on_spoke) {
        on_spoke_ = std::move(on_spoke);
        sock_.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
                            [self = shared_from_this()](error_code ec) {
                                if (ec) return self->fail();
                                self->sock_.set_option(tcp::no_delay(true));
                                self->req_ = stream_request(self->channel_);
                                net::async_write(self->sock_, net::buffer(self->req_),
                                                 [self](error_code e, std::size_t) {
                                                     if (e) return self->fail();
                                                     self->read();
                                                 });
                            });
    }

    void close() {
        error_code ec;
        sock_.close(ec);
    }

private:
    // After the first event an error is silent. That covers close(), which makes the pending read
    // return with an error.
    void fail() {
        if (!failed && !spoke) {
            failed = true;
            if (on_spoke_) on_spoke_();
        }
    }

    void read() {
        sock_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) return self->fail();
            auto at = Clock::now();
            self->text_.append(self->chunk_, n);
            // A blank line ends an event. The HTTP head ends in CR LF CR LF, which has no two line
            // feeds in a row, so the head alone does not count as speaking.
            if (!self->spoke && self->text_.find("\n\n") != std::string::npos) {
                self->spoke = true;
                if (self->on_spoke_) self->on_spoke_();
            }
            static const std::string mark = "data: {\"q\":";
            std::size_t pos = 0, keep = 0;
            while ((pos = self->text_.find(mark, pos)) != std::string::npos) {
                std::size_t end = self->text_.find(',', pos);
                // Without the comma the number may be cut by the end of the chunk: 12 could be the
                // start of 123. It waits for the next read.
                if (end == std::string::npos) break;
                long q = std::atol(self->text_.c_str() + pos + mark.size());
                if (self->on_record) self->on_record(q, at);
                pos = end;
                keep = end;
            }
            // Drops the records already reported, so none is counted twice, and keeps at most the
            // last 64 characters, enough for a mark or number split between two reads.
            self->text_.erase(0, std::max(keep, self->text_.size() > 64 ? self->text_.size() - 64 : 0));
            self->read();
        });
    }

    tcp::socket sock_;
    int port_;
    std::string channel_, req_, text_;
    char chunk_[4096];
    std::function<void()> on_spoke_;
};

void run_for(net::io_context& io, std::chrono::milliseconds d) {
    // An io_context that has run out of work stays stopped, and running it again would return at
    // once without this. The call can still end before d is over if no work is left.
    io.restart();
    io.run_for(d);
}

// One set-up under test: relays on SQLite, or relays sharing one Redis.
struct Setup {
    std::string name;
    std::vector<std::unique_ptr<Relay>> relays;
    std::unique_ptr<Redis> redis;

    bool start(const std::string& binary, int instances, bool on_redis) {
        std::vector<std::string> extra = {"--rate", "1000000", "--burst", "1000000"};
        if (on_redis) {
            // Redis goes first because the relays connect to it. It is stored before it starts, so
            // stop() also clears up after a failed start.
            redis = std::make_unique<Redis>();
            if (!redis->start()) return false;
            // Relay::start looks for this option to know that it must also wait for the store.
            extra.push_back("--store");
            extra.push_back(redis->url());
        }
        for (int i = 0; i < instances; ++i) {
            // Added before it starts, for the same reason: stop() then ends a relay that failed
            // half way.
            relays.push_back(std::make_unique<Relay>());
            if (!relays.back()->start(binary, extra)) return false;
        }
        return true;
    }

    // Stops the relays, then Redis; returns each relay's store counters, a line each.
    std::vector<std::string> stop() {
        std::vector<std::string> stats;
        for (auto& r : relays) {
            std::string text = r->stop();
            if (auto at = text.find("lumora-relay stats:"); at != std::string::npos) {
                stats.push_back(text.substr(at));
            }
        }
        if (redis) redis->stop();
        return stats;
    }

    // Adds up the CPU time by thread name over all relays, so three relays read like one with
    // busier threads.
    std::map<std::string, double> cpu() const {
        std::map<std::string, double> all;
        for (auto& r : relays) {
            for (auto& [name, t] : r->thread_cpu()) all[name] += t;
        }
        return all;
    }
};

struct PostFigures {
    double per_second = 0, p50 = 0, p99 = 0;
    long refused = 0;
};

struct FanoutFigures {
    double p50 = 0, p99 = 0;
    std::size_t got = 0, want = 0;
};

// ---- the three figures -----------------------------------------------------------------

PostFigures bench_posts(Setup& setup, int posters, int seconds) {
    PostFigures fig;
    net::io_context io;
    const auto warm = std::chrono::milliseconds(500);
    const auto t_start = Clock::now();
    const auto t_measure = t_start + warm;
    const auto t_end = t_measure + std::chrono::seconds(seconds);
    std::vector<double> lat;
    long ok = 0, bad = 0;
    auto cpu0 = setup.cpu();
    bool cpu_taken = false;
    std::vector<std::shared_ptr<Poster>> all;
    for (int i = 0; i < posters; ++i) {
        // Posters are dealt to the relays in turn: with three relays, numbers 0, 3 and 6 share the
        // first.
        const int port = setup.relays[static_cast<std::size_t>(i) % setup.relays.size()]->port;
        auto p = std::make_shared<Poster>(io, port, channel_of(i % 64), [&](double ms, int status) {
            auto now = Clock::now();
            // The first answer after the warm-up takes the starting CPU reading, so the work of
            // warming up is left out of the split.
            if (!cpu_taken && now >= t_measure) {
                cpu0 = setup.cpu();
                cpu_taken = true;
            }
            if (now < t_measure || now > t_end) return;
            if (status == 200) {
                ++ok;
                lat.push_back(ms);
            } else {
                // Any answer other than 200 counts as refused. Its latency is left out of the
                // percentiles, and a broken connection is not counted at all.
                ++bad;
            }
        });
        all.push_back(p);
        p->start([&] { return Clock::now() < t_end; });
    }
    // The 2 seconds on top let the last answers come in. It usually ends sooner, as the posters
    // stop sending at t_end and the loop runs out of work.
    run_for(io, warm + std::chrono::seconds(seconds) + std::chrono::seconds(2));
    auto cpu1 = setup.cpu();
    fig.per_second = ok / static_cast<double>(seconds);
    fig.p50 = percentile(lat, 0.5);
    fig.p99 = percentile(lat, 0.99);
    fig.refused = bad;
    std::printf("durable posts: %.0f per second (%d connections over %zu relay%s, one post in flight each, 64 channels, %d s)\n",
                fig.per_second, posters, setup.relays.size(), setup.relays.size() == 1 ? "" : "s", seconds);
    std::printf("  post latency p50 %.2f ms, p99 %.2f ms; refused %ld\n", fig.p50, fig.p99, bad);
    std::printf("  relay CPU by thread%s: %s\n", setup.relays.size() == 1 ? "" : " (all relays)",
                cpu_split(cpu0, cpu1, seconds).c_str());
    return fig;
}

// Streams are spread over the relays, and posts go to each relay in turn, so with several relays
// most deliveries cross from one instance to another.
FanoutFigures bench_fanout(Setup& setup, int streams, int posts) {
    net::io_context io;
    const std::string ch = channel_of(0);
    std::vector<std::shared_ptr<Listener>> ls;
    int spoken = 0;
    std::map<long, Clock::time_point> sent;
    std::map<long, std::pair<Clock::time_point, Clock::time_point>> span;  // first, last delivery
    std::vector<double> from_post;
    for (int i = 0; i < streams; ++i) {
        auto l = std::make_shared<Listener>(io, setup.relays[static_cast<std::size_t>(i) % setup.relays.size()]->port, ch);
        l->on_record = [&](long q, Clock::time_point at) {
            // Records that match no post of this run are left out.
            if (!sent.count(q)) return;
            from_post.push_back(ms_since(sent[q], at));
            // The first delivery sets both times, and later ones move only the second, so the pair
            // spans the first and last of the streams.
            auto [it, fresh] = span.try_emplace(q, at, at);
            if (!fresh) it->second.second = at;
        };
        ls.push_back(l);
        l->start([&] { ++spoken; });
    }
    while (spoken < streams) run_for(io, std::chrono::milliseconds(10));
    // One post at a time, 10 ms apart (or once the previous one is answered, when that takes
    // longer, so the numbers follow the order sent), from a connection of its own to each relay.
    long q = 0;
    int answered = 0;
    std::vector<double> post_ms;
    std::vector<std::shared_ptr<Poster>> posters;
    for (auto& r : setup.relays) {
        posters.push_back(std::make_shared<Poster>(io, r->port, ch, [&](double ms, int status) {
            ++answered;
            if (status == 200) post_ms.push_back(ms);
        }));
        // Opens the connection now, so connecting is not part of any measured post.
        posters.back()->start([] { return false; });
    }
    for (int i = 0; i < posts; ++i) {
        // Posts are matched to records by number alone: the first post must become record 1. That
        // holds only on a channel nobody has posted to, and while posts go out strictly one after
        // another.
        q = i + 1;
        const auto t0 = Clock::now();
        // Noted before sending, because a delivery can arrive before the post's own answer.
        sent[q] = t0;
        if (!posters[static_cast<std::size_t>(i) % posters.size()]->send_one()) break;
        // answered is one more than i once this post is back, refused or not. After 5 seconds
        // without an answer the run ends early, since later numbers could no longer be trusted to
        // match.
        while (answered <= i && Clock::now() < t0 + std::chrono::seconds(5)) {
            run_for(io, std::chrono::milliseconds(1));
        }
        if (answered <= i) break;
        // If the answer took 3.2 ms, 6.8 are left; the cast cuts that to 6 and the added 1 makes
        // 7, so the gap is not shorter than 10 ms. The open streams give the loop work to wait on.
        if (auto left = t0 + std::chrono::milliseconds(10) - Clock::now(); left.count() > 0) {
            run_for(io, std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1));
        }
    }
    // Deliveries can still be under way after the last answer.
    run_for(io, std::chrono::milliseconds(200));
    for (auto& l : ls) l->close();
    // Lets the cancelled reads run their handlers, which releases the listeners.
    run_for(io, std::chrono::milliseconds(50));
    std::size_t want = static_cast<std::size_t>(streams) * posts;
    std::printf("fan-out: one post to %d streams on one channel over %zu relay%s, %d posts: %zu of %zu deliveries\n",
                streams, setup.relays.size(), setup.relays.size() == 1 ? "" : "s", posts, from_post.size(), want);
    std::printf("  delivery latency from sending the post: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(from_post, 0.5), percentile(from_post, 0.99), percentile(from_post, 1.0));
    std::vector<double> spread;
    for (auto& [k, v] : span) spread.push_back(ms_since(v.first, v.second));
    std::printf("  first to last of the 50 deliveries of one post: p50 %.2f ms, p99 %.2f ms\n",
                percentile(spread, 0.5), percentile(spread, 0.99));
    std::printf("  the post's own answer (stored and on disk): p50 %.2f ms, p99 %.2f ms\n",
                percentile(post_ms, 0.5), percentile(post_ms, 0.99));
    FanoutFigures fig;
    fig.p50 = percentile(from_post, 0.5);
    fig.p99 = percentile(from_post, 0.99);
    fig.got = from_post.size();
    fig.want = want;
    return fig;
}

void bench_idle(const std::string& binary, int streams) {
    Relay relay;
    // Leaves room for 1000 connections beyond the streams: 10,000 streams give a limit of 11,000.
    std::string n = std::to_string(streams + 1000);
    // All from one loopback network, so its shares are raised to the whole.
    if (!relay.start(binary, {"--rate", "1000000", "--burst", "1000000", "--max-connections", n,
                              "--streams-per-network", n, "--connections-per-network", n})) {
        std::cout << "idle streams: the relay did not start\n";
        return;
    }
    net::io_context io;
    long before = relay.rss_kib();
    std::vector<std::shared_ptr<Listener>> ls;
    int spoken = 0, failed = 0;
    auto t0 = Clock::now();
    // Open in waves, so the listen queue never overflows.
    for (int i = 0; i < streams; i += 500) {
        // The next wave starts only when each stream of this one has spoken or failed. The streams
        // are spread over 100 channels.
        for (int k = i; k < std::min(streams, i + 500); ++k) {
            auto l = std::make_shared<Listener>(io, relay.port, channel_of(k % 100));
            ls.push_back(l);
            l->start([&, l] {
                if (l->failed) ++failed;
                else ++spoken;
            });
        }
        while (spoken + failed < std::min(streams, i + 500)) run_for(io, std::chrono::milliseconds(5));
    }
    double open_ms = ms_since(t0, Clock::now());
    // A short rest before memory is read again, so that the relay has finished its work for the
    // last wave.
    run_for(io, std::chrono::milliseconds(500));
    long after = relay.rss_kib();
    for (auto& l : ls) l->close();
    run_for(io, std::chrono::milliseconds(100));
    relay.stop();
    // The cost of a stream is the growth divided by the streams that opened: 100,000 KiB more for
    // 10,000 streams is 10 KiB each. With none open it prints 0 instead of dividing by zero.
    std::printf("idle streams: %d open (%d failed) in %.0f ms; relay resident %.1f MiB (%.1f MiB before, %.2f KiB a stream)\n",
                spoken, failed, open_ms, after / 1024.0, before / 1024.0,
                spoken ? static_cast<double>(after - before) / spoken : 0.0);
}

// Picks the first n CPUs this process may use, or fewer if there are fewer. Children inherit the
// mask, so this must run before any relay or Redis is started. If the kernel refuses, the run goes
// on unpinned.
void pin_cpus(int n) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t pick;
    CPU_ZERO(&pick);
    int got = 0;
    for (int c = 0; c < CPU_SETSIZE && got < n; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &pick);
            ++got;
        }
    }
    if (sched_setaffinity(0, sizeof pick, &pick) == 0) {
        std::printf("relay-load: relay and load generator share %d CPU%s\n", got, got == 1 ? "" : "s");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the relay has closed then gives an error instead of ending the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    fs::path self = fs::canonical("/proc/self/exe");
    // Two levels up from the real path of this program: /b/bench/relay-load finds /b/lumora-relay.
    std::string binary = (self.parent_path().parent_path() / "lumora-relay").string();
    int cpus = 2, seconds = 5, posters = 64, streams = 10000;
    // Options are read in pairs. An unknown pair is skipped, and so is a last option without a
    // value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--relay") binary = argv[i + 1];
        else if (a == "--cpus") cpus = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
        else if (a == "--posters") posters = std::atoi(argv[i + 1]);
        else if (a == "--streams") streams = std::atoi(argv[i + 1]);
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Raises the soft limit to the hard one. The relays inherit it, and each needs a descriptor
    // for every stream it holds.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    if (static_cast<long>(lim.rlim_cur) < streams + 200) {
        // Keeps 200 descriptors for everything else: a limit of 4096 leaves 3896 streams.
        streams = static_cast<int>(lim.rlim_cur) - 200;
        std::printf("relay-load: descriptor limit allows %d streams\n", streams);
    }
    if (cpus > 0) pin_cpus(cpus);
    std::cout.flush();
    struct Row {
        const char* name;
        int instances;
        bool on_redis;
        bool ran = false;
        PostFigures posts;
        FanoutFigures fanout;
    };
    Row rows[] = {{"one relay, SQLite", 1, false, false, {}, {}},
                  {"one relay, Redis", 1, true, false, {}, {}},
                  {"three relays, one Redis", 3, true, false, {}, {}}};
    for (Row& row : rows) {
        std::printf("-- %s\n", row.name);
        // A set-up of its own for each figure, so one never starts on what the other left.
        for (int figure = 0; figure < 2; ++figure) {
            Setup setup;
            if (!setup.start(binary, row.instances, row.on_redis)) {
                std::printf("  %s did not start%s\n", row.name, row.on_redis ? " (is redis-server installed?)" : "");
                setup.stop();
                break;
            }
            if (figure == 0) row.posts = bench_posts(setup, posters, seconds);
            else row.fanout = bench_fanout(setup, 50, 500);
            // True only after the second figure, so a row whose second set-up failed is shown as
            // not run, even though its posts were measured.
            row.ran = figure == 1;
            for (const auto& line : setup.stop()) std::printf("  %s", line.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\n%-26s %12s %10s %10s %12s %12s\n", "", "posts/s", "post p50", "post p99", "fan-out p50",
                "fan-out p99");
    for (const Row& row : rows) {
        if (!row.ran) {
            std::printf("%-26s %12s\n", row.name, "did not run");
            continue;
        }
        std::printf("%-26s %12.0f %7.2f ms %7.2f ms %9.2f ms %9.2f ms\n", row.name, row.posts.per_second,
                    row.posts.p50, row.posts.p99, row.fanout.p50, row.fanout.p99);
    }
    std::printf("(durable posts from %d connections; fan-out: one post to 50 streams, posts 10 ms apart)\n\n", posters);
    std::fflush(stdout);
    // Comes last, on a relay of its own without Redis, so its memory holds nothing from the
    // earlier runs.
    bench_idle(binary, streams);
    return 0;
}
