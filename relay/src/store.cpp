#include "store.hpp"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "json_text.hpp"
#include "sqlite.hpp"
#include "store_check.hpp"

namespace relay {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kSweepChunk = 2000;
// The log is copied back into the database by a thread of its own once it holds this many pages,
// so a commit never waits for that copy and its sync.
constexpr int kCheckpointPages = 500;
// Past this many pages the writer finishes the copy itself (see finish_log), so the log stays a
// few megabytes.
constexpr int kCheckpointForcePages = 1000;
// The log file is cut back to this size when it is reused.
constexpr int kLogSizeLimit = 4 << 20;
// A group of posts is one transaction and lands in the log whole; this bounds what one adds.
constexpr std::size_t kMaxBatchBytes = 2 << 20;
constexpr auto kReopenEvery = std::chrono::seconds(2);

const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS channels(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  last INTEGER NOT NULL,
  last_ts INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS channels_last_ts ON channels(last_ts);
CREATE TABLE IF NOT EXISTS records(
  ch INTEGER NOT NULL,
  q INTEGER NOT NULL,
  ts INTEGER NOT NULL,
  e TEXT NOT NULL,
  PRIMARY KEY(ch, q));
CREATE INDEX IF NOT EXISTS records_ts ON records(ts);
)";

std::string db_path(const std::string& dir) { return (fs::path(dir) / "relay.db").string(); }

sql::Db open_db(const std::string& path, int flags, std::string& err) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    sql::Db db(raw);
    if (rc != SQLITE_OK) {
        err = db.error();
        return {};
    }
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_extended_result_codes(db.get(), 0);
    return db;
}

// A connection that has never read the database does not know it is in WAL mode: its
// checkpoint does nothing and reports -1 frames. Reading the schema first opens the log.
sql::Db open_checkpointer(const std::string& dir, std::string& err) {
    sql::Db db = open_db(db_path(dir), SQLITE_OPEN_READWRITE, err);
    if (!db) return {};
    sql::Stmt read(db, "SELECT count(*) FROM sqlite_master");
    sql::Stmt mode(db, "PRAGMA journal_mode");
    if (!read || read.step() != SQLITE_ROW || !mode || mode.step() != SQLITE_ROW ||
        mode.text(0) != "wal") {
        err = "the checkpoint connection cannot read the database: " + db.error();
        return {};
    }
    return db;
}

// Errors after which the connection is dropped and opened again later.
bool fatal(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_FULL:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

std::string sqlite_text(int code) { return sqlite3_errstr(code); }

// Errors that mean the files hold something SQLite cannot read as a database.
bool damage(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

void warn(const std::string& what) { std::cerr << "lumora-relay: store: " << what << std::endl; }

bool make_folder(const std::string& dir, std::string& err) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        err = "the data folder is not a folder";
        return false;
    }
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            err = "cannot create the data folder: " + ec.message();
            return false;
        }
        fs::permissions(dir, fs::perms::owner_all, ec);
    }
    return true;
}

// SQLite's quick check, on a read-only connection that never copies the log back on closing, so
// a store found damaged is left exactly as it was. False with the reason when it does not pass;
// `damaged` tells damage from a database that could not be opened at all.
bool run_quick_check(const std::string& path, std::string& why, bool& damaged) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sql::Db db(raw);
    damaged = false;
    if (rc != SQLITE_OK) {
        why = db.error();
        damaged = damage(rc);
        return false;
    }
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db.get(), 5000);
    sql::Stmt check(db, "PRAGMA quick_check(1)");
    rc = check ? check.step() : sqlite3_errcode(db.get());
    if (rc == SQLITE_ROW && check.text(0) == "ok") return true;
    if (rc == SQLITE_ROW) {
        why = "quick check: " + std::string(check.text(0));
        damaged = true;
    } else {
        why = db.error();
        damaged = damage(rc);
    }
    return false;
}

bool quick_check(const std::string& path, std::string& why, bool& damaged) {
    // Reading a store that was stopped cleanly makes an empty log and index beside it; they go
    // again, so a store found damaged is left with exactly the files it had.
    std::error_code ec;
    const bool had_log = fs::exists(path + "-wal", ec), had_index = fs::exists(path + "-shm", ec);
    bool ok = run_quick_check(path, why, damaged);
    if (!had_log && fs::is_regular_file(path + "-wal", ec) &&
        fs::file_size(path + "-wal", ec) == 0) {
        fs::remove(path + "-wal", ec);
        if (!had_index) fs::remove(path + "-shm", ec);
    }
    return ok;
}

}  // namespace

