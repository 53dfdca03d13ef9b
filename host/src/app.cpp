/*
 * Runs the GTK application from command line to exit: run() starts GApplication, whose startup
 * signal leads to build() and whose first activation leads to setup(). build() prepares what the
 * windows rest on, namely the page policy, the data folders, the relays and the web context;
 * setup() then opens the main window, watches for a tray host and makes the tray. Page messages
 * enter through handleMessage(), which either runs a command or passes an event to a window, and a
 * PendingReply carries each answer back. Failures in build() or setup() end in fail(), which sets
 * the flag that run() turns into exit status 1. Window pointers can be null, so callbacks that
 * fire later test them before use.
 */
#include "app.hpp"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <iostream>

#include "autostart.hpp"
#include "build_config.hpp"
#include "midi_json.hpp"
#include "last_view.hpp"
#include "page_policy.hpp"
#include "shell/desktop_services.hpp"
#include "shell/js_value.hpp"
#include "shell/window_icon.hpp"

namespace lumora {
namespace {

// One page call waiting for its answer. Commands may answer later (dialogs), so the reply and
// the script context it needs are kept alive until then; a second answer is dropped.
class PendingReply {
  public:
    // Takes its own reference on the reply and the context, because the message callback has
    // usually returned by the time a dialog or a background write answers. The destructor drops
    // the reply's reference.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    // A copy would release the same reply reference twice, so callers share one object through a
    // shared_ptr instead.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const Outcome& o) {
        if (answered_) return;
        // Set before anything is sent, so an error counts as the one answer just as a value does.
        answered_ = true;
        if (!o.ok) {
            webkit_script_message_reply_return_error_message(reply_, o.error.c_str());
            return;
        }
        // Text that is not valid UTF-8, such as an odd file name, gets replacement characters
        // here. The strict handler would throw, and with answered_ already set the page could not
        // be answered any more.
        const std::string text =
            o.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto value = adopt(jsc_value_new_from_json(context_.get(), text.c_str()));
        // If no value could be made from the text, the page receives null, so its call still ends.
        if (!value) value = adopt(jsc_value_new_null(context_.get()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

  private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
    bool answered_ = false;
};

// Accepts 1 to 64 bytes of ASCII letters, digits, '-', '_' and ':'. "midi-in" passes; "midi in"
// fails on the space, and an accented letter fails because its UTF-8 bytes are not ASCII
// alphanumerics.
bool validEventName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name) {
        if (!(g_ascii_isalnum(c) || c == '-' || c == '_' || c == ':')) return false;
    }
    return true;
}

gboolean onQuitSignal(gpointer self) {
    static_cast<App*>(self)->quit();
    // Keeps the source installed, so a repeated signal is handled too and the ids that run()
    // removes after the loop still exist.
    return G_SOURCE_CONTINUE;
}

// The bus name whose owner counts as the tray host; watchTrayHost() follows it coming and going.
constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";

WindowLook mainLook(std::string page) {
    WindowLook look;
    look.label = "main";
    look.title = "Lumora";
    look.page = std::move(page);
    look.size = {1180, 820};
    look.minSize = LogicalSize{860, 600};
    look.runWhileHidden = true;  // the orb and the tray are fed from this page
    look.audioWithoutPress = true;
    look.titleFromPage = true;
    return look;
}

// A frameless, transparent window that starts at the collapsed size, the same state orbShow()
// places it in. With focusOnMap off, showing it should not take the keyboard from the window the
// user is working in.
WindowLook orbLook() {
    WindowLook look;
    look.label = "orb";
    look.title = "Lumora orb";
    look.page = "/orb.html";
    look.size = kOrbCollapsed;
    look.resizable = false;
    look.decorated = false;
    look.transparent = true;
    look.keepAbove = true;
    look.allWorkspaces = true;
    look.skipTaskbar = true;
    look.focusOnMap = false;
    return look;
}

// Base64 of the raw SHA-256 bytes, not of the hex text: 32 bytes become 44 characters. build()
// puts the result into the content security policy.
std::string digest(const std::string& text) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 raw[32];
    // Goes in as the room in the buffer, 32, and comes back as the number of bytes written.
    gsize len = sizeof raw;
    g_checksum_get_digest(sum, raw, &len);
    g_checksum_free(sum);
    return takeString(g_base64_encode(raw, len));
}

}  // namespace

