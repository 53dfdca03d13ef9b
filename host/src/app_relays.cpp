// The app's part in reaching desks on other relays: the approved relay origins it remembers and
// adds to the page's policy, the approval dialog, and lumora: links opened from outside (the
// desktop entry, a browser, a second launch), which bring the main window to the join.
#include <iostream>

#include "app.hpp"
#include "build_config.hpp"
#include "page_policy.hpp"
#include "site_path.hpp"

namespace lumora {

void App::loadRelays(const std::string& dataDir) {
    site_ = kSiteOrigin;
    relays_ = RelayTrust(dataDir + "/relays");
    for (const auto& origin : relays_.origins()) pages_->allowConnect(origin);
}

// The approval names what it does; Return connects, as the question is asked only on the person's own act.
static const AskButtons kRelayButtons{"Connect", "Cancel", false};

void App::allowRelay(const std::string& origin, Reply done) {
    const auto checked = relayOriginOf(origin);
    if (!checked || *checked != origin) {
        return done(Outcome::failure("This is not a relay origin this app can connect to."));
    }
    if (pages_->connects(origin)) return done(Outcome::success("known"));
    // Only this dialog widens the policy: nothing the page sends can add an origin without it.
    askUser(dialogParent(), approvalQuestion(origin), kRelayButtons, [this, origin, done](bool ok) {
        if (!ok) return done(Outcome::success("refused"));
        const std::string error = relays_.add(origin);
        if (!error.empty()) return done(Outcome::failure("Not remembered: " + error));
        pages_->allowConnect(origin);
        done(Outcome::success("added"));
    });
}

Outcome App::useSite(const std::string& site) {
    // A site is a relay's origin the page may reach, with the path prefix the relay sits under.
    const auto scheme = site.find("://");
    const auto slash = scheme == std::string::npos ? scheme : site.find('/', scheme + 3);
    const std::string origin = site.substr(0, slash);
    const std::string prefix = slash == std::string::npos ? std::string() : site.substr(slash);
    const auto checked = relayOriginOf(origin);
    if (!checked || *checked != origin || !pages_->connects(origin) ||
        (!prefix.empty() && !isSitePath(prefix))) {
        return Outcome::failure("This is not the site of a relay this app connects to.");
    }
    site_ = site;
    return Outcome::success();
}

void App::onOpen(GApplication* gapp, GFile** files, gint count, const gchar*, gpointer self) {
    auto* app = static_cast<App*>(self);
    if (!app->set_up_) onActivate(gapp, self);
    if (app->failed_ || !app->set_up_) return;
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        const std::string text = uri ? uri : "";
        g_free(uri);
        try {
            app->openLink(text);
        } catch (const std::exception& e) {
            std::cerr << "Lumora could not open a link: " << e.what() << std::endl;
        }
    }
}

void App::openLink(const std::string& uri) {
    showMain();
    const auto link = parseJoinLink(uri);
    if (!link || !main_) return;  // anything else only brings the window forward
    const std::string target = std::string(kAppOrigin) + joinPage(*link);
    auto go = [this, target] {
        showMain();
        if (main_) webkit_web_view_load_uri(main_->view(), target.c_str());
    };
    if (pages_->connects(link->origin)) return go();
    const std::string origin = link->origin;
    askUser(dialogParent(), approvalQuestion(origin), kRelayButtons, [this, origin, go](bool ok) {
        if (!ok) return;
        const std::string error = relays_.add(origin);
        if (!error.empty()) {
            std::cerr << "Lumora did not remember the relay: " << error << std::endl;
            return;
        }
        pages_->allowConnect(origin);
        go();
    });
}

}  // namespace lumora