struct Store::Writer {
    sql::Db db;
    sql::Stmt find, bump, create, insert, trim, drop_old, drop_quiet;

    int code = SQLITE_OK;  // of the failure, after open returned false

    bool open(const std::string& dir, std::string& err) {
        code = SQLITE_CANTOPEN;
        sql::Db d = open_db(db_path(dir), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, err);
        if (!d) return false;
        sql::Stmt mode(d, "PRAGMA journal_mode=WAL");
        if (!mode || mode.step() != SQLITE_ROW || mode.text(0) != "wal") {
            code = sqlite3_errcode(d.get());
            err = "cannot switch to WAL: " + d.error();
            return false;
        }
        mode.done();
        // FULL: a commit is on disk when it returns, so an answered post survives a power cut.
        if (!d.exec("PRAGMA synchronous=FULL") || !d.exec("PRAGMA cache_size=-16000") ||
            !d.exec("PRAGMA wal_autocheckpoint=0") ||
            !d.exec(("PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimit)).c_str()) ||
            !d.exec(kSchema)) {
            code = sqlite3_errcode(d.get());
            err = d.error();
            return false;
        }
        find = sql::Stmt(d, "SELECT id, last, last_ts FROM channels WHERE name=?1");
        bump = sql::Stmt(d, "UPDATE channels SET last=?1, last_ts=?2 WHERE id=?3");
        create = sql::Stmt(d, "INSERT INTO channels(name, last, last_ts) VALUES(?1, 1, ?2)");
        insert = sql::Stmt(d, "INSERT INTO records(ch, q, ts, e) VALUES(?1, ?2, ?3, ?4)");
        trim = sql::Stmt(d, "DELETE FROM records WHERE ch=?1 AND q<=?2");
        drop_old = sql::Stmt(d,
                             "DELETE FROM records WHERE rowid IN "
                             "(SELECT rowid FROM records WHERE ts<?1 LIMIT 2000)");
        drop_quiet = sql::Stmt(d,
                               "DELETE FROM channels WHERE last_ts<?1 AND NOT EXISTS "
                               "(SELECT 1 FROM records WHERE ch=channels.id)");
        if (!find || !bump || !create || !insert || !trim || !drop_old || !drop_quiet) {
            err = d.error();
            return false;
        }
        db = std::move(d);
        return true;
    }

    void close() {
        find = {}, bump = {}, create = {}, insert = {}, trim = {}, drop_old = {}, drop_quiet = {};
        db.reset();
    }

    // Gives the envelope the channel's next number; inside the open transaction.
    int add(const std::string& channel, const std::string& envelope, bool may_open,
            std::int64_t now, std::size_t keep, PostResult& result) {
        Stored& out = result.record;
        std::int64_t id, q, ts;
        int rc = find.start().bind(1, channel).step();
        if (rc == SQLITE_ROW) {
            id = find.int64(0);
            q = find.int64(1) + 1;
            // Never behind the channel's previous record, even if the clock steps back.
            ts = std::max(now, find.int64(2));
            find.done();
            if ((rc = bump.start().bind(1, q).bind(2, ts).bind(3, id).step()) != SQLITE_DONE)
                return rc;
        } else if (rc == SQLITE_DONE) {
            if (!may_open) {
                result.refused = PostResult::Refused::not_allowed;
                return SQLITE_OK;
            }
            if ((rc = create.start().bind(1, channel).bind(2, now).step()) != SQLITE_DONE)
                return rc;
            id = sqlite3_last_insert_rowid(db.get());
            q = 1;
            ts = now;
        } else {
            find.done();
            return rc;
        }
        rc = insert.start().bind(1, id).bind(2, q).bind(3, ts).bind(4, envelope).step();
        if (rc != SQLITE_DONE) return rc;
        if (q > static_cast<std::int64_t>(keep)) {
            rc = trim.start().bind(1, id).bind(2, q - static_cast<std::int64_t>(keep)).step();
            if (rc != SQLITE_DONE) return rc;
        }
        out.q = q;
        out.ts = ts;
        out.json = record_json(q, ts, envelope);
        return SQLITE_OK;
    }
};

struct Store::Reader {
    sql::Db db;
    sql::Stmt channel, records;
    Steady::time_point retry_at{};

    bool open(const std::string& dir, bool expected) {
        if (db) return true;
        // While the store is down, do not try on every request.
        if (!expected && Steady::now() < retry_at) return false;
        retry_at = Steady::now() + kReopenEvery;
        std::string err;
        sql::Db d = open_db(db_path(dir), SQLITE_OPEN_READWRITE, err);
        if (!d || !d.exec("PRAGMA query_only=1") || !d.exec("PRAGMA cache_size=-8000"))
            return false;
        channel = sql::Stmt(d, "SELECT id, last FROM channels WHERE name=?1");
        records =
            sql::Stmt(d, "SELECT q, ts, e FROM records WHERE ch=?1 AND q>?2 ORDER BY q LIMIT ?3");
        if (!channel || !records) return false;
        db = std::move(d);
        return true;
    }

    void close() {
        channel = {}, records = {};
        db.reset();
    }

    int code = SQLITE_OK;  // of the latest failed read

    bool run(const ReadJob& job, ReadResult& out) {
        code = SQLITE_OK;
        if (!db.exec("BEGIN")) {
            code = sqlite3_errcode(db.get());
            return false;
        }
        int rc = channel.start().bind(1, job.channel).step();
        if (rc == SQLITE_ROW) {
            std::int64_t id = channel.int64(0);
            out.last = channel.int64(1);
            channel.done();
            records.start()
                .bind(1, id)
                .bind(2, job.after)
                .bind(3, static_cast<std::int64_t>(job.max_records));
            std::size_t bytes = 0;
            while ((rc = records.step()) == SQLITE_ROW) {
                Stored s;
                s.q = records.int64(0);
                s.ts = records.int64(1);
                s.json = record_json(s.q, s.ts, records.text(2));
                bytes += s.json.size();
                out.records.push_back(std::move(s));
                if (bytes >= job.max_bytes) break;
            }
            records.done();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                code = rc;
                db.exec("ROLLBACK");
                if (fatal(rc)) close();
                return false;
            }
            out.more = rc == SQLITE_ROW || out.records.size() >= job.max_records;
        } else if (rc == SQLITE_DONE) {
            out.last = 0;
            channel.done();
        } else {
            code = rc;
            channel.done();
            db.exec("ROLLBACK");
            if (fatal(rc)) close();
            return false;
        }
        db.exec("COMMIT");
        return true;
    }
};

Store::Store(StoreOptions options, Deliver deliver)
    : opt_(std::move(options)),
      deliver_(std::move(deliver)),
      presence_(opt_.presence_per_channel, opt_.presence_total) {
    if (!opt_.now) {
        opt_.now = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

Store::~Store() { stop(); }

void Store::start() {
    // Opened here, before any request, so readers find the database from the first one.
    db_ = std::make_unique<Writer>();
    std::string err;
    if (open_writer(err)) {
        healthy_ = true;
    } else if (!damaged_) {
        warn(err);
        first_error_ = err;
    }
    writer_ = std::thread([this] { write_loop(); });
    checkpointer_ = std::thread([this] { checkpoint_loop(); });
    for (int i = 0; i < std::max(1, opt_.readers); ++i) {
        readers_.emplace_back([this] { read_loop(); });
    }
}

void Store::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    jobs_.stop();
    checkpoint_cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (checkpointer_.joinable()) checkpointer_.join();
    for (auto& t : readers_) {
        if (t.joinable()) t.join();
    }
    readers_.clear();
}

void Store::append(std::string channel, std::string envelope, bool may_open,
                   std::function<void(PostResult)> done) {
    jobs_.post({std::move(channel), std::move(envelope), may_open, std::move(done)});
}

void Store::read(std::string channel, std::int64_t after, std::size_t max_records,
                 std::size_t max_bytes, std::function<void(ReadResult)> done) {
    ReadJob job;
    job.channel = std::move(channel);
    job.after = after;
    job.max_records = std::max<std::size_t>(1, max_records);
    job.max_bytes = std::max<std::size_t>(1, max_bytes);
    job.done = std::move(done);
    jobs_.read(std::move(job));
}

bool Store::open_writer(std::string& err) {
    Writer& w = *db_;
    if (!make_folder(opt_.dir, err)) return false;
    // A damaged store is never opened for writing: SQLite would replay a broken log only up to
    // the break and fold the rest away, or start an empty database in an emptied file.
    FolderCheck folder = check_folder(opt_.dir, opt_.accept_log);
    if (!folder.damage.empty()) return mark_damaged(folder.damage, folder.in_log), false;
    bool damaged = false;
    if (!folder.fresh && !quick_check(db_path(opt_.dir), err, damaged)) {
        if (damaged) mark_damaged(err);
        return false;
    }
    if (!w.open(opt_.dir, err)) {
        w.close();
        if (damage(w.code)) mark_damaged(err);
        return false;
    }
    if (!write_marker(opt_.dir, err)) {
        w.close();
        return false;
    }
    sqlite3_wal_hook(w.db.get(), &Store::on_wal, this);
    return true;
}

void Store::mark_damaged(std::string why, bool in_log) {
    for (std::size_t at; (at = why.find('\n')) != std::string::npos;) why.replace(at, 1, "; ");
    {
        std::lock_guard lk(mu_);
        healthy_ = false;
        if (damaged_) return;
        damaged_ = true;
    }
    // One line, once: what is wrong and what to do; the files stay exactly as they are.
    warn("the store in " + opt_.dir + " is damaged (" + why +
         "); it is not served and was left as it is. " +
         (in_log ? std::string("Start the relay once with --accept-log to go on from what the "
                               "log holds (numbers it gave after that are given again), or ")
                 : std::string()) +
         (in_log ? "recover" : "Recover") +
         " its records with sqlite3 (.recover) or move the folder aside to start an empty "
         "store.");
}

void Store::follow(OnRecord on_record, std::function<void()> on_resume) {
    (void)on_resume;  // nothing is missed: every record is this process's own
    on_record_ = std::move(on_record);
}

void Store::presence(std::string channel, std::string member, std::int64_t ms,
                     std::function<void(std::optional<std::string>)> done) {
    constexpr std::int64_t kSweepEveryMs = 10'000;
    if (ms - presence_swept_ >= kSweepEveryMs) {
        presence_.sweep(ms - opt_.keep_age.count());
        presence_swept_ = ms;
    }
    if (!member.empty()) presence_.seen(channel, member, ms);
    done(presence_.answer(channel));
}

StoreStats Store::stats() const {
    std::lock_guard lk(mu_);
    return stats_;
}

bool Store::healthy() const {
    std::lock_guard lk(mu_);
    return healthy_;
}

void Store::write_loop() {
    pthread_setname_np(pthread_self(), "store-writer");
    Writer& w = *db_;
    Steady::time_point reopen_at = Steady::now() + kReopenEvery;
    std::string last_error = first_error_;
    auto ensure_open = [&] {
        if (w.db) return true;
        if (Steady::now() < reopen_at) return false;
        {
            std::lock_guard lk(mu_);
            if (damaged_) return false;  // until the relay is started again
        }
        std::string err;
        bool ok = open_writer(err);
        if (!ok) {
            reopen_at = Steady::now() + kReopenEvery;
            if (err != last_error && !err.empty()) warn(err);
            last_error = err;
        } else if (!last_error.empty()) {
            warn("open again");
            last_error.clear();
        }
        std::lock_guard lk(mu_);
        healthy_ = ok;
        return ok;
    };
    auto next_sweep = Steady::now();
    bool sweeping = false;
    for (;;) {
        std::vector<PostJob> batch;
        if (!jobs_.take_posts(batch, sweeping ? Steady::now() : next_sweep, opt_.max_batch,
                              kMaxBatchBytes))
            break;
        bool open = ensure_open();
        if (!batch.empty()) commit_batch(w, open, std::move(batch));
        if (Steady::now() >= next_sweep) {
            sweeping = true;
            next_sweep = Steady::now() + opt_.sweep_every;
        }
        sweeping = sweeping && w.db && sweep_step(w);
    }
}

// One group of posts in one transaction; each poster is answered once the group is on disk, or
// told it failed.
void Store::commit_batch(Writer& w, bool open, std::vector<PostJob> batch) {
    auto t0 = Steady::now();
    std::vector<PostResult> results(batch.size());
    bool ok = open && w.db.exec("BEGIN IMMEDIATE");
    int rc = SQLITE_OK;
    const std::int64_t now = opt_.now();
    for (std::size_t i = 0; ok && i < batch.size(); ++i) {
        rc = w.add(batch[i].channel, batch[i].envelope, batch[i].may_open, now,
                   opt_.keep_records, results[i]);
        ok = rc == SQLITE_OK;
    }
    if (ok) {
        ok = w.db.exec("COMMIT");
        if (!ok) rc = sqlite3_errcode(w.db.get());
    }
    if (!ok && w.db) {
        const std::string error = w.db.error();
        w.db.exec("ROLLBACK");
        if (damage(rc)) {
            mark_damaged("a write found: " + error);
        } else {
            warn("write failed: " + error);
        }
        if (fatal(rc) || fatal(sqlite3_errcode(w.db.get()))) {
            w.close();
            std::lock_guard lk(mu_);
            healthy_ = false;
        }
    }
    for (auto& r : results) r.ok = ok && r.refused == PostResult::Refused::no;
    {
        std::lock_guard lk(mu_);
        stats_.batches++;
        std::size_t good = 0;
        for (auto& r : results) good += r.ok ? 1 : 0;
        stats_.posts += good;
        stats_.failed += ok ? 0 : batch.size();
        stats_.max_batch = std::max<std::uint64_t>(stats_.max_batch, batch.size());
        stats_.commit_ms +=
            std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    }
    // Streams first: the record is durable, and its poster may already be gone.
    deliver_([this, batch = std::move(batch), results = std::move(results)]() mutable {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Stored& rec = results[i].record;
            if (results[i].ok && on_record_) on_record_(batch[i].channel, rec.q, rec.json);
            batch[i].done(std::move(results[i]));
        }
    });
    if (w.db) finish_log(w.db.get());
}

// Drops one chunk of records past their age; true while more may be left.
bool Store::sweep_step(Writer& w) {
    // One chunk at a time, so posts never wait behind a long clean-up.
    const std::int64_t cutoff = opt_.now() - opt_.keep_age.count();
    bool ok = w.db.exec("BEGIN IMMEDIATE");
    int removed = 0;
    if (ok) {
        ok = w.drop_old.start().bind(1, cutoff).step() == SQLITE_DONE;
        removed = sqlite3_changes(w.db.get());
    }
    if (ok && removed < kSweepChunk) {
        ok = w.drop_quiet.start().bind(1, cutoff).step() == SQLITE_DONE;
    }
    if (ok) ok = w.db.exec("COMMIT");
    if (!ok) {
        warn("sweep failed: " + w.db.error());
        w.db.exec("ROLLBACK");
        return false;
    }
    return removed >= kSweepChunk;
}

int Store::on_wal(void* self, sqlite3*, const char*, int pages) {
    auto* store = static_cast<Store*>(self);
    bool wake;
    {
        std::lock_guard lk(store->mu_);
        store->wal_pages_ = pages;
        wake = pages >= kCheckpointPages;
    }
    if (wake) store->checkpoint_cv_.notify_one();
    return SQLITE_OK;
}

// A background copy runs beside the writer and so never catches up under steady writes; the log
// is only reused from its start once a copy has. Past the force mark the writer itself copies the
// whole log between two groups, which no later group can overtake.
void Store::finish_log(sqlite3* db) {
    {
        std::lock_guard lk(mu_);
        if (wal_pages_ < kCheckpointForcePages) return;
    }
    int log = -1, done = -1;
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, &log, &done);
    std::lock_guard lk(mu_);
    if (rc == SQLITE_OK && log >= 0 && done >= log) wal_pages_ = 0;
}