// Only connects the handlers; nothing is built until run(). G_APPLICATION_HANDLES_OPEN makes
// GApplication deliver command-line links to onOpen(), while a launch without links arrives at
// onActivate().
App::App(Hooks hooks) : hooks_(std::move(hooks)) {
    app_ = adopt(gtk_application_new(kAppId, G_APPLICATION_HANDLES_OPEN));
    g_signal_connect(app_.get(), "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(app_.get(), "open", G_CALLBACK(onOpen), this);
}

// The order matters. What can call back into this object goes first, then the orb before the main
// window whose view it was made with, and the web context and its data manager only after both
// windows. The signal handlers go last, so app_ cannot call into a destroyed App.
App::~App() {
    midi_.reset();      // closes the ports and MIDI clients
    if (trayWatch_) g_bus_unwatch_name(trayWatch_);
    notifier_.reset();  // cancels notifications still waiting for the service
    tray_.reset();
    orb_.reset();
    main_.reset();
    context_.reset();
    data_.reset();
    g_signal_handlers_disconnect_by_data(app_.get(), this);
}

int App::run(const char* argv0, const std::vector<std::string>& links, bool hidden) {
    startHidden_ = hidden;
    // Everything this process and its web processes write (the local store with the head's
    // private key and every desk code, saved files, tray icons) is the user's alone.
    umask(077);
    g_set_application_name("Lumora");
    // The app takes no options of its own: only the program name and the lumora: links go to
    // GApplication (which hands links to the running instance, if there is one).
    std::vector<char*> argv{const_cast<char*>(argv0)};
    for (const auto& link : links) argv.push_back(const_cast<char*>(link.c_str()));
    // The closing null is not counted in argc. With two links the vector holds four entries and
    // argc is 3.
    argv.push_back(nullptr);
    const guint term = g_unix_signal_add(SIGTERM, onQuitSignal, this);
    const guint intr = g_unix_signal_add(SIGINT, onQuitSignal, this);
    const int status =
        g_application_run(G_APPLICATION(app_.get()), static_cast<int>(argv.size() - 1), argv.data());
    g_source_remove(term);
    g_source_remove(intr);
    // Balances the hold taken at the end of build(). If build() failed earlier, held_ is still
    // false and there is nothing to release.
    if (held_) g_application_release(G_APPLICATION(app_.get()));
    held_ = false;
    // Quitting the loop after a failed start does not by itself give an error status, so failed_
    // decides first.
    return failed_ ? 1 : status;
}

void App::quit() { g_application_quit(G_APPLICATION(app_.get())); }

// Records the failure and asks the loop to end, but does not unwind: callers must return straight
// after it, and later handlers test failed_.
void App::fail(const std::string& error) {
    failed_ = true;
    std::cerr << "Lumora could not start: " << error << std::endl;
    quit();
}

// GApplication emits startup only in the primary instance, so a second launch never builds
// anything. Exceptions are caught here because they must not pass through GLib's C frames.
void App::onStartup(GApplication*, gpointer self) {
    auto* app = static_cast<App*>(self);
    std::string error;
    try {
        if (!app->build(error)) app->fail(error);
    } catch (const std::exception& e) {
        app->fail(e.what());
    }
}

void App::onActivate(GApplication*, gpointer self) {
    auto* app = static_cast<App*>(self);
    // Activation can still arrive after a failed startup, when pages_ or context_ may not exist.
    if (app->failed_) return;
    try {
        // The first activation does the setup and each later one only shows the window. onOpen()
        // calls this function too when links arrive before the setup is done.
        if (app->set_up_) {
            app->showMain();  // a second launch reopens the main window
            return;
        }
        std::string error;
        if (!app->setup(error)) return app->fail(error);
        if (app->hooks_.started) app->hooks_.started(*app);
    } catch (const std::exception& e) {
        app->fail(e.what());
    }
}

// Each step leans on earlier ones: the policy needs the script's digest, loadRelays() adds origins
// to pages_, and the scheme handler serves from pages_. On false, error holds the text for fail().
bool App::build(std::string& error) {
    // The class the desktop entry's StartupWMClass names, whatever the binary is called, so the
    // dock puts the windows under the app's entry.
    gdk_set_program_class(kWindowClass);
    useAppIcon(kAppId);
    notifier_ = std::make_unique<Notifier>("Lumora", kAppId);
    notifier_->onAction([this](const std::string& tag, const std::string& action) {
        if (action == "show") return showMain();
        // Seen and Done answer the item on the page, exactly as the orb's own answers do.
        if ((action == "seen" || action == "done") && main_) {
            // The page gets the tag and the action as JSON and decides what they mean; the host
            // keeps no state for the item.
            main_->dispatch("notify-action", Json{{"tag", tag}, {"action", action}}.dump());
        }
    });

    shellScript_ = hostResource("page_shell.js");
    if (shellScript_.empty()) {
        error = "the page interface script is missing from the program";
        return false;
    }
    // The digest covers the exact bytes of shellScript_, the same string makeWindow() hands to
    // each window. Changing the script after this line would leave the policy with a digest that
    // no longer matches.
    pages_ = std::make_unique<PageSet>(contentSecurityPolicy(kSiteOrigin, {digest(shellScript_)}));
    if (hooks_.pagesMade) error = hooks_.pagesMade(*pages_);
    // The check runs after the hook, so it sees pages the hook changed; an error from the hook
    // skips it and stops the start.
    if (error.empty()) error = pages_->check();
    if (!error.empty()) return false;

    const std::string dataDir = std::string(g_get_user_data_dir()) + "/lumora";
    dataDir_ = dataDir;
    const std::string cacheDir = std::string(g_get_user_cache_dir()) + "/lumora";
    if (g_mkdir_with_parents(dataDir.c_str(), 0700) != 0) {
        error = "the data folder " + dataDir + " could not be made: " + g_strerror(errno);
        return false;
    }
    // A folder made before (or by hand) keeps its mode otherwise; it holds the local store.
    if (g_chmod(dataDir.c_str(), 0700) != 0) {
        error = "the data folder " + dataDir + " could not be made private: " + g_strerror(errno);
        return false;
    }
    // Must come after pages_ is made, since it adds every remembered relay origin to the page set.
    loadRelays(dataDir);
    data_ = adopt(webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
    context_ = adopt(webkit_web_context_new_with_website_data_manager(data_.get()));
    // Pages come from the program itself, never from a network cache.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    // A secure origin, so the page has Web Crypto; CORS-enabled, so module scripts and the
    // relay's CORS answers work for it.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    // The handler receives this object as a bare pointer with no destroy notice, so the App has to
    // outlive the context.
    webkit_web_context_register_uri_scheme(context_.get(), kAppScheme, onScheme, this, nullptr);

    // Without the hold, GApplication would leave its loop once no window was left.
    g_application_hold(G_APPLICATION(app_.get()));  // the tray keeps the app alive
    held_ = true;
    return true;
}

// Runs on the first activation, after build() has succeeded. set_up_ becomes true only at the very
// end, so a failure on the way is never taken for a finished setup.
bool App::setup(std::string& error) {
    main_ = makeWindow(mainLook(pageToReopen(dataDir_)), error);
    if (!main_) return false;
    // Hidden at a start at log-in only while a tray holds the app; the watch below shows the
    // window once it knows there is none.
    if (!startHidden_) {
        main_->show();
        main_->present();
    }
    watchTrayHost();

    const std::string iconDir = std::string(g_get_user_runtime_dir()) + "/lumora/tray";
    tray_ = Tray::create(
        iconDir, {[this] { showMain(); }, [this] { orbShow(true); }, [this] { quit(); }}, error);
    if (!tray_) return false;
    set_up_ = true;
    return true;
}

// Makes either window, wires its callbacks, then opens it. The caller stores the result; null
// means the open failed, with the reason in error. Everything is connected before open(), so the
// first load is not missed.
std::unique_ptr<WebWindow> App::makeWindow(WindowLook look, std::string& error) {
    auto onMessage = [this](WebWindow& w, JSCValue* v, WebKitScriptMessageReply* r) {
        handleMessage(w, v, r);
    };
    auto onClose = [this](WebWindow& w) {
        if (w.label() == "orb" && main_) main_->dispatch("orb-closed", "null");
        if (w.label() == "main") mainClosed();
    };
    // The main window is made first and has no view to share; the orb, made later, is given the
    // main window's view.
    WebKitWebView* share = main_ ? main_->view() : nullptr;
    auto window = std::make_unique<WebWindow>(app_.get(), context_.get(), share, std::move(look),
                                              shellScript_, onMessage, onClose);
    if (window->label() == "main") {
        // Every change of the page address is kept at once, so a crash keeps it too.
        g_signal_connect(window->view(), "notify::uri",
                         G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer self) {
                             // The address can be null while a view has no page, and then the page
                             // kept before stays.
                             const char* uri = webkit_web_view_get_uri(view);
                             if (uri) keepPage(static_cast<App*>(self)->dataDir_, uri);
                         }),
                         this);
    }
    window->onLoaded([this](WebWindow& w) {
        if (hooks_.pageLoaded) hooks_.pageLoaded(*this, w);
    });
    if (hooks_.windowMade) hooks_.windowMade(*this, *window);
    if (!window->open(error)) return nullptr;
    return window;
}

