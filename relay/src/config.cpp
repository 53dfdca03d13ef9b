/*
 * Turns the command line into a checked set of options, or into a message for the user when there
 * is nothing to run with. Small parsers take one value each and report failure instead of
 * throwing. The main loop uses them to fill a local Config, one argument at a time, stopping at
 * the first bad one. Rules that tie two options together are checked after the loop, and only then
 * is the Config handed to the caller. The environment is read just for the default data folder.
 */
#include "config.hpp"

#include <charconv>
#include <cstdlib>

#include "redis_url.hpp"

namespace relay {

namespace {

// The whole text must be the number: "80" passes, while "80x", " 80" and "+80" are refused, as is
// a value too large for T. With an unsigned T a minus sign is refused too. After "80x" out already
// holds 80, so callers must go by the result.
template <typename T>
bool parse_number(const std::string& text, T& out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && p == text.data() + text.size();
}

// Takes fractions, such as "0.5", which the integer parser refuses. out is written even when the
// answer is false.
bool parse_positive(const std::string& text, double& out) {
    char* end = nullptr;
    if (text.empty()) return false;
    out = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". The upper bound shuts out the first, and the second fails
    // since no comparison with it is true. Comparing end with the full length refuses trailing
    // text such as "5x".
    return end == text.c_str() + text.size() && out > 0 && out < 1e12;
}

}  // namespace

// Splits the text into leading digits and a unit: "90s" gives n = 90 and scale = 1000, so 90000
// ms. A sign leaves no leading digits, and "1.5s" leaves the unit ".5s", so both give nullopt.
// Zero is accepted here; callers that need more than zero check it themselves.
std::optional<Ms> parse_duration(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == 0 || i > 12) return std::nullopt;
    std::int64_t n = 0;
    if (!parse_number(text.substr(0, i), n)) return std::nullopt;
    const std::string unit = text.substr(i);
    std::int64_t scale = 0;
    // Units are matched exactly and in lower case, so "5S" or "5 s" falls through to nullopt.
    if (unit.empty() || unit == "ms") scale = 1;
    else if (unit == "s") scale = 1000;
    else if (unit == "m") scale = 60'000;
    else if (unit == "h") scale = 3'600'000;
    else if (unit == "d") scale = 86'400'000;
    else return std::nullopt;
    return Ms(n * scale);
}

std::string default_data_dir() {
    // A relative XDG_DATA_HOME is ignored, as if it were not set, so the folder does not depend on
    // where the relay is started.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        return std::string(xdg) + "/lumora-relay";
    }
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the path starts at the current directory:
    // ./.local/share/lumora-relay.
    return std::string(home && *home ? home : ".") + "/.local/share/lumora-relay";
}

