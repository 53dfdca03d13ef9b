#pragma once
// The application object: the process, its two windows, the tray and the command channel. It
// owns every GTK and WebKit object and lives on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "relay_trust.hpp"
#include "midi_hub.hpp"
#include "shell/desktop_services.hpp"
#include "shell/gobject.hpp"
#include "shell/page_set.hpp"
#include "shell/tray.hpp"
#include "shell/web_window.hpp"

namespace lumora {

class App final : public Facilities {
  public:
    // Extension points used by the test build to look inside; the product sets none.
    struct Hooks {
        std::function<void(App&)> started;
        std::function<void(App&, WebWindow&)> windowMade;
        std::function<void(App&, WebWindow&)> pageLoaded;
        // Runs once the page set is made, before any window opens; an error text stops the start.
        std::function<std::string(PageSet&)> pagesMade;
    };

    explicit App(Hooks hooks = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs the application; the process's exit status. A second launch hands over to the
    // running instance (which shows its main window) and returns at once.
    // `links` are lumora: URLs the program was started with; a running instance receives them.
    // With `hidden` (the start at log-in) the main window stays hidden while a tray holds the app.
    int run(const char* argv0, const std::vector<std::string>& links = {}, bool hidden = false);

    WebWindow* findWindow(std::string_view label) const;
    const Tray* tray() const { return tray_.get(); }
    void quit();

    // Facilities
    void notify(const std::string& title, const std::string& body, Reply done) override;
    void notifyWith(const std::string& title, const std::string& body, const NoticeOptions& o,
                    Reply done) override;
    void closeNotice(const std::string& tag) override;
    void ask(const std::string& text, const AskButtons& buttons,
             std::function<void(bool)> done) override;
    void saveFile(const std::string& suggestedName, std::vector<std::uint8_t> bytes,
                  Reply done) override;
    Outcome orbShow(bool show) override;
    Outcome orbExpand(bool expanded) override;
    Outcome trayState(std::optional<Rgb> colour, const std::string& tooltip,
                      const std::optional<std::string>& title,
                      std::optional<char> digit) override;
    void trayLinkLost(bool lost) override {
        if (tray_) tray_->setLinkLost(lost);
    }
    void openUrl(const std::string& url, Reply done) override;
    void showMain() override;
    void allowRelay(const std::string& origin, Reply done) override;
    Outcome useSite(const std::string& site) override;
    void midiOpen(Reply done) override;
    void midiSend(const std::string& port, std::vector<std::uint8_t> bytes, Reply done) override;
    bool autostartOn() override;
    std::string setAutostart(bool on) override;
    void quitApp() override { quit(); }

    // Whether a tray host (org.kde.StatusNotifierWatcher) is on the session bus now.
    bool trayHost() const { return trayHost_; }

  private:
    static void onStartup(GApplication*, gpointer self);
    static void onActivate(GApplication*, gpointer self);
    static void onScheme(WebKitURISchemeRequest* request, gpointer self);
    static void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer self);
    void loadRelays(const std::string& dataDir);
    void openLink(const std::string& uri);

    bool build(std::string& error);
    bool setup(std::string& error);
    void fail(const std::string& error);
    std::unique_ptr<WebWindow> makeWindow(WindowLook look, std::string& error);
    Outcome placeOrb(bool expanded);
    void handleMessage(WebWindow& from, JSCValue* message, WebKitScriptMessageReply* reply);
    GtkWindow* dialogParent() const;
    void watchTrayHost();
    void onTrayHost(bool present);
    void mainClosed();

    Hooks hooks_;
    GObjectPtr<GtkApplication> app_;
    GObjectPtr<WebKitWebsiteDataManager> data_;
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<PageSet> pages_;
    std::string shellScript_;
    std::unique_ptr<WebWindow> main_;
    std::unique_ptr<WebWindow> orb_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<Notifier> notifier_;
    RelayTrust relays_;
    std::string site_;  // where site links open: the build's site, or the site of the relay in use
    std::unique_ptr<MidiHub> midi_;  // made on the page's first ask
    bool set_up_ = false;
    bool failed_ = false;
    bool held_ = false;
    bool startHidden_ = false;
    bool trayHost_ = false;
    bool trayKnown_ = false;
    guint trayWatch_ = 0;
    std::string dataDir_;
};

}  // namespace lumora
