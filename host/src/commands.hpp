#pragma once
// The host commands: permission, argument checks and cleaning, then the platform's part.
// Nothing here touches GTK, so a second platform only has to provide `Facilities`.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray_look.hpp"

namespace lumora {

using Json = nlohmann::json;

// A command's answer: a JSON value, or an error text for the page.
struct Outcome {
    bool ok = true;
    Json value;
    std::string error;

    static Outcome success(Json v = nullptr) { return {true, std::move(v), {}}; }
    static Outcome failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

using Reply = std::function<void(Outcome)>;

// How a question's two buttons read, and whether Return picks the one that changes nothing
// (for a question before something that cannot be undone).
struct AskButtons {
    std::string ok = "OK";
    std::string cancel = "Cancel";
    bool cancelDefault = false;
};

// A button label as the page may give it: control characters removed, at most this many code
// points; an empty one keeps the button's own word.
inline constexpr std::size_t kMaxButtonLabel = 40;

// How a notification pages: notifications of one tag replace each other (one bubble per open
// signal meaning) and are closed by it; urgent ones are critical and never expire; actions are
// "answer" (Seen and Done, passed to the page) or "show" (Show, which brings the main window).
struct NoticeOptions {
    std::string tag;
    bool urgent = false;
    std::string actions;
};

// A byte list larger than the save bound arrives as an empty binary value of this subtype, so
// the page's array is never copied just to be refused.
inline constexpr std::uint8_t kOversizeBytes = 0xEE;

// What the commands need from the window shell. Calls come on the main thread; each answers
// through its callback, which may run later (dialogs) without holding up other commands.
class Facilities {
  public:
    virtual ~Facilities() = default;
    virtual void notify(const std::string& title, const std::string& body, Reply done) = 0;
    virtual void notifyWith(const std::string& title, const std::string& body,
                            const NoticeOptions&, Reply done) {
        notify(title, body, std::move(done));
    }
    // Closes the notification of a tag, if one is shown.
    virtual void closeNotice(const std::string&) {}
    virtual void ask(const std::string& text, const AskButtons& buttons,
                     std::function<void(bool ok)> done) = 0;
    // Shows the save dialog; answers true when written, false when cancelled.
    virtual void saveFile(const std::string& suggestedName, std::vector<std::uint8_t> bytes,
                          Reply done) = 0;
    virtual Outcome orbShow(bool show) = 0;
    virtual Outcome orbExpand(bool expanded) = 0;
    // `digit`: the top signal's board number, drawn into the dot ("1" to "9", or none).
    virtual Outcome trayState(std::optional<Rgb> colour, const std::string& tooltip,
                              const std::optional<std::string>& title,
                              std::optional<char> digit) = 0;
    virtual void openUrl(const std::string& url, Reply done) = 0;
    virtual void showMain() = 0;
    // Lets the page reach a relay origin, after the person approved it: answers "known",
    // "added" (reachable once the page reloads) or "refused".
    virtual void allowRelay(const std::string& origin, Reply done) {
        (void)origin;
        done(Outcome::success("refused"));
    }
    // Site links open on this site (a relay's site, the page's relay in use) from now on.
    virtual Outcome useSite(const std::string& site) {
        (void)site;
        return Outcome::failure("The site cannot be changed here.");
    }
    // MIDI, started on the page's first ask: done({inputs, outputs}), or done(null) when no
    // MIDI back end runs on this computer.
    virtual void midiOpen(Reply done) = 0;
    // One checked message to the output port of that name.
    virtual void midiSend(const std::string& port, std::vector<std::uint8_t> bytes,
                          Reply done) = 0;
    // Whether the page's relay link is lost, for the tray's look; set before each trayState.
    virtual void trayLinkLost(bool) {}
    // The start at log-in: whether it is on; turning it on or off answers an error text or "".
    virtual bool autostartOn() = 0;
    virtual std::string setAutostart(bool on) = 0;
    virtual void quitApp() = 0;
};

// The windows that may call a command, as bits; 0 for an unknown command.
inline constexpr unsigned kMainWindow = 1;
inline constexpr unsigned kOrbWindow = 2;
unsigned commandWindows(std::string_view command);

// Runs `command` for the page in `window`. Refused commands, unknown ones and bad arguments are
// answered with an error text before anything runs.
void runCommand(Facilities& facilities, std::string_view siteOrigin, std::string_view window,
                std::string_view command, const Json& args, const Reply& reply);

}  // namespace lumora
