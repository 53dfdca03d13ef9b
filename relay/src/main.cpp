// lumora-relay: the relay every desk talks to. Stores sealed records per channel, numbers and
// stamps them, and hands them out by answer and by event stream.
#include <sys/resource.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "config.hpp"
#include "redis_store.hpp"
#include "server.hpp"
#include "store.hpp"

namespace {

// Every connection is a descriptor; take what the system allows.
void raise_descriptor_limit(int wanted) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
    rlim_t target = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(wanted) + 64);
    if (lim.rlim_cur < target) {
        lim.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < static_cast<rlim_t>(wanted) + 64) {
        std::cerr << "lumora-relay: only " << lim.rlim_cur
                  << " descriptors allowed; fewer connections than --max-connections will fit\n";
    }
}

// The password file's first line; false with a reason when it cannot be read.
bool read_password(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path);
    if (!in || !std::getline(in, out)) {
        error = "cannot read the Redis password file " + path;
        return false;
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = relay::parse_args(argc, argv);
    if (!parsed.config) {
        (parsed.exit_ok ? std::cout : std::cerr) << parsed.message;
        if (!parsed.exit_ok) std::cerr << "\n";
        return parsed.exit_ok ? 0 : 2;
    }
    const relay::Config& cfg = *parsed.config;
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit(cfg.max_connections);

    boost::asio::io_context io(1);
    auto deliver = [&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); };
    std::unique_ptr<relay::RecordStore> chosen;
    relay::RedisStore* shared = nullptr;
    std::string where = "data in " + cfg.data_dir;
    if (cfg.store.empty()) {
        relay::StoreOptions so;
        so.dir = cfg.data_dir;
        so.keep_records = cfg.keep_records;
        so.keep_age = cfg.keep_age;
        so.sweep_every = cfg.sweep_every;
        so.accept_log = cfg.accept_log;
        so.presence_per_channel = cfg.presence_per_channel;
        so.presence_total = cfg.presence_total;
        chosen = std::make_unique<relay::Store>(so, deliver);
    } else {
        std::string why;
        relay::RedisOptions ro;
        ro.address = *relay::parse_redis_url(cfg.store, why);  // checked with the flags
        if (!cfg.redis_password_file.empty() &&
            !read_password(cfg.redis_password_file, ro.password, why)) {
            std::cerr << "lumora-relay: " << why << std::endl;
            return 1;
        }
        ro.weak_durability = cfg.redis_weak_durability;
        ro.keep_records = cfg.keep_records;
        ro.keep_age = cfg.keep_age;
        ro.sweep_every = cfg.sweep_every;
        ro.presence_per_channel = cfg.presence_per_channel;
        ro.high_water = cfg.redis_high_water / 100;
        ro.max_answer = (8u << 20) + 2 * cfg.max_body;
        auto redis = std::make_unique<relay::RedisStore>(ro, deliver);
        shared = redis.get();
        where = "records in Redis at " + ro.address.text();
        chosen = std::move(redis);
    }
    relay::RecordStore& store = *chosen;
    // SQLite opens at once; a Redis can be slow to answer, so the relay listens meanwhile and
    // answers 503 until it is set up.
    if (!shared) store.start();

    relay::Server server(cfg, io, store);
    std::string error;
    if (!server.start(error)) {
        std::cerr << "lumora-relay: " << error << std::endl;
        store.stop();
        return 1;
    }
    int status = 0;
    if (shared) {
        // A Redis that answers but cannot be used stops the relay with its sentence.
        shared->start_in_background(
            [&](std::string why) {
                std::cerr << "lumora-relay: " << why << std::endl;
                status = 1;
                server.stop();
                io.stop();
            },
            [&] { std::cout << "lumora-relay: store ready (" << where << ")" << std::endl; });
    }
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server.stop();
        io.stop();
    });
    std::cout << "lumora-relay listening on " << (server.tls() ? "https" : "http") << "://"
              << (cfg.listen.find(':') != std::string::npos ? "[" + cfg.listen + "]" : cfg.listen)
              << ":" << server.port() << cfg.base << " (" << where << ")" << std::endl;
    io.run();
    // Answered posts are already on disk; finish the queued ones before leaving.
    store.stop();
    if (cfg.stats) {
        auto st = store.stats();
        std::cout << "lumora-relay stats: posts " << st.posts << ", failed " << st.failed
                  << ", groups " << st.batches << ", largest group " << st.max_batch
                  << ", mean group "
                  << (st.batches ? static_cast<double>(st.posts) / st.batches : 0.0)
                  << ", commit time " << st.commit_ms << " ms" << std::endl;
    }
    return status;
}
