/*
 * Shows desktop notifications over D-Bus and runs the question dialog, the save dialog, background
 * file writes and browser launches. Each of these returns at once and reports later through a
 * callback from the main loop. Notifications queue in Core, and pump moves the link forward one
 * step at a time: bus, capabilities, then sending. Later notifications and closes for a tag wait
 * until the one in flight has its id. Core has no lock, so the notifier and its callbacks belong
 * on one thread. The other services pass a small heap state to their callback, which ends its
 * life.
 */
#include "desktop_services.hpp"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "../save_name.hpp"
#include "../text.hpp"
#include "gobject.hpp"
#include "guard.hpp"

namespace lumora {

namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
// The bus's default reply timeout: a service that never answers fails the call after ~25 s.
constexpr int kCallTimeout = -1;

void answer(const std::function<void(Outcome)>& done, const Outcome& o) {
    guarded("a notification's answer", [&] { done(o); });
}

}  // namespace

// Shared by the notifier and its calls in flight, so it can outlive the notifier. Calls hold a
// strong reference; signal subscriptions hold a weak one.
struct Notifier::Core {
    struct Waiting {
        std::string title;
        std::string body;
        std::function<void(Outcome)> done;
        NoticeOptions options;
    };

    std::string appName;
    std::string desktopEntry;
    // One cancellable serves the D-Bus calls made here, so the destructor can end them together.
    GObjectPtr<GCancellable> cancel = adopt(g_cancellable_new());
    // Null until onBus succeeds; closeTag checks it, while send runs in states reached after that.
    GObjectPtr<GDBusConnection> bus;
    guint ownerWatch = 0;
    // Where the link to the service stands. Stopped once the notifier is gone: late answers
    // are dropped.
    enum class Link { NoBus, Connecting, Connected, AskingCaps, Ready, Stopped };
    Link link = Link::NoBus;
    // The service's capabilities, known in Ready.
    std::vector<std::string> caps;
    // Counts hand-overs of the service's name, so capabilities asked of the previous owner are
    // not kept for the next one.
    unsigned owners = 0;
    // Notifications waiting for the bus or for the capabilities, in the order asked.
    std::deque<Waiting> waiting;
    // The service's id of each tag's notification, and back.
    std::map<std::string, guint32> idOfTag;
    // Signals name a notification by id alone, so this map is what leads back to the tag. Untagged
    // notifications have no entry, and their actions are dropped.
    std::map<guint32, std::string> tagOfId;
    // Tags with a Notify in flight: a later one waits (only the latest), so it can replace the
    // first by its id instead of showing a second bubble; a close waits the same way.
    std::set<std::string> busy;
    // Holds at most one notification a tag; send replaces an older entry and answers it with
    // success.
    std::map<std::string, Waiting> next;
    std::set<std::string> closeAfter;
    std::function<void(const std::string&, const std::string&)> onAction;
    guint actionWatch = 0;
    guint closedWatch = 0;
};