void Store::checkpoint_loop() {
    pthread_setname_np(pthread_self(), "store-ckpt");
    sql::Db db;
    std::string last_error;
    for (;;) {
        int pages;
        {
            std::unique_lock lk(mu_);
            checkpoint_cv_.wait_for(lk, std::chrono::seconds(1),
                                    [&] { return stopping_ || wal_pages_ >= kCheckpointPages; });
            if (stopping_) return;
            pages = wal_pages_;
            if (pages == 0 || !healthy_ || !opt_.background_checkpoints) continue;
        }
        std::string err;
        if (!db) db = open_checkpointer(opt_.dir, err);
        int rc = SQLITE_CANTOPEN, log = -1, done = -1;
        if (db) {
            // PASSIVE never holds up the writer.
            rc = sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                           &done);
            if (rc == SQLITE_OK && (log < 0 || done < 0)) {
                err = "checkpoint did not run";
                rc = SQLITE_ERROR;
            } else if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
                err = "checkpoint failed: " + db.error();
            }
        }
        {
            std::lock_guard lk(mu_);
            if (rc == SQLITE_OK && done >= log) wal_pages_ = 0;
        }
        if (!err.empty()) {
            if (err != last_error) warn(err);
            db.reset();
        }
        last_error = err;
        // A pause between rounds: under steady writes a round rarely catches up entirely.
        std::unique_lock lk(mu_);
        checkpoint_cv_.wait_for(lk, std::chrono::milliseconds(100), [&] { return stopping_; });
        if (stopping_) return;
    }
}

void Store::read_loop() {
    pthread_setname_np(pthread_self(), "store-reader");
    Reader r;
    for (;;) {
        ReadJob job;
        if (!jobs_.take_read(job)) return;  // stopping
        ReadResult result;
        bool damaged;
        {
            std::lock_guard lk(mu_);
            damaged = damaged_;
        }
        if (damaged) {
            r.close();  // nothing is read from a damaged store
        } else {
            result.ok = r.open(opt_.dir, healthy()) && r.run(job, result);
            if (!result.ok && damage(r.code)) mark_damaged("a read found: " + sqlite_text(r.code));
        }
        if (!result.ok) result.records.clear();
        deliver_([done = std::move(job.done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    }
}

}  // namespace relay
