/*
 * Reads relay.db, its log and its index as plain files and decides whether the folder is new, fit
 * to open or damaged. check_folder drives the work: it measures the files, lets scan_log follow
 * the log's checksum chain, and has judge_log hold the result against what scan_index found. With
 * no index to compare with, pages_not_in_database compares the log with the database page by page
 * instead. write_marker leaves the file that later lets check_folder tell a lost database from a
 * folder never used.
 */
#include "store_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace relay {

namespace fs = std::filesystem;

namespace {

// The log and index layouts are SQLite's documented WAL file format.
constexpr std::size_t kLogHeader = 32;
// A frame header holds the page number at 0, the commit field at 4, the salts at 8 and the
// checksum at 16.
constexpr std::size_t kFrameHeader = 24;
constexpr std::uint32_t kLogMagic = 0x377f0682;  // | 1: checksums in big-endian words
constexpr std::uint32_t kLogVersion = 3007000;
constexpr std::size_t kIndexHeader = 48;  // one copy; two follow each other
constexpr std::size_t kIndexBackfill = 2 * kIndexHeader;
// Both header copies (96 bytes) and the 40 bytes of checkpoint data after them, which start with
// the backfill count.
constexpr std::size_t kIndexRead = 136;
constexpr char kMarker[] = "relay.store";
constexpr char kMarkerText[] =
    "lumora-relay store: relay.db in this folder holds the relay's records.\n"
    "While this file is here, a missing or empty relay.db is damage, not a new store.\n";

// The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into the upper
// bits.
std::uint32_t be32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           u[3];
}

std::uint32_t le32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[3]) << 24) | (std::uint32_t(u[2]) << 16) | (std::uint32_t(u[1]) << 8) |
           u[0];
}

// The index is kept in the machine's own byte order; memcpy reads it without needing an aligned
// pointer.
std::uint32_t native32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// SQLite's log checksum: two running sums over pairs of 32-bit words.
struct Sum {
    std::uint32_t a = 0, b = 0;
    bool operator==(const Sum&) const = default;
};

enum class Order { big, little, native };

// Continues the sums in s, so a checksum can span several calls. Fewer than 8 bytes left at the
// end would be skipped; the callers pass 24, 40, 8 or a page size, all multiples of 8.
void add(Sum& s, const char* data, std::size_t n, Order order) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint32_t x, y;
        if (order == Order::big)
            x = be32(data + i), y = be32(data + i + 4);
        else if (order == Order::little)
            x = le32(data + i), y = le32(data + i + 4);
        else
            x = native32(data + i), y = native32(data + i + 4);
        // The order matters: b takes in the a just updated. From zero, words 1 and 2 give a = 1, b
        // = 3; words 3 and 4 then give a = 7, b = 14. Overflow wraps modulo 2^32, as the format
        // expects.
        s.a += x + s.b;
        s.b += y + s.a;
    }
}

