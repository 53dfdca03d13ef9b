// Small owning wrappers over SQLite handles.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace relay::sql {

// Ties a SQLite connection and its prepared statements to C++ object lifetimes, so each handle has
// one owner and moving leaves the source empty. A statement is compiled against a connection, then
// cycles through start, bind, step, column reads and done. Failures surface as a false object or a
// result code, not as exceptions.
class Db {
public:
    Db() = default;
    explicit Db(sqlite3* db) : db_(db) {}
    Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Db& operator=(Db&& o) noexcept {
        if (this != &o) {
            reset();
            db_ = std::exchange(o.db_, nullptr);
        }
        return *this;
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db() { reset(); }

    void reset() {
        // With statements still unfinalized, close_v2 defers the real close until the last one
        // goes, so a Db may be reset before its Stmts.
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    std::string error() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }
    bool exec(const char* text) const {
        return sqlite3_exec(db_, text, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* db_ = nullptr;
};

class Stmt {
public:
    Stmt() = default;
    Stmt(const Db& db, const char* text) {
        if (sqlite3_prepare_v3(db.get(), text, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) !=
            SQLITE_OK) {
            st_ = nullptr;
        }
    }
    Stmt(Stmt&& o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    Stmt& operator=(Stmt&& o) noexcept {
        if (this != &o) {
            if (st_) sqlite3_finalize(st_);
            st_ = std::exchange(o.st_, nullptr);
        }
        return *this;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() {
        if (st_) sqlite3_finalize(st_);
    }
    explicit operator bool() const { return st_ != nullptr; }

    // Resets and clears bindings, so a statement is ready for its next use.
    Stmt& start() {
        // Reset comes first because SQLite refuses to bind on a statement that is mid-run.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        return *this;
    }
    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Stmt& bind(int i, std::string_view v) {
        // SQLITE_STATIC makes no copy: the viewed bytes must stay alive and unchanged through
        // every step that uses them.
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(st_); }
    // Columns count from 0, while bind parameters count from 1.
    std::int64_t int64(int col) const { return sqlite3_column_int64(st_, col); }
    std::string_view text(int col) const {
        // The view dies at the next step, reset or finalize, so copy what must outlast the row;
        // SQL NULL reads as empty.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return p ? std::string_view(p, sqlite3_column_bytes(st_, col)) : std::string_view{};
    }
    // Ends the statement's read, which would otherwise keep its transaction open; bindings stay
    // until start().
    void done() { sqlite3_reset(st_); }

private:
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace relay::sql