namespace {

using Core = std::shared_ptr<Notifier::Core>;

// A reference to the notifier's state carried through one asynchronous call.
gpointer carry(const Core& core) { return new Core(core); }
Core take(gpointer data) {
    std::unique_ptr<Core> held(static_cast<Core*>(data));
    // The reference is moved out and its heap holder freed on return, so early exits in the caller
    // leak nothing.
    return std::move(*held);
}

// Owned by the Notify call and freed in onNotified. An empty tag means that nothing is tracked for
// it.
struct Sent {
    Core core;
    std::function<void(Outcome)> done;
    std::string tag;
};

struct CapsAsk {
    Core core;
    // The hand-over count when the question was sent; onCaps compares it with the current one.
    unsigned owners;
};

void send(const Core& core, Notifier::Core::Waiting& w, const std::vector<std::string>& caps);
void closeTag(const Core& core, const std::string& tag);

void forgetId(const Core& core, guint32 id) {
    const auto t = core->tagOfId.find(id);
    if (t == core->tagOfId.end()) return;
    const auto i = core->idOfTag.find(t->second);
    // The tag may already belong to a newer id, which must survive the old one's closing. The
    // reverse entry goes last because t->second is the key of this lookup.
    if (i != core->idOfTag.end() && i->second == id) core->idOfTag.erase(i);
    core->tagOfId.erase(t);
}

void onNotified(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership first, so Sent is freed on each way out.
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    ErrorSlot err;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, err.out());
    // Stays 0 when the call failed, and the maps below then keep what they had.
    guint32 id = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
    }
    const Core core = sent->core;
    // Checked after the call is finished and its reply released, since both are due even when the
    // notifier is gone.
    if (core->link == Notifier::Core::Link::Stopped) return;
    const std::string tag = sent->tag;
    if (!tag.empty()) {
        // Cleared before any follow-up: with the tag still busy, closeTag would put the close off
        // again and send would park the next notification again.
        core->busy.erase(tag);
        if (id != 0) {
            const auto old = core->idOfTag.find(tag);
            // The service may give a new id instead of reusing the old one. With 7 replaced by 9,
            // the entry for 7 goes, so a late signal for it finds no tag.
            if (old != core->idOfTag.end() && old->second != id) core->tagOfId.erase(old->second);
            core->idOfTag[tag] = id;
            core->tagOfId[id] = tag;
        }
    }
    answer(sent->done, reply ? Outcome::success() : Outcome::failure(err.message()));
    if (tag.empty()) return;
    // A close asked for meanwhile comes before a parked notification. closeTag now has the id if
    // the call succeeded, and finds nothing to close if it failed.
    if (core->closeAfter.erase(tag)) return closeTag(core, tag);
    const auto later = core->next.find(tag);
    if (later != core->next.end()) {
        // Taken out of the map before send, because the callback above may have sent for this tag
        // already, and send would then park this one in the same map.
        Notifier::Core::Waiting w = std::move(later->second);
        core->next.erase(later);
        // Outside Ready the stored capabilities may be those of an earlier owner, so an empty list
        // is used and no action buttons are offered.
        send(core, w, core->link == Notifier::Core::Link::Ready ? core->caps
                                                                : std::vector<std::string>{});
    }
}

void closeTag(const Core& core, const std::string& tag) {
    // Not yet sent (waiting for the bus or the capabilities): it never shows.
    for (auto it = core->waiting.begin(); it != core->waiting.end();) {
        if (it->options.tag == tag) {
            // Being dropped by a close counts as success for the one who asked for the
            // notification.
            answer(it->done, Outcome::success());
            it = core->waiting.erase(it);
        } else {
            ++it;
        }
    }
    const auto later = core->next.find(tag);
    if (later != core->next.end()) {
        answer(later->second.done, Outcome::success());
        core->next.erase(later);
    }
    if (core->busy.count(tag)) {
        // The id is still unknown, so the close is noted here and carried out by onNotified.
        core->closeAfter.insert(tag);
        return;
    }
    const auto i = core->idOfTag.find(tag);
    if (i == core->idOfTag.end() || !core->bus) return;
    // Copied because erasing the entry below invalidates i.
    const guint32 id = i->second;
    // Both entries go without waiting for the service, so the next show of this tag starts a new
    // bubble. The NotificationClosed signal that follows finds no entry and changes nothing.
    core->idOfTag.erase(i);
    core->tagOfId.erase(id);
    g_dbus_connection_call(core->bus.get(), kNotifyName, kNotifyPath, kNotifyName,
                           "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeout, core->cancel.get(), nullptr,
                           nullptr);
}

