#pragma once
// Which relays the page may reach besides the build's: origins the person approved in the host's
// own dialog, remembered in a file of the host's data folder (one origin a line, mode 0600), and
// the lumora: links that name a desk's relay with its invite.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The origin of a relay as the page names it: "https://host[:port]", or "http://..." on a
// loopback address only; lower case, no default port, nothing after the authority. Nothing for
// any other text.
std::optional<std::string> relayOriginOf(std::string_view text);

// "host[:port]" of an origin, as the approval dialog names it.
std::string originHost(std::string_view origin);

// The approval dialog's question for a relay origin.
std::string approvalQuestion(std::string_view origin);

// The approved origins; a missing file is an empty list and lines that are no origin are skipped.
class RelayTrust {
  public:
    explicit RelayTrust(std::string path = {});
    const std::vector<std::string>& origins() const { return origins_; }
    bool known(std::string_view origin) const;
    // Adds an origin and writes the file (whole, through a temporary file, mode 0600); an error
    // text when it could not be written, and then nothing is added.
    std::string add(const std::string& origin);

  private:
    std::string path_;
    std::vector<std::string> origins_;
};

// A join link: lumora://join/HOST[:PORT][/PREFIX]#INVITE for a relay on https, or
// lumora://join-local/HOST:PORT[/PREFIX]#INVITE for one on http at a loopback address. The invite
// rides in the fragment, as in the relay's own link, so it never reaches a server.
struct JoinLink {
    std::string relay;   // the relay base, ending in /api/desk
    std::string origin;  // its origin
    std::string invite;
};
std::optional<JoinLink> parseJoinLink(std::string_view uri);

// The app page that joins by a link: "/index.html#join=INVITE&relay=BASE" (BASE escaped).
std::string joinPage(const JoinLink& link);

// The lumora: links among a program's arguments, the only arguments the app takes.
std::vector<std::string> linkArguments(int argc, char** argv);

}  // namespace lumora
