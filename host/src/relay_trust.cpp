/*
 * Reduces relay addresses to one canonical origin text, keeps the approved ones in memory and in a
 * file, and turns join links into app page addresses. relayOriginOf is the common gate: the file's
 * lines and the links both pass through it, so origins can be compared as plain strings. A link
 * goes from linkArguments through parseJoinLink to joinPage. Parsing a link does not approve its
 * relay; that is a separate call to add.
 */
#include "relay_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace lumora {
namespace {

constexpr std::size_t kMaxHost = 253;
constexpr std::size_t kMaxInvite = 400;
constexpr std::size_t kMaxPrefix = 200;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool allOf(std::string_view s, bool (*ok)(unsigned char)) {
    return std::all_of(s.begin(), s.end(), [ok](char c) { return ok(static_cast<unsigned char>(c)); });
}

bool hostChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }
bool ipv6Char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
bool inviteChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }
bool prefixChar(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
}

bool isLoopback(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
}

// "host[:port]" checked and lower-cased, with the scheme's default port dropped; nothing when
// it is not one.
std::optional<std::string> authority(std::string_view text, std::string_view scheme) {
    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            // A bare trailing colon is refused here and below, so an empty port further down means
            // that none was given.
            if (port.empty()) return std::nullopt;
        }
        // The size test refuses "[]", which has no address between its brackets.
        if (host.size() < 3 || !allOf(host.substr(1, host.size() - 2), ipv6Char)) return std::nullopt;
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: "::1" has an empty
        // host.
        const auto colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty() || host.size() > kMaxHost || !allOf(host, hostChar) ||
            host.front() == '.' || host.front() == '-' || host.find("..") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    std::string out = lower(host);
    if (!port.empty()) {
        // Five digits at most keep stoi within int; the range test below then refuses values such
        // as 99999.
        if (port.size() > 5 || !allOf(port, [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return std::nullopt;
        }
        const int n = std::stoi(std::string(port));
        if (n < 1 || n > 65535) return std::nullopt;
        const bool standard = (scheme == "https" && n == 443) || (scheme == "http" && n == 80);
        // Printing the number drops leading zeros, so "08080" and "8080" give the same origin.
        if (!standard) out += ":" + std::to_string(n);
    }
    return out;
}

std::string hostOnly(std::string_view auth) {
    // A bracketed address holds colons of its own, so the cut is at the closing bracket instead.
    if (!auth.empty() && auth.front() == '[') return std::string(auth.substr(0, auth.find(']') + 1));
    return std::string(auth.substr(0, auth.find(':')));
}

std::string escape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes outside this set become two hex digits: ':' is 0x3A and turns into "%3A". That
        // keeps '&' and '#' in a value from ending it early.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> relayOriginOf(std::string_view text) {
    std::string scheme;
    if (text.substr(0, 8) == "https://") scheme = "https";
    else if (text.substr(0, 7) == "http://") scheme = "http";
    else return std::nullopt;
    const auto auth = authority(text.substr(scheme.size() + 3), scheme);
    if (!auth) return std::nullopt;
    if (scheme == "http" && !isLoopback(hostOnly(*auth))) return std::nullopt;
    return scheme + "://" + *auth;
}

std::string originHost(std::string_view origin) {
    const auto at = origin.find("://");
    return std::string(at == std::string_view::npos ? origin : origin.substr(at + 3));
}

std::string approvalQuestion(std::string_view origin) {
    return "Connect to the relay at " + originHost(origin) +
           "? Every desk event is sealed before it leaves this app; the relay only passes them on.";
}

RelayTrust::RelayTrust(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        const auto origin = relayOriginOf(line);
        // A line counts when it is already in canonical form, since known compares exact text.
        // Skipped and repeated lines disappear from the file at the next add, which writes
        // origins_ alone.
        if (origin && *origin == line && !known(*origin)) origins_.push_back(*origin);
    }
}

