#include "store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

namespace relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() / ("relay-store-" + std::to_string(std::random_device{}()) +
                                         "-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        store_.reset();
        fs::remove_all(dir_);
    }

    void open(std::size_t keep = 5000, std::chrono::milliseconds age = 24h, std::string dir = {},
              bool checkpoints = true) {
        store_.reset();
        StoreOptions o;
        o.dir = dir.empty() ? (dir_ / "data").string() : dir;
        o.background_checkpoints = checkpoints;
        o.keep_records = keep;
        o.keep_age = age;
        o.sweep_every = 20ms;
        o.now = [this] { return clock_.load(); };
        // Completions run on the store's own thread here; the futures carry them back.
        store_ = std::make_unique<Store>(o, [](std::function<void()> f) { f(); });
        store_->start();
    }

    PostResult post(const std::string& ch, const std::string& env) {
        std::promise<PostResult> p;
        auto f = p.get_future();
        store_->append(ch, env, [&p](PostResult r) { p.set_value(std::move(r)); });
        return f.get();
    }

    ReadResult read(const std::string& ch, std::int64_t after, std::size_t max = 10000,
                    std::size_t bytes = 1 << 30) {
        std::promise<ReadResult> p;
        auto f = p.get_future();
        store_->read(ch, after, max, bytes, [&p](ReadResult r) { p.set_value(std::move(r)); });
        return f.get();
    }

    fs::path dir_;
    std::atomic<std::int64_t> clock_{1'000'000};
    std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, NumbersEachChannelFromOneWithTheRelayTime) {
    open();
    EXPECT_EQ(post(kA, R"({"x":1})").record.q, 1);
    clock_ = 1'000'500;
    auto second = post(kA, R"({"x":2})");
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.record.q, 2);
    EXPECT_EQ(second.record.ts, 1'000'500);
    EXPECT_EQ(second.record.json, R"({"q":2,"ts":1000500,"e":{"x":2}})");
    EXPECT_EQ(post(kB, R"({"y":1})").record.q, 1);

    auto all = read(kA, 0);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.last, 2);
    ASSERT_EQ(all.records.size(), 2u);
    EXPECT_EQ(all.records[0].json, R"({"q":1,"ts":1000000,"e":{"x":1}})");
    auto after = read(kA, 1);
    ASSERT_EQ(after.records.size(), 1u);
    EXPECT_EQ(after.records[0].q, 2);
    EXPECT_FALSE(after.more);
    auto none = read("cccccccccccccccccccccccccccccccc", 0);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.last, 0);
    EXPECT_TRUE(none.records.empty());
}

TEST_F(StoreTest, TimeNeverGoesBackOnAChannel) {
    open();
    post(kA, "{}");
    clock_ = 500;  // the clock stepped back
    EXPECT_EQ(post(kA, "{}").record.ts, 1'000'000);
}

TEST_F(StoreTest, ConcurrentPostsGetEveryNumberOnce) {
    open();
    constexpr int kThreads = 8, kEach = 50;
    std::vector<std::future<std::vector<std::int64_t>>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [this] {
            std::vector<std::int64_t> qs;
            for (int i = 0; i < kEach; ++i) qs.push_back(post(kA, "{}").record.q);
            return qs;
        }));
    }
    std::vector<bool> seen(kThreads * kEach + 1, false);
    for (auto& w : workers) {
        for (auto q : w.get()) {
            ASSERT_GE(q, 1);
            ASSERT_LE(q, kThreads * kEach);
            EXPECT_FALSE(seen[q]) << q;
            seen[q] = true;
        }
    }
    EXPECT_GT(store_->stats().max_batch, 1u) << "posts arriving together share one commit";
}

TEST_F(StoreTest, PagesAreCutByCountAndBytes) {
    open();
    for (int i = 0; i < 10; ++i) post(kA, R"({"pad":"0123456789"})");
    auto byCount = read(kA, 0, 4);
    EXPECT_EQ(byCount.records.size(), 4u);
    EXPECT_TRUE(byCount.more);
    auto byBytes = read(kA, 2, 100, 1);
    ASSERT_EQ(byBytes.records.size(), 1u);
    EXPECT_EQ(byBytes.records[0].q, 3);
    EXPECT_TRUE(byBytes.more);
    auto rest = read(kA, 6, 4);
    EXPECT_EQ(rest.records.size(), 4u);
    EXPECT_EQ(rest.last, 10);
}

TEST_F(StoreTest, KeepsTheNewestRecordsOfAChannel) {
    open(3);
    for (int i = 1; i <= 5; ++i) post(kA, "{\"i\":" + std::to_string(i) + "}");
    post(kB, "{}");
    auto r = read(kA, 0);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records.front().q, 3);
    EXPECT_EQ(r.last, 5);
    EXPECT_EQ(read(kB, 0).records.size(), 1u);
}