void send(const Core& core, Notifier::Core::Waiting& w, const std::vector<std::string>& caps) {
    // A copy, because w may be moved away below while the tag and the other options are still
    // needed.
    const NoticeOptions o = w.options;
    if (!o.tag.empty() && core->busy.count(o.tag)) {
        // Replaces the one still in flight once its id is known; only the latest waits.
        const auto old = core->next.find(o.tag);
        if (old != core->next.end()) {
            // With A in flight, B waits; when C arrives, B is answered with success unseen, and C
            // later replaces A.
            answer(old->second.done, Outcome::success());
            core->next.erase(old);
        }
        core->next.emplace(o.tag, std::move(w));
        return;
    }
    // Marked before the call goes out and held until onNotified, which is what keeps one Notify a
    // tag in flight.
    if (!o.tag.empty()) core->busy.insert(o.tag);
    // Zero asks the service for a new notification; a known id makes it replace that one in place.
    guint32 replaces = 0;
    if (!o.tag.empty()) {
        if (const auto i = core->idOfTag.find(o.tag); i != core->idOfTag.end()) replaces = i->second;
    }
    const std::string text = notificationBody(w.body, caps);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Offered only where the service shows actions; without them the bubble still pages.
    if (std::find(caps.begin(), caps.end(), "actions") != caps.end()) {
        if (o.actions == "answer") {
            // The array alternates key and label. The key, such as "seen", is what ActionInvoked
            // reports and onAction receives; the label is shown.
            for (const char* a : {"seen", "Seen", "done", "Done"}) g_variant_builder_add(&actions, "s", a);
        } else if (o.actions == "show") {
            for (const char* a : {"show", "Show"}) g_variant_builder_add(&actions, "s", a);
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The protocol wants a byte here: 2 is critical and 1 is normal.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(o.urgent ? 2 : 1));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "sender-pid",
                          g_variant_new_int64(static_cast<gint64>(getpid())));
    if (!core->desktopEntry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(core->desktopEntry.c_str()));
    }
    // No icon of its own; an urgent one stays until it is answered, others expire as the
    // service likes.
    GVariant* args = g_variant_new("(susssasa{sv}i)", core->appName.c_str(), replaces, "",
                                   w.title.c_str(), text.c_str(), &actions, &hints,
                                   gint32{o.urgent ? 0 : -1});
    // The call takes over the floating args. Naming "(u)" as the reply type turns any other shape
    // into an error, so onNotified can unpack without a check. The callback also runs on failure
    // or cancellation and frees Sent there.
    g_dbus_connection_call(core->bus.get(), kNotifyName, kNotifyPath, kNotifyName, "Notify", args,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeout,
                           core->cancel.get(), onNotified, new Sent{core, std::move(w.done), o.tag});
}

void sendWaiting(const Core& core, const std::vector<std::string>& caps) {
    std::deque<Notifier::Core::Waiting> batch;
    // The queue is emptied before the loop, because a callback run from send may call show, and
    // adding to a deque that is being walked would invalidate the iterators.
    batch.swap(core->waiting);
    for (auto& w : batch) send(core, w, caps);
}

void failWaiting(const Core& core, const std::string& error) {
    std::deque<Notifier::Core::Waiting> batch;
    // Swapped out for the same reason; a notification asked for from one of these callbacks starts
    // a fresh attempt.
    batch.swap(core->waiting);
    for (auto& w : batch) answer(w.done, Outcome::failure(error));
}

void pump(const Core& core);

// Ends the AskingCaps step. The queue is sent whether or not the service answered.
void onCaps(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapsAsk> ask(static_cast<CapsAsk*>(data));
    // Refers into ask, which lives until this function returns.
    const Core& core = ask->core;
    ErrorSlot err;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, err.out());
    std::vector<std::string> caps;
    if (reply) {
        GVariantIter* list = nullptr;
        const char* cap = nullptr;
        // "&s" lends pointers into the reply, so the strings are copied before the reply is
        // released.
        g_variant_get(reply, "(as)", &list);
        while (g_variant_iter_next(list, "&s", &cap)) caps.emplace_back(cap);
        g_variant_iter_free(list);
        g_variant_unref(reply);
    }
    if (core->link == Notifier::Core::Link::Stopped) return;
    // If the question went out at count 3 and a hand-over made it 4, the answer still serves this
    // batch but is not stored, and the next show asks the new owner.
    const bool keep = reply && ask->owners == core->owners;
    if (keep) core->caps = caps;
    // The state moves on before the batch is sent, so a show made from a callback does not wait
    // for an answer that has already come.
    core->link = keep ? Notifier::Core::Link::Ready : Notifier::Core::Link::Connected;
    // Unanswered, the notification still goes, as plain text, and the next one asks again.
    sendWaiting(core, caps);
}

