// The Redis store against a real redis-server of the test's own (a free loopback port, a fresh
// folder), and the reading of its address.
#include "redis_store.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <openssl/evp.h>

#include "config.hpp"
#include "redis_link.hpp"
#include "redis_url.hpp"

namespace relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A redis-server child on a free loopback port, stopped with the test.
class Server {
public:
    explicit Server(std::vector<std::string> extra = {}) {
        dir_ =
            fs::temp_directory_path() / ("relay-redis-" + std::to_string(std::random_device{}()) +
                                         "-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        port_ = free_port();
        for (std::size_t i = 0; i + 1 < extra.size(); ++i) {
            if (extra[i] == "--requirepass") password_ = extra[i + 1];
        }
        std::vector<std::string> args = {"redis-server",
                                         "--port",
                                         std::to_string(port_),
                                         "--bind",
                                         "127.0.0.1",
                                         "--dir",
                                         dir_.string(),
                                         "--appendonly",
                                         "yes",
                                         "--appendfsync",
                                         "always",
                                         "--save",
                                         "",
                                         "--logfile",
                                         (dir_ / "log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the one that started it
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("redis-server", argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            redis::Link l;
            std::string err;
            if (l.open(address(), password_, 200ms, 1s, err) == redis::Link::Opened::ok) {
                auto r = l.command({"EXISTS", "x"});
                if (r && !redis::is_error(r.get())) return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "redis-server did not start";
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    RedisAddress address(int db = 0) const {
        return {"127.0.0.1", static_cast<std::uint16_t>(port_), db};
    }
    redis::Reply command(const std::vector<std::string_view>& args) {
        redis::Link l;
        std::string err;
        l.open(address(), password_, 1s, 2s, err);
        return l.command(args);
    }
    std::string password_;

private:
    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

class RedisStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<RedisStore> make(int db = 0, std::size_t keep = 5000,
                                     std::chrono::milliseconds age = 24h,
                                     std::atomic<std::int64_t>* clock = nullptr) {
        RedisOptions o;
        o.address = server_.address(db);
        o.keep_records = keep;
        o.keep_age = age;
        o.sweep_every = 20ms;
        o.presence_per_channel = 3;
        o.retry_every = 50ms;
        auto* c = clock ? clock : &clock_;
        o.now = [c] { return c->load(); };
        // Completions run on the store's own threads here; the futures carry them back.
        return std::make_unique<RedisStore>(o, [](std::function<void()> f) { f(); });
    }
    RedisStore& open(std::size_t keep = 5000, std::chrono::milliseconds age = 24h) {
        store_ = make(0, keep, age);
        store_->start();
        return *store_;
    }

    // The store hands out only envelopes, so each test text travels sealed in one: its bytes
    // as the sealed part, under a nonce made from them.
    static std::string sealed(const std::string& text) {
        std::string c(4 * ((text.size() + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(c.data()),
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        if (c.empty()) c = "AA==";
        char nonce[25];
        std::snprintf(nonce, sizeof nonce, "%024zx", std::hash<std::string>{}(text));
        return R"({"v":1,"n":")" + std::string(nonce) + R"(","c":")" + c + R"("})";
    }

    static PostResult post(RedisStore& s, const std::string& ch, const std::string& text) {
        std::promise<PostResult> p;
        auto f = p.get_future();
        s.append(ch, sealed(text), [&p](PostResult r) { p.set_value(std::move(r)); });
        return f.get();
    }
    PostResult post(const std::string& ch, const std::string& env) {
        return post(*store_, ch, env);
    }

    static ReadResult read(RedisStore& s, const std::string& ch, std::int64_t after,
                           std::size_t max = 10000, std::size_t bytes = 1 << 30) {
        std::promise<ReadResult> p;
        auto f = p.get_future();
        s.read(ch, after, max, bytes, [&p](ReadResult r) { p.set_value(std::move(r)); });
        return f.get();
    }
    ReadResult read(const std::string& ch, std::int64_t after) { return read(*store_, ch, after); }

    std::string presence(const std::string& ch, const std::string& member, std::int64_t ms) {
        std::promise<std::optional<std::string>> p;
        auto f = p.get_future();
        store_->presence(ch, member, ms, [&p](std::optional<std::string> a) { p.set_value(a); });
        return f.get().value_or("unavailable");
    }

    template <typename Pred>
    static bool eventually(Pred pred) {
        for (int i = 0; i < 300 && !pred(); ++i) std::this_thread::sleep_for(10ms);
        return pred();
    }

    Server server_;
    std::atomic<std::int64_t> clock_{1'000'000};
    std::unique_ptr<RedisStore> store_;
};

TEST_F(RedisStoreTest, NumbersChannelsFromOneAndReadsPagesAfterANumber) {
    open();
    EXPECT_EQ(post(kA, R"({"x":1})").record.q, 1);
    clock_ = 1'000'500;
    auto second = post(kA, R"({"x":2,"s":"a b  c"})");
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.record.json,
              R"({"q":2,"ts":1000500,"e":)" + sealed(R"({"x":2,"s":"a b  c"})") + "}");
    EXPECT_EQ(post(kB, "{}").record.q, 1);
    for (int i = 3; i <= 10; ++i) post(kA, R"({"pad":"0123456789"})");

    auto all = read(kA, 0);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.last, 10);
    ASSERT_EQ(all.records.size(), 10u);
    EXPECT_EQ(all.records[1].json, second.record.json);
    auto byCount = read(*store_, kA, 2, 4);
    ASSERT_EQ(byCount.records.size(), 4u);
    EXPECT_EQ(byCount.records[0].q, 3);
    EXPECT_TRUE(byCount.more);
    auto byBytes = read(*store_, kA, 2, 100, 1);
    ASSERT_EQ(byBytes.records.size(), 1u);
    EXPECT_TRUE(byBytes.more);
    auto end = read(kA, 10);
    EXPECT_TRUE(end.ok);
    EXPECT_TRUE(end.records.empty());
    EXPECT_EQ(end.last, 10);
    auto none = read("cccccccccccccccccccccccccccccccc", 0);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.last, 0);
    // A number past every id Redis can hold names no record, and is no error.
    auto far = read(kA, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(far.ok);
    EXPECT_TRUE(far.records.empty());
}

// Pages walked to the end by count, by bytes, or both, on records of differing sizes: they join
// without a gap or a repeat, and each stops at the first record that reaches its bytes.
TEST_F(RedisStoreTest, PagesKeepToTheirBytesAndJoinUp) {
    open();
    const int total = 100;
    for (int i = 1; i <= total; ++i) {
        ASSERT_TRUE(post(kA, "{\"pad\":\"" + std::string(20 + (i * 37) % 300, 'x') + "\"}").ok);
    }
    struct Case {
        std::size_t max, bytes;
    };
    for (const Case c : {Case{40, 1 << 30}, Case{1000, 1500}, Case{7, 900}, Case{1000, 1}}) {
        SCOPED_TRACE(testing::Message() << "max " << c.max << ", bytes " << c.bytes);
        std::int64_t after = 0;
        for (int pages = 0;; ++pages) {
            ASSERT_LT(pages, total + 1);
            auto page = read(*store_, kA, after, c.max, c.bytes);
            ASSERT_TRUE(page.ok);
            EXPECT_EQ(page.last, total);
            ASSERT_LE(page.records.size(), c.max);
            std::size_t bytes = 0;
            for (const auto& r : page.records) {
                EXPECT_LT(bytes, c.bytes) << "a record after the page was full";
                EXPECT_EQ(r.q, ++after);
                bytes += r.json.size();
            }
            if (!page.more) break;
            EXPECT_TRUE(bytes >= c.bytes || page.records.size() == c.max) << "cut short early";
        }
        EXPECT_EQ(after, total);
    }
}

TEST_F(RedisStoreTest, InstancesWithClocksApartNeverStampARecordEarlierThanTheOneBefore) {
    std::atomic<std::int64_t> behind{400'000};
    auto a = make(0, 5000, 24h), b = make(0, 5000, 24h, &behind);
    a->start();
    b->start();
    EXPECT_EQ(post(*a, kA, "{}").record.ts, 1'000'000);
    auto late = post(*b, kA, "{}");
    EXPECT_EQ(late.record.q, 2);
    EXPECT_EQ(late.record.ts, 1'000'000);
}

TEST_F(RedisStoreTest, EveryInstanceHearsEveryRecordInOrderWithItsEnvelopeIntact) {
    auto a = make(), b = make();
    std::mutex mu;
    std::vector<std::pair<std::int64_t, std::string>> heard;
    std::promise<void> subscribed;
    bool once = false;
    b->follow(
        [&](const std::string& ch, std::int64_t q, const std::string& json) {
            std::lock_guard lk(mu);
            if (ch == kA) heard.emplace_back(q, json);
        },
        [&] {
            if (!std::exchange(once, true)) subscribed.set_value();
        });
    b->start();
    a->start();
    ASSERT_EQ(subscribed.get_future().wait_for(5s), std::future_status::ready);
    std::vector<std::string> sent;
    for (int i = 0; i < 20; ++i) {
        auto r = post(*a, kA, R"({"n":)" + std::to_string(i) + R"(,"t":"é x\"y z"})");
        ASSERT_TRUE(r.ok);
        sent.push_back(r.record.json);
    }
    post(*a, kB, "{}");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(mu);
        return heard.size() >= 20;
    }));
    std::lock_guard lk(mu);
    ASSERT_EQ(heard.size(), 20u);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].first, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(heard[i].second, sent[i]);
    }
}

TEST_F(RedisStoreTest, DatabasesOfOneServerStayApartInRecordsAndInFanOut) {
    auto zero = make(0), one = make(1);
    std::atomic<int> heard_on_one{0};
    one->follow([&](const std::string&, std::int64_t, const std::string&) { ++heard_on_one; },
                [] {});
    zero->start();
    one->start();
    ASSERT_TRUE(eventually([&] { return one->healthy() && zero->healthy(); }));
    EXPECT_EQ(post(*zero, kA, "{}").record.q, 1);
    EXPECT_EQ(post(*zero, kA, "{}").record.q, 2);
    EXPECT_EQ(post(*one, kA, "{}").record.q, 1);
    EXPECT_EQ(read(*one, kA, 0).last, 1);
    ASSERT_TRUE(eventually([&] { return heard_on_one == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heard_on_one, 1) << "records of database 0 reached an instance on database 1";
}

TEST_F(RedisStoreTest, KeepsTheNewestRecordsOfAChannel) {
    open(3);
    for (int i = 1; i <= 5; ++i) post(kA, "{\"i\":" + std::to_string(i) + "}");
    auto r = read(kA, 0);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records.front().q, 3);
    EXPECT_EQ(r.last, 5);
}

TEST_F(RedisStoreTest, OldRecordsGoAndQuietChannelsAreForgottenAcrossManyChannels) {
    open(5000, 1000ms);
    // More quiet channels than one round of the sweep takes.
    std::vector<std::string> quiet;
    for (int i = 0; i < 250; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "%032x", i + 1);
        quiet.push_back(name);
        ASSERT_TRUE(post(name, "{}").ok);
    }
    post(kB, R"({"old":1})");
    clock_ = 1'000'900;
    post(kB, R"({"new":2})");
    clock_ = 1'001'500;  // the quiet channels and kB's first record are past the age
    ASSERT_TRUE(eventually([&] { return read(quiet.back(), 0).last == 0; }));
    for (const auto& ch : quiet) ASSERT_EQ(read(ch, 0).last, 0) << ch;
    auto b = read(kB, 0);
    EXPECT_EQ(b.last, 2);
    ASSERT_EQ(b.records.size(), 1u);
    EXPECT_EQ(b.records[0].q, 2);
    // A forgotten channel counts from 1 again; kB goes on.
    EXPECT_EQ(post(quiet[0], "{}").record.q, 1);
    EXPECT_EQ(post(kB, "{}").record.q, 3);
    // Once kB's last record is old too, it is forgotten whole.
    clock_ = 1'003'000;
    ASSERT_TRUE(eventually([&] { return read(kB, 0).last == 0; }));
}

TEST_F(RedisStoreTest, PostsGoOnWhenTheServerHasLostItsScripts) {
    open();
    ASSERT_EQ(post(kA, "{}").record.q, 1);
    ASSERT_TRUE(server_.command({"SCRIPT", "FLUSH"}));
    // A group of posts at once, all of which meet the missing script.
    std::vector<std::future<PostResult>> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back(std::async(std::launch::async, [&] { return post(kA, "{}"); }));
    }
    std::vector<std::int64_t> qs;
    for (auto& f : many) {
        auto r = f.get();
        EXPECT_TRUE(r.ok);
        qs.push_back(r.record.q);
    }
    std::sort(qs.begin(), qs.end());
    for (std::size_t i = 0; i < qs.size(); ++i) EXPECT_EQ(qs[i], static_cast<std::int64_t>(i + 2));
    ASSERT_TRUE(server_.command({"SCRIPT", "FLUSH"}));
    EXPECT_EQ(read(kA, 0).records.size(), 21u);
}

TEST_F(RedisStoreTest, PresenceKeepsTheLatestTimeBoundsAChannelAndForgetsOldEntries) {
    open(5000, 10'000ms);
    EXPECT_EQ(presence(kA, "", 1'000'000), R"({"online":{}})");
    presence(kA, "a1", 1'000'000);
    presence(kA, "a1", 999'000);  // an instance whose clock is behind does not move it back
    presence(kA, "b2", 1'000'100);
    presence(kA, "c3", 1'000'200);
    EXPECT_NE(presence(kA, "", 0).find(R"("a1":1000000)"), std::string::npos);
    // The channel holds 3: a fourth member takes the place of the longest unseen.
    auto full = presence(kA, "d4", 1'000'300);
    EXPECT_EQ(full.find("a1"), std::string::npos) << full;
    for (const char* m : {"b2", "c3", "d4"}) EXPECT_NE(full.find(m), std::string::npos) << full;
    EXPECT_EQ(presence(kB, "", 0), R"({"online":{}})");
    clock_ = 1'010'250;  // b2 and c3 are past the age
    EXPECT_EQ(presence(kA, "", 0), R"({"online":{"d4":1000300}})");
}

TEST_F(RedisStoreTest, AServerThatDoesNotAnswerFailsRequestsWithoutStoppingTheRelay) {
    RedisOptions o;
    o.address = {"127.0.0.1", static_cast<std::uint16_t>(free_port()), 0};
    o.retry_every = 50ms;
    RedisStore nowhere(o, [](std::function<void()> f) { f(); });
    std::string err;
    EXPECT_TRUE(nowhere.check(err)) << "an unreachable server is no reason not to start";
    nowhere.start();
    EXPECT_FALSE(nowhere.healthy());
    EXPECT_FALSE(post(nowhere, kA, "{}").ok);
    EXPECT_FALSE(read(nowhere, kA, 0).ok);
    nowhere.stop();
}

struct CheckCase {
    const char* name;
    std::vector<std::string> server;  // settings of the server
    bool weak_ok;
    int db;
    std::string password;
    bool starts;
    const char* says;  // part of the sentence when it does not
};

class RedisCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RedisCheck, RefusesAServerItCannotTrustWithASentence) {
    const auto& c = GetParam();
    Server server(c.server);
    RedisOptions o;
    o.address = server.address(c.db);
    o.weak_durability = c.weak_ok;
    o.password = c.password;
    RedisStore store(o, [](std::function<void()> f) { f(); });
    std::string err;
    EXPECT_EQ(store.check(err), c.starts) << err;
    if (!c.starts) EXPECT_NE(err.find(c.says), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RedisCheck,
    ::testing::Values(
        CheckCase{"durable", {}, false, 0, "", true, ""},
        CheckCase{"everysec",
                  {"--appendfsync", "everysec"},
                  false,
                  0,
                  "",
                  false,
                  "appendonly yes and appendfsync everysec"},
        CheckCase{"no_log", {"--appendonly", "no"}, false, 0, "", false, "appendonly no"},
        CheckCase{"weak_accepted", {"--appendfsync", "no"}, true, 0, "", true, ""},
        CheckCase{"evicts_records", {"--maxmemory-policy", "allkeys-lru"}, false, 0, "", false,
                  "maxmemory-policy allkeys-lru"},
        CheckCase{"evicts_expiring_only", {"--maxmemory-policy", "volatile-lru"}, false, 0, "",
                  true, ""},
        CheckCase{"config_hidden",
                  {"--rename-command", "CONFIG", ""},
                  false,
                  0,
                  "",
                  false,
                  "Cannot tell how Redis"},
        CheckCase{"no_such_db", {"--databases", "4"}, false, 9, "", false, "has no database 9"},
        CheckCase{"needs_password",
                  {"--requirepass", "s3cret"},
                  false,
                  0,
                  "",
                  false,
                  "Cannot tell how Redis"},
        CheckCase{"wrong_password",
                  {"--requirepass", "s3cret"},
                  false,
                  0,
                  "nope",
                  false,
                  "refused the password"},
        CheckCase{"right_password", {"--requirepass", "s3cret"}, false, 0, "s3cret", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port, db;
};

TEST(RedisUrl, ReadsHostPortAndDatabase) {
    const UrlCase cases[] = {
        {"redis://127.0.0.1:6380/2", true, "127.0.0.1", 6380, 2},
        {"redis://cache.internal", true, "cache.internal", 6379, 0},
        {"redis://cache.internal/", true, "cache.internal", 6379, 0},
        {"redis://[::1]:7000/1", true, "::1", 7000, 1},
        {"redis://[::1]", true, "::1", 6379, 0},
        {"redis://:secret@host:6379/0", false},
        {"redis://user:secret@host/0", false},
        {"redis://host:0/0", false},
        {"redis://host:70000/0", false},
        {"redis://host:/0", false},
        {"redis://host:6379/x", false},
        {"redis://host:6379/-1", false},
        {"redis://", false},
        {"redis://ho st/0", false},
        {"redis://[::1/0", false},
        {"redis://[zz]/0", false},
        {"rediss://host/0", false},
        {"http://host/0", false},
    };
    for (const auto& c : cases) {
        std::string why;
        auto a = parse_redis_url(c.url, why);
        ASSERT_EQ(a.has_value(), c.ok) << c.url << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(a->host, c.host) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
        EXPECT_EQ(a->db, c.db) << c.url;
    }
    std::string why;
    parse_redis_url("redis://:pw@h/0", why);
    EXPECT_NE(why.find("--redis-password-file"), std::string::npos) << why;
    EXPECT_EQ(parse_redis_url("redis://[::1]:7000/1", why)->text(), "[::1]:7000/1");
}

TEST(RedisUrl, TheStoreFlagsGoTogether) {
    auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv{const_cast<char*>("lumora-relay")};
        for (auto& a : args) argv.push_back(a.data());
        return parse_args(static_cast<int>(argv.size()), argv.data());
    };
    auto redis = parse({"--store", "redis://127.0.0.1:6380/1", "--redis-weak-durability"});
    ASSERT_TRUE(redis.config) << redis.message;
    EXPECT_EQ(redis.config->store, "redis://127.0.0.1:6380/1");
    EXPECT_TRUE(redis.config->redis_weak_durability);
    auto sqlite = parse({"--store=sqlite"});
    ASSERT_TRUE(sqlite.config);
    EXPECT_TRUE(sqlite.config->store.empty());
    EXPECT_FALSE(parse({"--store", "postgres://x"}).config);
    EXPECT_FALSE(parse({"--redis-weak-durability"}).config);
    EXPECT_FALSE(parse({"--redis-password-file", "/x"}).config);
}

}  // namespace
}  // namespace relay