TEST_F(StoreTest, OldRecordsGoAndAQuietChannelIsForgotten) {
    open(5000, 1000ms);
    post(kA, "{}");
    post(kB, "{}");
    clock_ = 1'000'900;
    post(kB, "{}");
    clock_ = 1'001'500;  // kA is quiet for 1.5 s, kB's first record is too old
    auto wait_for = [&](auto pred) {
        for (int i = 0; i < 200 && !pred(); ++i) std::this_thread::sleep_for(10ms);
        return pred();
    };
    ASSERT_TRUE(wait_for([&] { return read(kA, 0).last == 0; }));
    auto b = read(kB, 0);
    EXPECT_EQ(b.last, 2);
    ASSERT_EQ(b.records.size(), 1u);
    EXPECT_EQ(b.records[0].q, 2);
    // The forgotten channel counts from 1 again.
    EXPECT_EQ(post(kA, "{}").record.q, 1);
}

TEST_F(StoreTest, RecordsSurviveReopening) {
    open();
    post(kA, R"({"keep":true})");
    post(kA, R"({"keep":2})");
    open();
    auto r = read(kA, 0);
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[1].json, R"({"q":2,"ts":1000000,"e":{"keep":2}})");
    EXPECT_EQ(post(kA, "{}").record.q, 3);
}

// Under a long run of posts the log is copied back into the database as it goes, so it stays
// small and the database file itself holds the records.
TEST_F(StoreTest, TheLogStaysSmallAndTheDatabaseHoldsTheRecords) {
    open(5000);
    constexpr int kPosts = 20000, kWindow = 50, kChannels = 20;
    const std::string env =
        R"({"v":1,"n":"00112233445566778899aabb","c":")" + std::string(1000, 'A') + R"("})";
    const fs::path wal = dir_ / "data" / "relay.db-wal";
    std::uintmax_t largest = 0;
    for (int sent = 0; sent < kPosts; sent += kWindow) {
        std::vector<std::promise<bool>> done(kWindow);
        for (int i = 0; i < kWindow; ++i) {
            std::string ch(32, "0123456789abcdef"[(sent + i) % kChannels]);
            store_->append(ch, env, [&done, i](PostResult r) { done[i].set_value(r.ok); });
        }
        for (auto& d : done) ASSERT_TRUE(d.get_future().get());
        std::error_code ec;
        largest = std::max(largest, fs::file_size(wal, ec));
    }
    EXPECT_LT(largest, 8u << 20) << "largest log seen, bytes";

    // The database file alone, without its log, already holds most of what was posted. The
    // store's checkpoint may be writing pages into it while it is copied, which tears the copy;
    // a torn copy is taken again once the checkpoint is through.
    const fs::path copy = dir_ / "copy.db";
    std::int64_t held = -1;
    for (int attempt = 0; attempt < 20 && held < 0; ++attempt) {
        if (attempt) std::this_thread::sleep_for(100ms);
        fs::remove(copy);
        fs::copy_file(dir_ / "data" / "relay.db", copy);
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM records", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                held = sqlite3_column_int64(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(raw);
    }
    ASSERT_GE(held, 0) << "the database file could not be read whole";
    EXPECT_GT(held, kPosts * 3 / 4);
}

TEST_F(StoreTest, AnUnusableFolderFailsEveryRequestWithoutCrashing) {
    std::ofstream(dir_ / "file") << "not a folder";
    open(5000, 24h, (dir_ / "file").string());
    EXPECT_FALSE(store_->healthy());
    EXPECT_FALSE(post(kA, "{}").ok);
    EXPECT_FALSE(read(kA, 0).ok);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void spill(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every file of a folder, by name, so a test can tell that nothing in it changed.
std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out[e.path().filename().string()] = slurp(e.path());
    }
    return out;
}