void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant*, gpointer data) {
    if (auto core = static_cast<std::weak_ptr<Notifier::Core>*>(data)->lock()) {
        // Just Ready falls back, which makes the next pump ask again. A question already in flight
        // is left alone; onCaps notices the changed count.
        if (core->link == Notifier::Core::Link::Ready) core->link = Notifier::Core::Link::Connected;
        ++core->owners;
    }
}

void onServiceSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* signal, GVariant* params, gpointer data) {
    auto core = static_cast<std::weak_ptr<Notifier::Core>*>(data)->lock();
    if (!core || core->link == Notifier::Core::Link::Stopped) return;
    // The type is checked before unpacking, because g_variant_get needs a format that fits the
    // value.
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(params, "(u&s)", &id, &key);
        const auto t = core->tagOfId.find(id);
        // These signals are also sent for other programs' notifications, so an unknown id is
        // normal and ignored.
        if (t == core->tagOfId.end() || !core->onAction) return;
        // Copied because the handler may close this very tag, which erases the entry t points to.
        const std::string tag = t->second;
        guarded("a notification action", [&] { core->onAction(tag, key ? key : ""); });
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        // Gone from the screen: the tag's next notification is a new one.
        forgetId(core, id);
    }
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
    // The carried reference is taken first, so it is released on each return below.
    const Core core = take(data);
    ErrorSlot err;
    auto bus = adopt(g_bus_get_finish(result, err.out()));
    // After the destructor cancels the call, the callback still arrives here and must not touch
    // the link again.
    if (core->link == Notifier::Core::Link::Stopped) return;
    if (!bus) {
        // Back to NoBus, so the next show tries to connect anew instead of waiting for an answer
        // that will not come.
        core->link = Notifier::Core::Link::NoBus;
        return failWaiting(core, err.message());
    }
    core->bus = std::move(bus);
    core->link = Notifier::Core::Link::Connected;
    // The match on kNotifyName limits this to hand-overs of the notification service. The
    // subscription holds a weak reference, as a strong one would keep Core and its connection
    // alive through each other; the last argument frees it.
    core->ownerWatch = g_dbus_connection_signal_subscribe(
        core->bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kNotifyName, G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged,
        new std::weak_ptr<Notifier::Core>(core),
        [](gpointer p) { delete static_cast<std::weak_ptr<Notifier::Core>*>(p); });
    // Both signals share one handler, told apart by name, and each id is stored in Core for the
    // destructor.
    for (auto [name, watch] : {std::pair{"ActionInvoked", &core->actionWatch},
                               std::pair{"NotificationClosed", &core->closedWatch}}) {
        *watch = g_dbus_connection_signal_subscribe(
            core->bus.get(), nullptr, kNotifyName, name, kNotifyPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onServiceSignal, new std::weak_ptr<Notifier::Core>(core),
            [](gpointer p) { delete static_cast<std::weak_ptr<Notifier::Core>*>(p); });
    }
    // The notification that started the connection is still queued; this goes on to ask for the
    // capabilities.
    pump(core);
}