// A power of two has a single bit set, so size & (size - 1) is 0: 4096 passes, while 1000 & 999
// leaves 992. The upper bound also limits the frame buffer scan_log allocates.
bool power_of_two_page(std::uint32_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// Anything but a regular file counts as absent. A size that cannot be read comes back as 0 with
// exists set, which check_folder treats like an empty file.
std::uint64_t size_of(const fs::path& p, bool& exists) {
    std::error_code ec;
    exists = fs::is_regular_file(p, ec);
    if (!exists) return 0;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// A short or unopenable file gives a shorter or empty string, so callers must check the length or
// compare the whole.
std::string read_start(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

}  // namespace

LogScan scan_log(const ReadAt& read, std::uint64_t size) {
    LogScan out;
    if (size < kLogHeader) return out;
    // Set before the header is checked, so that a log with a damaged header still counts as
    // holding pages in check_folder.
    out.trailing = size - kLogHeader;
    char head[kLogHeader];
    if (read(0, head, kLogHeader) != kLogHeader) return out;
    const std::uint32_t magic = be32(head);
    if ((magic & ~1u) != kLogMagic || be32(head + 4) != kLogVersion) return out;
    const std::uint32_t page = be32(head + 8);
    if (!power_of_two_page(page)) return out;
    const Order order = (magic & 1) ? Order::big : Order::little;
    Sum sum;
    // The sum covers the first 24 bytes and is stored in the last 8. Those are big-endian
    // whichever word order the magic selects for summing.
    add(sum, head, 24, order);
    if (sum != Sum{be32(head + 24), be32(head + 28)}) return out;
    out.header_ok = true;
    out.page_size = page;
    std::memcpy(out.salt, head + 16, 8);

    const std::size_t frame = kFrameHeader + page;
    std::vector<char> buf(frame);
    bool broken = false;
    Sum before_next{};  // after the break: the stored sum of the frame before
    bool commit_after_break = false;
    // A partial frame at the end is left out. With 4096-byte pages a frame is 4120 bytes, so two
    // need 32 + 8240 = 8272 bytes and a log of 8271 has one. i starts at 1 so that it doubles as a
    // frame count.
    for (std::uint64_t off = kLogHeader, i = 1; off + frame <= size; off += frame, ++i) {
        if (read(off, buf.data(), frame) != frame) break;
        const char* f = buf.data();
        const Sum stored{be32(f + 16), be32(f + 20)};
        // SQLite changes the salts when it restarts the log, so frames left from an earlier round
        // fail here. Page numbers start at 1, so 0 is no page.
        const bool ours = std::memcmp(f + 8, out.salt, 8) == 0 && be32(f) != 0;
        const bool commit = be32(f + 4) != 0;
        // Each checksum continues from the frame before. Past a break the computed sum is useless,
        // so the predecessor's stored one is the seed: if only the page of frame 3 is damaged,
        // frame 4 still chains from frame 3's stored sum.
        Sum next = broken ? before_next : sum;
        add(next, f, 8, order);
        add(next, f + kFrameHeader, page, order);
        const bool chained = ours && next == stored;
        if (!broken) {
            if (chained) {
                sum = next;
                // Only a commit moves the count: with five good frames and commits at 2 and 4,
                // replayed is 4.
                if (commit) out.replayed = static_cast<std::uint32_t>(i);
            } else {
                broken = true;
            }
        } else if (chained) {
            // Frames written after the break in this log. A crash can cut short only the last
            // transaction, whose frames end in at most one commit frame with nothing after it.
            if (commit_after_break) out.lost_commits = true;
            // Set after the test above, so a commit frame does not count against itself. With a
            // break at 3 and a commit at 4, it takes a chained frame 5 to report lost commits.
            if (commit) commit_after_break = true;
        }
        before_next = stored;
    }
    return out;
}

LogScan scan_log(std::string_view bytes) {
    return scan_log(
        [bytes](std::uint64_t off, char* out, std::size_t n) -> std::size_t {
            // Without this the subtraction below would wrap for an offset past the end.
            if (off >= bytes.size()) return 0;
            std::size_t k = std::min<std::uint64_t>(n, bytes.size() - off);
            std::memcpy(out, bytes.data() + off, k);
            return k;
        },
        bytes.size());
}

IndexScan scan_index(std::string_view b) {
    IndexScan out;
    if (b.size() < kIndexRead) return out;
    const char* h = b.data();
    // SQLite writes the header twice, so a torn update shows as two copies that differ.
    if (std::memcmp(h, h + kIndexHeader, kIndexHeader) != 0) return out;
    if (native32(h) != kLogVersion || h[12] != 1) return out;
    Sum sum;
    add(sum, h, 40, Order::native);
    if (sum != Sum{native32(h + 40), native32(h + 44)}) return out;
    out.ok = true;
    out.max_frame = native32(h + 16);
    // The index keeps the salts in the log's byte order, so judge_log can compare them as raw
    // bytes.
    std::memcpy(out.salt, h + 32, 8);
    out.backfilled = native32(h + kIndexBackfill);
    return out;
}

// The order of the tests matters: a break inside the log is proof by itself, while the later tests
// need a good index with frames still to be copied.
std::string judge_log(bool log_exists, const LogScan& log, const IndexScan& index) {
    if (log.lost_commits) {
        return "the write-ahead log is broken before records that were stored after the break";
    }
    // Without an index, or when everything in the log is already in the database, the log
    // cannot lose anything.
    if (!index.ok || index.max_frame <= index.backfilled) return {};
    // Tested before the header, because a log that was never scanned also has header_ok false and
    // would be reported as damaged.
    if (!log_exists) {
        return "the write-ahead log is gone while it held records not yet in the database";
    }
    if (!log.header_ok) {
        return "the write-ahead log's header is damaged while the log held records not yet in "
               "the database";
    }
    // An index of another round of the log tells nothing about this one.
    if (std::memcmp(log.salt, index.salt, 8) != 0) return {};
    // With max_frame 12, backfilled 5 and replayed 9, frames 10 to 12 are lost. A log with more
    // frames than the index knew passes.
    if (log.replayed < index.max_frame) {
        return "the write-ahead log holds " + std::to_string(log.replayed) + " good pages of the " +
               std::to_string(index.max_frame) + " it held when the relay last ran";
    }
    return {};
}

std::uint32_t pages_not_in_database(const ReadAt& log, const LogScan& scan, const ReadAt& db,
                                    std::uint64_t db_size) {
    if (!scan.header_ok || scan.replayed == 0) return 0;
    const std::size_t page = scan.page_size, frame = kFrameHeader + page;
    // The last replayed frame of each page is what the database will hold once the log is copied.
    std::map<std::uint32_t, std::uint64_t> latest;
    char head[kFrameHeader];
    for (std::uint64_t i = 0; i < scan.replayed; ++i) {
        const std::uint64_t off = kLogHeader + i * frame;
        if (log(off, head, kFrameHeader) != kFrameHeader) break;
        // A later frame replaces an earlier one: frames for pages 3, 7 and 3 leave two entries,
        // with page 3 pointing at the third frame.
        latest[be32(head)] = off + kFrameHeader;
    }
    std::vector<char> in_log(page), in_db(page);
    std::uint32_t pending = 0;
    for (const auto& [number, at] : latest) {
        // Page 1 lies at offset 0. scan_log ends the replayed run at a frame with page number 0,
        // so the subtraction cannot wrap.
        const std::uint64_t db_at = static_cast<std::uint64_t>(number - 1) * page;
        // A page beyond the end of the database, or one that cannot be read in full, counts as
        // pending.
        const bool same = db_at + page <= db_size && log(at, in_log.data(), page) == page &&
                          db(db_at, in_db.data(), page) == page && in_log == in_db;
        if (!same) ++pending;
    }
    return pending;
}

std::string marker_path(const std::string& dir) { return (fs::path(dir) / kMarker).string(); }

FolderCheck check_folder(const std::string& dir, bool accept_log) {
    FolderCheck out;
    const fs::path db = fs::path(dir) / "relay.db";
    const fs::path wal = fs::path(dir) / "relay.db-wal";
    const fs::path shm = fs::path(dir) / "relay.db-shm";
    bool db_exists, log_exists, index_exists, marked;
    const std::uint64_t db_size = size_of(db, db_exists);
    const std::uint64_t log_size = size_of(wal, log_exists);
    size_of(shm, index_exists);
    size_of(marker_path(dir), marked);

    std::ifstream log_in(wal, std::ios::binary), db_in(db, std::ios::binary);
    auto reader = [](std::ifstream& in) {
        return [&in](std::uint64_t off, char* buf, std::size_t n) -> std::size_t {
            // A short read leaves the stream in a failed state, and a later seek would fail
            // without this reset.
            in.clear();
            in.seekg(static_cast<std::streamoff>(off));
            in.read(buf, static_cast<std::streamsize>(n));
            return static_cast<std::size_t>(in.gcount());
        };
    };
    LogScan log;
    if (log_exists) log = scan_log(reader(log_in), log_size);
    const bool log_holds_pages = log_exists && log.trailing > 0;

    // Decided before accept_log is looked at: accepting the log does not excuse a missing or empty
    // database.
    if (!db_exists || db_size == 0) {
        if (marked) {
            out.damage = db_exists ? "relay.db is empty" : "relay.db is gone";
        } else if (log_holds_pages) {
            out.damage = "relay.db is missing or empty beside a write-ahead log that holds pages";
        } else {
            out.fresh = true;
        }
        return out;
    }
    // The explicit length keeps the closing NUL, which is part of SQLite's 16-byte signature.
    if (read_start(db, 16) != std::string_view("SQLite format 3\0", 16)) {
        out.damage = "relay.db is not an SQLite database";
        return out;
    }
    if (accept_log) return out;
    IndexScan index;
    if (index_exists) index = scan_index(read_start(shm, kIndexRead));
    out.damage = judge_log(log_exists, log, index);
    // After a crash the index is still there. Without it, a log cut short cannot be told from a
    // shorter one, so a log holding anything the database lacks is not trusted.
    if (out.damage.empty() && !index_exists && log_exists) {
        const std::uint32_t pending =
            pages_not_in_database(reader(log_in), log, reader(db_in), db_size);
        if (pending > 0) {
            out.damage = "the write-ahead log holds " + std::to_string(pending) +
                         " pages not yet in the database while its index (relay.db-shm) is "
                         "gone, so it may have been cut short";
        }
    }
    // Damage to relay.db itself has returned by now, so whatever is set here came from the log
    // checks.
    out.in_log = !out.damage.empty();
    return out;
}

bool write_marker(const std::string& dir, std::string& err) {
    const std::string path = marker_path(dir);
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    // O_EXCL makes the open fail if the marker appeared since the check above, so an existing file
    // is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Leaves out the literal's closing NUL.
    const std::size_t n = sizeof kMarkerText - 1;
    bool ok = ::write(fd, kMarkerText, n) == static_cast<ssize_t>(n) && ::fsync(fd) == 0;
    ::close(fd);
    // Syncing the file does not make its name durable; the folder entry needs a sync of its own.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // fsync stands first so that it runs even when the write has already failed.
        ok = ::fsync(dfd) == 0 && ok;
        ::close(dfd);
    }
    if (!ok) err = "cannot write " + path;
    return ok;
}

}  // namespace relay