// The defaults in parentheses are plain text, not taken from Config, so a changed default or a new
// option has to be written here as well.
std::string usage() {
    return R"(Usage: lumora-relay [options]

  --listen ADDR            address to listen on (127.0.0.1)
  --port N                 port, 0 for any free one (8787)
  --base PATH              path of the desk API (/api/desk)
  --data DIR               data folder ($XDG_DATA_HOME/lumora-relay)
  --tls-cert FILE          PEM certificate chain; with --tls-key serves HTTPS
  --tls-key FILE           PEM private key
  --origin ORIGIN          another allowed CORS origin (repeatable; lumora://app always)
  --trusted-proxy ADDR[/BITS]  a reverse proxy in front of the relay (repeatable): for
                           connections from it, the client is the right-most address in
                           X-Forwarded-For that is not a trusted proxy, and per-network limits
                           apply to that client's network (none: the header is ignored)
  --rate N                 requests per second per network (200)
  --burst N                requests at once per network (400)
  --streams-per-network N  open event streams per network (200)
  --new-channels N         new channels per network an hour, at most N at once; more get
                           429 (1000)
  --max-connections N      open connections in all (16384)
  --connections-per-network N  open connections of one network (1024)
  --keep-records N         records kept per channel (5000)
  --keep-age DURATION      age after which records go and quiet channels are forgotten (30d)
  --sweep-every DURATION   how often old records are swept (1m)
  --keepalive DURATION     keep-alive comment interval on streams (15s)
  --stream-max-age DUR     a healthy stream is closed after this long (5m)
  --header-timeout DUR     time to read a request's headers (10s)
  --body-timeout DUR       time to read a request's body (10s)
  --idle-timeout DUR       idle time between requests on one connection (60s)
  --write-timeout DUR      time a stream may take to take one write (30s); a stream that
                           takes longer is closed with a reset
  --stream-send-buffer BYTES  send buffer of a stream's socket, which Linux doubles (131072)
  --max-body BYTES         largest posted envelope (40960)
  --answer-memory BYTES    memory for answers waiting for slow readers, an eighth of it
                           per network (134217728)
  --stats                  print store counters when stopping
  --accept-log             start from what a damaged SQLite log holds instead of refusing
                           the store (records after the damage are lost, their numbers given
                           again); for one start after a damaged log was reported
  --store STORE            sqlite (the default, in --data) or redis://host:port/db, a Redis
                           shared by several relay instances; it must run with appendonly yes
                           and appendfsync always
  --redis-password-file F  file holding the Redis password
  --redis-weak-durability  accept a Redis that may lose acknowledged records in a crash
  --redis-high-water PCT   above this share of Redis's maxmemory new channels get 507, posts
                           to the others go on (90)
  --help, --version

Durations: a number with ms, s, m, h or d (a bare number is milliseconds).
)";
}