// Takes the next step for the current state. A first show passes NoBus, Connecting, Connected,
// AskingCaps and Ready, with onBus and onCaps making the moves between; in Ready the queue goes
// out at once.
void pump(const Core& core) {
    using Link = Notifier::Core::Link;
    // With nothing queued no connection is opened and no capabilities are asked for.
    if (core->waiting.empty()) return;
    switch (core->link) {
        case Link::Stopped:
        case Link::Connecting:
        case Link::AskingCaps:
            return;  // the answer in flight sends them
        case Link::Ready:
            return sendWaiting(core, core->caps);
        case Link::NoBus:
            // Set before the call, so further shows join the queue instead of opening a second
            // connection.
            core->link = Link::Connecting;
            g_bus_get(G_BUS_TYPE_SESSION, core->cancel.get(), onBus, carry(core));
            return;
        case Link::Connected:
            break;
    }
    // Reached from Connected alone; the state change keeps a second question from being sent.
    core->link = Link::AskingCaps;
    g_dbus_connection_call(core->bus.get(), kNotifyName, kNotifyPath, kNotifyName,
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeout, core->cancel.get(), onCaps,
                           new CapsAsk{core, core->owners});
}

}  // namespace

// Does not touch the bus; the first show connects.
Notifier::Notifier(std::string appName, std::string desktopEntry)
    : core_(std::make_shared<Core>()) {
    core_->appName = std::move(appName);
    core_->desktopEntry = std::move(desktopEntry);
}

Notifier::~Notifier() {
    // Stopped comes first, so callbacks still to come see it and leave. Notifications that were
    // waiting or in flight are dropped without an answer.
    core_->link = Core::Link::Stopped;
    core_->waiting.clear();
    g_cancellable_cancel(core_->cancel.get());
    for (guint watch : {core_->ownerWatch, core_->actionWatch, core_->closedWatch}) {
        // A watch of 0 was never subscribed, as when the notifier goes before the bus is reached.
        if (core_->bus && watch) g_dbus_connection_signal_unsubscribe(core_->bus.get(), watch);
    }
}

void Notifier::show(const std::string& title, const std::string& body,
                    std::function<void(Outcome)> done) {
    show(title, body, NoticeOptions{}, std::move(done));
}

void Notifier::show(const std::string& title, const std::string& body,
                    const NoticeOptions& options, std::function<void(Outcome)> done) {
    // Queued even in Ready, so one path keeps the order in which notifications were asked.
    core_->waiting.push_back({title, body, std::move(done), options});
    pump(core_);
}

void Notifier::close(const std::string& tag) { closeTag(core_, tag); }

void Notifier::onAction(std::function<void(const std::string&, const std::string&)> fn) {
    // There is one handler; a new one replaces the old, and without one actions are ignored.
    core_->onAction = std::move(fn);
}

namespace {

struct AskState {
    std::function<void(bool)> done;
};

void onAskResponse(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<AskState> state(static_cast<AskState*>(data));
    // The dialog goes before the callback runs, so a new dialog opened from there does not stack
    // on this one.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Anything but OK is a no, including closing the window or pressing Escape.
    guarded("the question's answer", [&] { state->done(response == GTK_RESPONSE_OK); });
}

// Holds the reference that keeps the native chooser alive, as GTK does not own it the way it owns
// a window. Freed in onSaveResponse.
struct SaveState {
    GObjectPtr<GtkFileChooserNative> chooser;
    std::function<void(std::optional<std::string>, std::string)> done;
};

void onSaveResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveState> state(static_cast<SaveState*>(data));
    // The handler's data is about to be freed, so a second response must not reach it.
    g_signal_handlers_disconnect_by_data(dialog, data);
    guarded("the save dialog's answer", [&] {
        if (response != GTK_RESPONSE_ACCEPT) {
            // Cancelling gives no path and an empty error, which sets it apart from a failure,
            // where the text is filled.
            state->done(std::nullopt, {});
            return;
        }
        auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        // A place without a local path, such as some network locations, gives null here.
        GChars path(file ? g_file_get_path(file.get()) : nullptr);
        if (!path) {
            state->done(std::nullopt, "The chosen location is not a file on this computer.");
            return;
        }
        state->done(std::string(path.get()), {});
    });
}

// Belongs to the task: the worker thread reads it, then onWritten uses it in the main loop, so the
// two do not touch it at once.
struct WriteJob {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::function<void(std::string)> done;
};

