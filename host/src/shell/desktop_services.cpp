#include "desktop_services.hpp"

#include <glib/gstdio.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <memory>

#include "../save_name.hpp"
#include "../text.hpp"
#include "gobject.hpp"

namespace lumora {

std::string startNotifications(const char* appName) {
    if (!notify_init(appName)) return "the notification service could not be set up";
    return {};
}

void stopNotifications() {
    if (notify_is_initted()) notify_uninit();
}

Outcome showNotification(const std::string& title, const std::string& body) {
    std::vector<std::string> caps;
    GList* list = notify_get_server_caps();
    for (GList* l = list; l; l = l->next) caps.emplace_back(static_cast<const char*>(l->data));
    g_list_free_full(list, g_free);
    const std::string text = notificationBody(body, caps);
    auto n = adopt(notify_notification_new(title.c_str(), text.c_str(), nullptr));
    notify_notification_set_hint(n.get(), "suppress-sound", g_variant_new_boolean(TRUE));
    ErrorSlot err;
    if (!notify_notification_show(n.get(), err.out())) return Outcome::failure(err.message());
    return Outcome::success();
}

namespace {

struct AskState {
    std::function<void(bool)> done;
};

void onAskResponse(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<AskState> state(static_cast<AskState*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    try {
        state->done(response == GTK_RESPONSE_OK);
    } catch (...) {
    }
}

struct SaveState {
    GObjectPtr<GtkFileChooserNative> chooser;
    std::function<void(std::optional<std::string>, std::string)> done;
};

void onSaveResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<SaveState> state(static_cast<SaveState*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    try {
        if (response != GTK_RESPONSE_ACCEPT) {
            state->done(std::nullopt, {});
            return;
        }
        auto file = adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        GChars path(file ? g_file_get_path(file.get()) : nullptr);
        if (!path) {
            state->done(std::nullopt, "The chosen location is not a file on this computer.");
            return;
        }
        state->done(std::string(path.get()), {});
    } catch (...) {
    }
}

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
    if (g_lstat(job->path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) replaced = st.st_mode & 07777;
    const int mode = static_cast<int>(savedFileMode(replaced));
    if (g_file_set_contents_full(job->path.c_str(), p, static_cast<gssize>(job->bytes.size()),
                                 G_FILE_SET_CONTENTS_CONSISTENT, mode, &error)) {
        g_task_return_boolean(task, TRUE);
    } else {
        g_task_return_error(task, error);
    }
}

void onWritten(GObject*, GAsyncResult* result, gpointer) {
    GTask* task = G_TASK(result);
    auto* job = static_cast<WriteJob*>(g_task_get_task_data(task));
    ErrorSlot err;
    g_task_propagate_boolean(task, err.out());
    try {
        job->done(err ? err.message() : std::string());
    } catch (...) {
    }
}

struct OpenState {
    std::function<void(std::string)> done;
};

void onOpened(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenState> state(static_cast<OpenState*>(data));
    ErrorSlot err;
    g_app_info_launch_default_for_uri_finish(result, err.out());
    try {
        state->done(err ? err.message() : std::string());
    } catch (...) {
    }
}

}  // namespace

void askUser(GtkWindow* parent, const std::string& text, std::function<void(bool)> done) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Lumora");
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Answered from the signal, never from a nested loop, so other commands keep running.
    g_signal_connect(dialog, "response", G_CALLBACK(onAskResponse), new AskState{std::move(done)});
    gtk_window_present(GTK_WINDOW(dialog));
}

void chooseSavePath(GtkWindow* parent, const std::string& name,
                    std::function<void(std::optional<std::string>, std::string)> done) {
    auto* state =
        new SaveState{adopt(gtk_file_chooser_native_new(
                          nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr)),
                      std::move(done)};
    GtkFileChooserNative* chooser = state->chooser.get();
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(onSaveResponse), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void writeFileInBackground(std::string path, std::vector<std::uint8_t> bytes,
                           std::function<void(std::string)> done) {
    auto* job = new WriteJob{std::move(path), std::move(bytes), std::move(done)};
    GTask* task = g_task_new(nullptr, nullptr, onWritten, nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<WriteJob*>(p); });
    g_task_run_in_thread(task, writeInThread);
    g_object_unref(task);
}

void openInBrowser(const std::string& url, std::function<void(std::string)> done) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, onOpened,
                                            new OpenState{std::move(done)});
}

}  // namespace lumora