void App::onScheme(WebKitURISchemeRequest* request, gpointer self) {
    // pages_ is always set here, because build() makes it before registering the scheme.
    static_cast<App*>(self)->pages_->serve(request);
}

// Returns a borrowed pointer, or null both for an unknown label and for a window not made yet,
// such as the orb before its first orbShow().
WebWindow* App::findWindow(std::string_view label) const {
    if (label == "main") return main_.get();
    if (label == "orb") return orb_.get();
    return nullptr;
}

// Every path ends in the reply function, which holds the pending answer through a shared_ptr; a
// command may copy it and call it long after this function has returned.
void App::handleMessage(WebWindow& from, JSCValue* message, WebKitScriptMessageReply* raw) {
    auto pending = std::make_shared<PendingReply>(raw, jsc_value_get_context(message));
    const Reply reply = [pending](Outcome o) { pending->answer(o); };
    const auto kind = stringProperty(message, "kind");
    if (!kind) return reply(Outcome::failure("The message is not a shell call."));

    if (*kind == "invoke") {
        const auto cmd = stringProperty(message, "cmd");
        if (!cmd) return reply(Outcome::failure("The command name must be text."));
        auto argsValue = adopt(jsc_value_object_get_property(message, "args"));
        // Missing or undefined args count as an empty object, while args that cannot be turned
        // into JSON leave this empty and are refused below.
        std::optional<Json> args = Json::object();
        if (argsValue && !jsc_value_is_undefined(argsValue.get())) args = jsonOf(argsValue.get());
        if (!args)
            return reply(Outcome::failure("The arguments of " + *cmd + " could not be read."));
        return runCommand(*this, site_, from.label(), *cmd, *args, reply);
    }
    if (*kind == "emit" || *kind == "listen" || *kind == "unlisten") {
        // The permission depends on the window that sent the message, not on the window it names
        // as the target.
        if (!eventsAllowed(from.label())) {
            return reply(Outcome::failure("Events are not allowed in this window."));
        }
        const auto event = stringProperty(message, "event");
        if (!event || !validEventName(*event)) {
            return reply(Outcome::failure("The event name is not valid."));
        }
        // Listening needs no record on this side: dispatch() sends an event to its window whether
        // or not the page listens. The name is still checked, so a bad one fails early.
        if (*kind != "emit") return reply(Outcome::success());
        const auto label = stringProperty(message, "label");
        WebWindow* target = label ? findWindow(*label) : nullptr;
        if (!target) {
            return reply(Outcome::failure("No window labelled " + label.value_or("") + "."));
        }
        auto payloadValue = adopt(jsc_value_object_get_property(message, "payload"));
        const auto payload = jsonText(payloadValue.get());
        if (!payload) return reply(Outcome::failure("The event payload is not JSON."));
        target->dispatch(*event, *payload);
        return reply(Outcome::success());
    }
    reply(Outcome::failure("The message is not a shell call."));
}