// Ends in one of three ways: config filled in, a message with exit_ok set (help and version), or a
// message alone (an error). Help and version return at once, so arguments after them are not
// looked at, but a bad one before them is reported first.
ParseResult parse_args(int argc, char** argv) {
    ParseResult result;
    Config c;
    c.data_dir = default_data_dir();
    // Returns a copy of result whose config was never assigned, so values already stored in c are
    // dropped with it.
    auto fail = [&](const std::string& m) {
        result.message = m;
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        // Splits "--name=value" at the first '=', so the value may contain more of them:
        // "--data=/a=b" gives "/a=b".
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            // Needed apart from value because "--data=" has an empty value: it must be refused as
            // such, not swallow the next argument.
            has_value = true;
        }
        if (arg == "--help" || arg == "-h") {
            result.message = usage();
            result.exit_ok = true;
            return result;
        }
        if (arg == "--version") {
            result.message = "lumora-relay 0.1.0\n";
            result.exit_ok = true;
            return result;
        }
        if (arg == "--stats") {
            c.stats = true;
            continue;
        }
        if (arg == "--accept-log") {
            c.accept_log = true;
            continue;
        }
        if (arg == "--redis-weak-durability") {
            c.redis_weak_durability = true;
            continue;
        }
        // Options without a value have all been handled above. The next argument is taken whatever
        // it looks like, and ++i keeps the loop from reading it again as an option.
        if (!has_value) {
            if (i + 1 >= argc) return fail(arg + " needs a value");
            value = argv[++i];
        }
        auto duration = [&](Ms& out) {
            auto d = parse_duration(value);
            if (!d) return false;
            out = *d;
            return true;
        };
        // Each branch below stores the value first and tests its range after. A value out of range
        // may therefore sit in c for a moment, but the check at the end of the loop body then
        // returns without it. A repeated option overwrites the earlier value, except the two that
        // append to a list.
        bool ok = true;
        if (arg == "--listen") c.listen = value;
        else if (arg == "--port") ok = parse_number(value, c.port);
        else if (arg == "--base") {
            // Checked before trailing slashes are cut: "/api/desk//" becomes "/api/desk", while
            // "/" alone stays, as the loop stops at one character.
            ok = !value.empty() && value.front() == '/' && value.find('?') == std::string::npos;
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            c.base = value;
        } else if (arg == "--data") {
            ok = !value.empty();
            c.data_dir = value;
        } else if (arg == "--tls-cert") c.tls_cert = value;
        else if (arg == "--tls-key") c.tls_key = value;
        else if (arg == "--origin") {
            ok = !value.empty();
            c.origins.push_back(value);
        } else if (arg == "--trusted-proxy") {
            auto cidr = parse_cidr(value);
            ok = cidr.has_value();
            // cidr may be dereferenced only when it holds a value.
            if (ok) c.trusted_proxies.push_back(*cidr);
        } else if (arg == "--rate") ok = parse_positive(value, c.rate);
        else if (arg == "--burst") ok = parse_positive(value, c.burst) && c.burst >= 1;
        else if (arg == "--new-channels") ok = parse_positive(value, c.new_channels) && c.new_channels >= 1;
        else if (arg == "--redis-high-water")
            ok = parse_positive(value, c.redis_high_water) && c.redis_high_water <= 100;
        else if (arg == "--streams-per-network") ok = parse_number(value, c.streams_per_network) && c.streams_per_network >= 0;
        else if (arg == "--max-connections") ok = parse_number(value, c.max_connections) && c.max_connections > 0;
        else if (arg == "--connections-per-network")
            ok = parse_number(value, c.connections_per_network) && c.connections_per_network > 0;
        else if (arg == "--answer-memory")
            ok = parse_number(value, c.answer_memory) && c.answer_memory >= (1u << 20);
        else if (arg == "--keep-records") ok = parse_number(value, c.keep_records) && c.keep_records > 0;
        else if (arg == "--keep-age") ok = duration(c.keep_age) && c.keep_age.count() > 0;
        else if (arg == "--sweep-every") ok = duration(c.sweep_every) && c.sweep_every.count() > 0;
        else if (arg == "--keepalive") ok = duration(c.keepalive) && c.keepalive.count() > 0;
        else if (arg == "--stream-max-age") ok = duration(c.stream_max_age) && c.stream_max_age.count() > 0;
        else if (arg == "--header-timeout") ok = duration(c.header_timeout) && c.header_timeout.count() > 0;
        else if (arg == "--body-timeout") ok = duration(c.body_timeout) && c.body_timeout.count() > 0;
        else if (arg == "--idle-timeout") ok = duration(c.idle_timeout) && c.idle_timeout.count() > 0;
        else if (arg == "--stream-send-buffer")
            ok = parse_number(value, c.stream_send_buffer) && c.stream_send_buffer >= 4096 &&
                 c.stream_send_buffer <= (64u << 20);
        else if (arg == "--write-timeout") ok = duration(c.write_timeout) && c.write_timeout.count() > 0;
        else if (arg == "--store") {
            std::string why;
            if (value != "sqlite" && !parse_redis_url(value, why)) {
                return fail("bad value for --store: " + why);
            }
            // An empty store stands for SQLite; the checks after the loop rely on that.
            c.store = value == "sqlite" ? "" : value;
        } else if (arg == "--redis-password-file") {
            ok = !value.empty();
            c.redis_password_file = value;
        } else if (arg == "--max-body") ok = parse_number(value, c.max_body) && c.max_body >= 64 && c.max_body <= (64u << 20);
        else return fail("unknown option " + arg + " (see --help)");
        if (!ok) return fail("bad value for " + arg + ": " + value);
    }
    // Waits until all arguments are read, so that --redis-password-file may come before --store.
    if (c.store.empty() && (c.redis_weak_durability || !c.redis_password_file.empty())) {
        return fail("--redis-password-file and --redis-weak-durability go with --store redis://...");
    }
    if (!c.store.empty() && c.accept_log) return fail("--accept-log goes with the SQLite store");
    // True when exactly one of the two is empty; both or neither is fine.
    if (c.tls_cert.empty() != c.tls_key.empty()) {
        return fail("--tls-cert and --tls-key go together");
    }
    result.config = std::move(c);
    return result;
}

}  // namespace relay