bool RelayTrust::known(std::string_view origin) const {
    return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

// Expects the text relayOriginOf returns; another spelling would be written but skipped at the
// next load. With an empty path the list lives in memory alone.
std::string RelayTrust::add(const std::string& origin) {
    if (known(origin)) return {};
    std::string text;
    for (const auto& o : origins_) text += o + "\n";
    text += origin + "\n";
    if (!path_.empty()) {
        // The temporary file sits beside the real one, so rename stays within one file system and
        // swaps the list in one step.
        const std::string temp = path_ + ".new";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return "the relay list could not be written: " + std::string(std::strerror(errno));
        // The mode given to open is ignored for a file that exists and is cut by the umask for a
        // new one, so it is set again here.
        bool ok = ::fchmod(fd, 0600) == 0;
        // write may take part of the text; done marks where the next call goes on. An interrupted
        // call is repeated, and a result of 0 counts as failure.
        for (std::size_t done = 0; ok && done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        // The data must reach the disk before the rename, or a crash could leave the real name on
        // an incomplete file.
        ok = ok && ::fsync(fd) == 0;
        const int saved = errno;
        // close stands first so that the descriptor is released even when an earlier step failed.
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
            // With ok still true it was rename that failed, and errno is its own; otherwise the
            // value kept from before close is used. The text is taken before unlink can change
            // errno.
            const std::string why = std::strerror(ok ? errno : saved);
            ::unlink(temp.c_str());
            return "the relay list could not be written: " + why;
        }
    }
    // Reached after the file is in place, so a failed write leaves the list in memory unchanged.
    origins_.push_back(origin);
    return {};
}

std::optional<JoinLink> parseJoinLink(std::string_view uri) {
    std::string_view rest;
    std::string scheme;
    // Twenty characters cover the longer of the two heads. Lower-casing this copy lets the head
    // match in any case while the invite, cut from uri itself, keeps its letters.
    const std::string head = lower(uri.substr(0, std::min<std::size_t>(uri.size(), 20)));
    if (head.rfind("lumora://join/", 0) == 0) {
        scheme = "https";
        rest = uri.substr(14);
    } else if (head.rfind("lumora://join-local/", 0) == 0) {
        scheme = "http";
        rest = uri.substr(20);
    } else {
        return std::nullopt;
    }
    const auto hash = rest.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    std::string_view where = rest.substr(0, hash);
    const std::string_view invite = rest.substr(hash + 1);
    if (invite.empty() || invite.size() > kMaxInvite || !allOf(invite, inviteChar)) {
        return std::nullopt;
    }
    const auto slash = where.find('/');
    const std::string_view auth = where.substr(0, slash);
    // A prefix keeps its leading slash and loses trailing ones: "/team/" becomes "/team" and "/"
    // becomes empty, so "/api/desk" can be appended without a double slash.
    std::string prefix(slash == std::string_view::npos ? std::string_view{} : where.substr(slash));
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (prefix.size() > kMaxPrefix || !allOf(prefix, prefixChar) ||
        prefix.find("//") != std::string::npos || prefix.find("..") != std::string::npos) {
        return std::nullopt;
    }
    // The scheme comes from the link's head, so join-local with a host that is not loopback is
    // refused here.
    const auto origin = relayOriginOf(scheme + "://" + std::string(auth));
    if (!origin) return std::nullopt;
    return JoinLink{*origin + prefix + "/api/desk", *origin, std::string(invite)};
}

std::vector<std::string> linkArguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        // Just the scheme is tested, in any case; the argument is passed on as typed and may still
        // fail in parseJoinLink.
        if (argv[i] && lower(std::string_view(argv[i]).substr(0, 7)) == "lumora:") out.emplace_back(argv[i]);
    }
    return out;
}

std::string joinPage(const JoinLink& link) {
    // The invite needs no escaping when the link comes from parseJoinLink, whose allowed
    // characters have no meaning in a fragment.
    return "/index.html#join=" + link.invite + "&relay=" + escape(link.relay);
}

}  // namespace lumora