void writeInThread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<WriteJob*>(data);
    GError* error = nullptr;
    const auto* p = reinterpret_cast<const gchar*>(job->bytes.data());
    // The file is written afresh and renamed into place, so it takes the mode given here, not
    // that of the file it replaces.
    std::optional<unsigned> replaced;
    GStatBuf st;
    // lstat looks at the link itself, so a symbolic link is not a regular file and the mode is
    // 0600. A replaced file with 0644 also gives 0600.
    if (g_lstat(job->path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) replaced = st.st_mode & 07777;
    const int mode = static_cast<int>(savedFileMode(replaced));
    if (g_file_set_contents_full(job->path.c_str(), p, static_cast<gssize>(job->bytes.size()),
                                 G_FILE_SET_CONTENTS_CONSISTENT, mode, &error)) {
        g_task_return_boolean(task, TRUE);
    } else {
        // The task takes over the error, so it is not freed here.
        g_task_return_error(task, error);
    }
}

void onWritten(GObject*, GAsyncResult* result, gpointer) {
    GTask* task = G_TASK(result);
    // Borrowed from the task, which frees it once its last reference goes.
    auto* job = static_cast<WriteJob*>(g_task_get_task_data(task));
    ErrorSlot err;
    // The result is left unused because err tells the same: an empty text means the file was
    // written.
    g_task_propagate_boolean(task, err.out());
    guarded("writing a saved file", [&] { job->done(err ? err.message() : std::string()); });
}

struct OpenState {
    std::function<void(std::string)> done;
};

void onOpened(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenState> state(static_cast<OpenState*>(data));
    ErrorSlot err;
    g_app_info_launch_default_for_uri_finish(result, err.out());
    guarded("opening the browser", [&] { state->done(err ? err.message() : std::string()); });
}

}  // namespace

void askUser(GtkWindow* parent, const std::string& text, const AskButtons& buttons,
             std::function<void(bool)> done) {
    // The text goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Lumora");
    // The page's words are shown as written: an underscore in a name is no mnemonic.
    const auto plain = [](const std::string& label) {
        std::string out;
        for (char c : label) {
            // "my_desk" becomes "my__desk", which GTK shows with a single underscore.
            out += c;
            if (c == '_') out += '_';
        }
        return out;
    };
    gtk_dialog_add_button(GTK_DIALOG(dialog), plain(buttons.cancel).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), plain(buttons.ok).c_str(), GTK_RESPONSE_OK);
    // The default response is what Enter gives, so cancelDefault makes a hasty key press a no.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    buttons.cancelDefault ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    // Answered from the signal, never from a nested loop, so other commands keep running.
    g_signal_connect(dialog, "response", G_CALLBACK(onAskResponse), new AskState{std::move(done)});
    gtk_window_present(GTK_WINDOW(dialog));
}

void chooseSavePath(GtkWindow* parent, const std::string& name,
                    std::function<void(std::optional<std::string>, std::string)> done) {
    // No one else holds this state; it lives until the response handler takes it.
    auto* state =
        new SaveState{adopt(gtk_file_chooser_native_new(
                          nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr)),
                      std::move(done)};
    GtkFileChooserNative* chooser = state->chooser.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // GTK itself asks before an existing file is chosen, so a path that comes back has been
    // confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(onSaveResponse), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void writeFileInBackground(std::string path, std::vector<std::uint8_t> bytes,
                           std::function<void(std::string)> done) {
    auto* job = new WriteJob{std::move(path), std::move(bytes), std::move(done)};
    // onWritten will run in the main context of the thread that makes the task, so done is called
    // there and not in the worker.
    GTask* task = g_task_new(nullptr, nullptr, onWritten, nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<WriteJob*>(p); });
    g_task_run_in_thread(task, writeInThread);
    // The running task holds its own reference until onWritten has returned; this gives up the
    // caller's.
    g_object_unref(task);
}

void openInBrowser(const std::string& url, std::function<void(std::string)> done) {
    // The state passes to onOpened, which frees it and reports an empty text on success.
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, onOpened,
                                            new OpenState{std::move(done)});
}

}  // namespace lumora
