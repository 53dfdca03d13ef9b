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
    virtual void ask(const std::string& text, std::function<void(bool ok)> done) = 0;
    // Shows the save dialog; answers true when written, false when cancelled.
    virtual void saveFile(const std::string& suggestedName, std::vector<std::uint8_t> bytes,
                          Reply done) = 0;
    virtual Outcome orbShow(bool show) = 0;
    virtual Outcome orbExpand(bool expanded) = 0;
    virtual Outcome trayState(std::optional<Rgb> colour, const std::string& tooltip,
                              const std::optional<std::string>& title) = 0;
    // Whether the page's relay link is lost, for the tray's look; set before each trayState.
    virtual void trayLinkLost(bool) {}
    virtual void openUrl(const std::string& url, Reply done) = 0;
    virtual void showMain() = 0;
    // The start at log-in: whether it is on; turning it on or off answers an error text or "".
    virtual bool autostartOn() = 0;
    virtual std::string setAutostart(bool on) = 0;
    virtual void quitApp() = 0;
};

// Runs `command` for the page in `window`. Refused commands, unknown ones and bad arguments are
// answered with an error text before anything runs.
void runCommand(Facilities& facilities, std::string_view siteOrigin, std::string_view window,
                std::string_view command, const Json& args, const Reply& reply);

}  // namespace lumora