// A hidden main window is not used as parent, so a dialog asked for from the tray or the orb
// stands on its own.
GtkWindow* App::dialogParent() const {
    return main_ && main_->visible() ? main_->gtkWindow() : nullptr;
}

void App::notify(const std::string& title, const std::string& body, Reply done) {
    if (!notifier_) return done(Outcome::failure("The notification service is not set up."));
    notifier_->show(title, body, std::move(done));
}

void App::notifyWith(const std::string& title, const std::string& body, const NoticeOptions& o,
                     Reply done) {
    if (!notifier_) return done(Outcome::failure("The notification service is not set up."));
    notifier_->show(title, body, o, std::move(done));
}

void App::closeNotice(const std::string& tag) {
    if (notifier_) notifier_->close(tag);
}

void App::ask(const std::string& text, const AskButtons& buttons, std::function<void(bool)> done) {
    askUser(dialogParent(), text, buttons, std::move(done));
}

void App::saveFile(const std::string& suggestedName, std::vector<std::uint8_t> bytes, Reply done) {
    // The callbacks are std::function objects, which must be copyable; sharing the bytes keeps a
    // copied callback from copying a whole file.
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    chooseSavePath(dialogParent(), suggestedName,
                   [data, done](std::optional<std::string> path, std::string error) {
                       if (!error.empty()) return done(Outcome::failure(error));
                       // Closing the chooser without a path is no error: the page gets false, and
                       // true only after the write has finished.
                       if (!path) return done(Outcome::success(false));
                       writeFileInBackground(*path, std::move(*data), [done](std::string e) {
                           done(e.empty() ? Outcome::success(true) : Outcome::failure(e));
                       });
                   });
}