// What a kill -9 leaves: the database, its log and its index as they are while the store runs,
// with records still in the log. Each case damages that state in one way.
TEST_F(StoreTest, DamageFoundAtStartIsRefusedAndLeftAsItWas) {
    const fs::path live = dir_ / "data";
    open(5000, 24h, live.string(), false);
    for (int i = 1; i <= 12; ++i) ASSERT_TRUE(post(kA, "{\"i\":" + std::to_string(i) + "}").ok);
    ASSERT_TRUE(post(kB, "{}").ok);
    const auto crashed = files_of(live);
    ASSERT_TRUE(crashed.count("relay.db-wal") && crashed.count("relay.db-shm"));
    ASSERT_GT(crashed.at("relay.db-wal").size(), 32u + 5 * 4120);
    store_.reset();

    const std::size_t frame = 24 + 4096;
    struct Case {
        const char* name;
        std::function<void(std::map<std::string, std::string>&)> damage;
        bool refused;
    };
    const Case cases[] = {
        {"nothing", [](auto&) {}, false},
        {"log deleted", [](auto& f) { f.erase("relay.db-wal"); }, true},
        {"log halved", [](auto& f) { f["relay.db-wal"].resize(f["relay.db-wal"].size() / 2); },
         true},
        {"log cut at a frame boundary", [&](auto& f) { f["relay.db-wal"].resize(32 + 3 * frame); },
         true},
        {"a bit flipped in an early frame",
         [&](auto& f) { f["relay.db-wal"][32 + frame + 500] ^= 4; }, true},
        {"the same with the index gone",
         [&](auto& f) {
             f["relay.db-wal"][32 + frame + 500] ^= 4;
             f.erase("relay.db-shm");
         },
         true},
        {"a bit flipped in the log header", [](auto& f) { f["relay.db-wal"][17] ^= 1; }, true},
        // A crash leaves the index; without it a cut log looks like a shorter one, so a log
        // holding what the database lacks is refused whether cut or not.
        {"the index gone", [](auto& f) { f.erase("relay.db-shm"); }, true},
        {"the index gone and the log cut at a frame boundary",
         [&](auto& f) {
             f.erase("relay.db-shm");
             f["relay.db-wal"].resize(32 + 3 * frame);
         },
         true},
        {"the index gone from a log already copied into the database",
         [&](auto& f) {
             const fs::path copy = dir_ / "copied";
             fs::remove_all(copy);
             fs::create_directories(copy);
             for (const auto& [name, text] : f) spill(copy / name, text);
             sqlite3* db = nullptr;
             sqlite3_open((copy / "relay.db").string().c_str(), &db);
             sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
             // A connection finds the log only once it has read the database.
             sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
             int log = -1, done = -1;
             sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
             sqlite3_close(db);
             ASSERT_GT(log, 0);
             ASSERT_EQ(done, log);
             f = files_of(copy);
             ASSERT_TRUE(f.count("relay.db-wal"));
             f.erase("relay.db-shm");
         },
         false},
        {"database emptied", [](auto& f) { f["relay.db"].clear(); }, true},
        {"database emptied and log deleted",
         [](auto& f) {
             f["relay.db"].clear();
             f.erase("relay.db-wal");
             f.erase("relay.db-shm");
         },
         true},
        {"database deleted", [](auto& f) { f.erase("relay.db"); }, true},
        {"database deleted with its marker", [](auto& f) { f.clear(); }, false},
        // What a crash in the middle of writing a group leaves: a frame of it torn, never
        // acknowledged. The records before it are all there.
        {"a torn frame after the last commit",
         [&](auto& f) {
             std::string& log = f["relay.db-wal"];
             std::string torn = log.substr(log.size() - frame);
             torn[frame - 100] ^= 8;
             log += torn;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = dir_ / "case";
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto files = crashed;
        c.damage(files);
        for (const auto& [name, text] : files) spill(dir / name, text);
        open(5000, 24h, dir.string(), false);
        if (c.refused) {
            EXPECT_FALSE(store_->healthy());
            EXPECT_FALSE(post(kA, "{}").ok);
            EXPECT_FALSE(read(kA, 0).ok);
            store_.reset();
            EXPECT_EQ(files_of(dir), files) << "the files were changed";
        } else if (!files.empty()) {
            auto r = read(kA, 0);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.last, 12);
            EXPECT_EQ(post(kA, "{}").record.q, 13);
        } else {
            EXPECT_TRUE(store_->healthy());
            EXPECT_EQ(post(kA, "{}").record.q, 1) << "a folder without a store starts one";
        }
        store_.reset();
    }
}

TEST_F(StoreTest, OverwrittenPagesAreFoundAtStartAndWhileRunning) {
    const fs::path db = dir_ / "data" / "relay.db";
    open();
    for (int i = 0; i < 300; ++i)
        post(std::string(32, "0123456789abcdef"[i % 16]),
             R"({"pad":")" + std::string(400, 'p') + "\"}");
    store_.reset();  // a clean stop: everything is in the database file
    std::string bytes = slurp(db);
    ASSERT_GT(bytes.size(), 8 * 4096u);
    // Pages from the second on: the tables' own pages.
    for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);

    // Found at start, by the quick check.
    spill(db, bytes);
    open();
    EXPECT_FALSE(store_->healthy());
    EXPECT_FALSE(post(kA, "{}").ok);
    store_.reset();
    EXPECT_EQ(slurp(db), bytes);

    // Found while running: the first read that meets a damaged page stops the whole store.
    fs::remove_all(dir_ / "data");
    open();
    for (int i = 0; i < 300; ++i)
        post(std::string(32, "0123456789abcdef"[i % 16]),
             R"({"pad":")" + std::string(400, 'p') + "\"}");
    store_.reset();
    open();
    ASSERT_TRUE(store_->healthy());
    std::string good = slurp(db);
    for (std::size_t i = 4096; i < good.size(); ++i) good[i] = static_cast<char>(i * 7);
    {
        std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
        f.write(good.data(), static_cast<std::streamsize>(good.size()));
    }
    EXPECT_FALSE(read(kA, 0).ok);
    EXPECT_FALSE(store_->healthy());
    EXPECT_FALSE(post(kB, "{}").ok);
}

TEST_F(StoreTest, ADamagedDatabaseFileIsRefusedAndLeftAsItWas) {
    fs::create_directories(dir_ / "data");
    const std::string junk(8192, 'x');
    std::ofstream(dir_ / "data" / "relay.db") << junk;
    open();
    EXPECT_FALSE(post(kA, "{}").ok);
    std::ifstream in(dir_ / "data" / "relay.db");
    std::string now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(now, junk);
}

}  // namespace
}  // namespace relay
