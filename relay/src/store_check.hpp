// Checks of the data folder made before SQLite opens it. SQLite takes a damaged database or log
// for a shorter one without a word: it replays a log only up to its first broken frame, and it
// starts an empty database in a file of zero length. Either way readers would see `last` fall
// below what they hold. These checks read the files as they are, change nothing, and tell a
// damaged store from a new one, so the store can refuse the first instead of starting over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

// What the log file (relay.db-wal) holds.
struct LogScan {
    bool header_ok = false;  // a log header with a good checksum
    std::uint8_t salt[8] = {};
    std::uint32_t page_size = 0;
    std::uint32_t replayed = 0;  // frames SQLite will replay: up to the last good commit
    // Committed frames of this log that follow a broken one. Only the last transaction, never
    // acknowledged, can be cut short by a crash, so more than that means stored records are lost.
    bool lost_commits = false;
    std::uint64_t trailing = 0;  // bytes after the header, whatever they hold
};

// What the shared-memory index (relay.db-shm) says the log held when the store last ran.
struct IndexScan {
    bool ok = false;  // two equal header copies with a good checksum
    std::uint8_t salt[8] = {};
    std::uint32_t max_frame = 0;   // frames in the log
    std::uint32_t backfilled = 0;  // of them, already copied into the database
};

// Reads n bytes at offset into out; returns how many it read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t n)>;

LogScan scan_log(const ReadAt& read, std::uint64_t size);
LogScan scan_log(std::string_view bytes);
IndexScan scan_index(std::string_view bytes);

// Why the log and index show lost records, or empty when they do not.
std::string judge_log(bool log_exists, const LogScan& log, const IndexScan& index);

// Pages the log would replay whose last version differs from the database file's page: what the
// log holds that is not yet in the database. Read from the files alone, without the index.
std::uint32_t pages_not_in_database(const ReadAt& log, const LogScan& scan, const ReadAt& db,
                                    std::uint64_t db_size);

struct FolderCheck {
    bool fresh = false;  // nothing was ever stored here
    std::string damage;  // what is wrong, empty when the folder may be opened
    bool in_log = false;  // the damage is the log's: --accept-log starts from what it holds
};

// The marker that tells a folder that held a store from one that never did.
std::string marker_path(const std::string& dir);

// Looks at relay.db, its log, its index and the marker in dir. A database that passes is then
// given SQLite's own quick check by the store.
// accept_log: take the log as it is, the way SQLite replays it.
FolderCheck check_folder(const std::string& dir, bool accept_log = false);

// Writes the marker (and syncs it and the folder) if it is not there yet.
bool write_marker(const std::string& dir, std::string& err);

}  // namespace relay