// Needs orb_ to exist. The size is set first because the position is worked out from the new
// width, then rounded to whole pixels: 99.4 becomes 99 and 100.5 becomes 101.
Outcome App::placeOrb(bool expanded) {
    const LogicalSize size = orbSize(expanded);
    orb_->setInnerSize(size);
    const auto monitor = orb_->monitorArea();
    if (!monitor) return Outcome::success();  // keeps its place; only the size changed
    const LogicalPoint at = orbPosition(*monitor, size.width);
    orb_->moveTo(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
    return Outcome::success();
}

// Makes the orb on the first call, even one that asks to hide it. Showing always returns it to the
// collapsed size and its place before it appears. The answer carries the state asked for.
Outcome App::orbShow(bool show) {
    if (!orb_) {
        std::string error;
        orb_ = makeWindow(orbLook(), error);
        if (!orb_) return Outcome::failure(error);
        const Outcome placed = placeOrb(false);
        if (!placed.ok) return placed;
    }
    if (show) {
        const Outcome placed = placeOrb(false);
        if (!placed.ok) return placed;
        orb_->show();
    } else {
        orb_->hide();
    }
    return Outcome::success(show);
}

Outcome App::orbExpand(bool expanded) {
    if (!orb_) return Outcome::failure("no orb window");
    const Outcome placed = placeOrb(expanded);
    if (!placed.ok) return placed;
    // Only expanding brings the orb to the front; collapsing leaves the focus alone.
    if (expanded) orb_->present();
    return Outcome::success();
}

Outcome App::trayState(std::optional<Rgb> colour, const std::string& tooltip,
                       const std::optional<std::string>& title, std::optional<char> digit) {
    // Without a tray the state is dropped and the call still succeeds, so the page need not know
    // whether one exists.
    if (!tray_) return Outcome::success();
    return tray_->apply(colour, tooltip, title, digit);
}

void App::openUrl(const std::string& url, Reply done) {
    openInBrowser(url, [done](std::string error) {
        done(error.empty() ? Outcome::success() : Outcome::failure(error));
    });
}

void App::showMain() {
    if (!main_) {
        std::string error;
        // Remakes the window at the last kept page if there is none. A failure here is silent, so
        // callers that need the window must test main_ afterwards, as openLink() does.
        main_ = makeWindow(mainLook(pageToReopen(dataDir_)), error);
        if (!main_) return;
    }
    main_->deiconify();
    main_->show();
    main_->present();
}

void App::midiOpen(Reply done) {
    // The hub and its two event callbacks are made once; later calls only open it again.
    if (!midi_) {
        MidiHub::Events events;
        events.ports = [this](const MidiPortList& ports) {
            // The hub can report while no main window exists, and such reports are dropped, as are
            // messages below.
            if (main_) main_->dispatch("midi-ports", midiPortsJson(ports).dump());
        };
        events.messages = [this](std::vector<MidiInMessage> batch) {
            if (main_) main_->dispatch("midi-in", midiMessagesJson(batch).dump());
        };
        midi_ = std::make_unique<MidiHub>(std::move(events));
    }
    midi_->open([done](std::optional<MidiPortList> ports) {
        // No port list is passed on as a successful null, not as an error, so the page has to tell
        // null from an empty list.
        done(Outcome::success(ports ? midiPortsJson(*ports) : Json(nullptr)));
    });
}

void App::midiSend(const std::string& port, std::vector<std::uint8_t> bytes, Reply done) {
    if (!midi_) return done(Outcome::failure("MIDI is not open."));
    midi_->send(port, std::move(bytes), [done](std::string error) {
        done(error.empty() ? Outcome::success() : Outcome::failure(error));
    });
}

}  // namespace lumora

namespace lumora {

// The lumora:: prefix is needed: inside the class the plain name would find this member, not the
// free function that takes a path.
bool App::autostartOn() { return lumora::autostartOn(autostartPath(g_get_user_config_dir(), kAppId)); }

std::string App::setAutostart(bool on) {
    // The link names the running binary itself, whatever name or folder it was started from.
    GChars program(g_file_read_link("/proc/self/exe", nullptr));
    // Only turning on needs the path; turning off goes ahead with an empty one.
    if (on && !program) return "The start at log-in could not be turned on: this program's path is unknown.";
    return lumora::setAutostart(autostartPath(g_get_user_config_dir(), kAppId), on,
                                program ? program.get() : "", kAppId);
}

void App::watchTrayHost() {
    if (trayWatch_) return;
    // GLib reports the name's present state once soon after this call, and then each change. That
    // first report is what onTrayHost() waits for, and it arrives as "vanished" when there is no
    // session bus. A watch id is never 0, so 0 can stand for no watch.
    trayWatch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kTrayWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<App*>(self)->onTrayHost(true);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<App*>(self)->onTrayHost(false);
        },
        this, nullptr);
}

void App::onTrayHost(bool present) {
    trayHost_ = present;
    const bool first = !trayKnown_;
    // Only the first report may bring up a window that was started hidden. A tray host that leaves
    // later changes trayHost_ but opens nothing.
    trayKnown_ = true;
    // Started hidden with nothing in a tray to bring it back: show it after all.
    if (first && startHidden_ && !present) showMain();
}

// trayHost_ is false until the watch has reported, so a close before that quits as well.
void App::mainClosed() {
    // Without a tray host nothing would be left to bring the window back or to quit with.
    if (!trayHost_) quit();
}

}  // namespace lumora
