// The host with a test hook: the same app, plus a line protocol on standard input and output so
// window tests can run script in a window's page and read what the host holds (windows, dialogs,
// tray). Built only for tests; the product binary has none of this.
//
// LUMORA_TEST_RELAY, read here and nowhere else, points the page at a relay of the test's own
// (an http URL on a loopback address, any port): desktop/config.js is served with that URL and
// the policy's connect-src allows its origin. Unset, the page set is the build's as it is.
//
// In:  {"id": 1, "op": "eval", "window": "main", "js": "return document.title"}
//      {"id": 2, "op": "windows"} | {"id": 3, "op": "tray"} | {"id": 4, "op": "quit"}
// Out: {"id": 1, "ok": true, "value": "Lumora"} or {"id": 1, "ok": false, "error": "..."}
//      {"event": "started"} | {"event": "loaded", "window": "main", "uri": "..."}
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app.hpp"
#include "command_line.hpp"
#include "shell/gl_free_ui.hpp"

namespace {

using lumora::App;
using nlohmann::json;

void send(const json& j) {
    // Bytes that are not valid UTF-8 are replaced instead of making dump throw, since page text
    // can hold anything. With no indent a message stays on one line, and std::endl flushes it so a
    // reader on a pipe is not left waiting.
    std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

// Carries the request's id across the asynchronous evaluation. handle allocates one per eval and
// onEvaluated frees it.
struct EvalCall {
    json id;
};

// Called from the main loop when the script, or the promise it returned, has settled. Other
// requests may have been answered in between, so a client must match answers by id and not by
// order.
void onEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes ownership first, so the early return below frees the call too.
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    // No value means the script threw or could not run; the answer then carries the error's
    // message.
    if (!value) {
        send({{"id", call->id}, {"ok", false}, {"error", error ? error->message : "failed"}});
        if (error) g_error_free(error);
        return;
    }
    // Stays null when the script returns undefined or something with no JSON form, such as a
    // function, so the answer has a "value" either way.
    json v = nullptr;
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) {
            v = json::parse(text, nullptr, false);
            g_free(text);
        }
    }
    g_object_unref(value);
    send({{"id", call->id}, {"ok", true}, {"value", v}});
}

// Lists the toplevels GTK knows of, hidden ones included, with further fields for message dialogs
// and file choosers.
json windowList() {
    json out = json::array();
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        // Null until the widget is realized; the xid is then reported as 0.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        // An untitled window gives a null title, which must become "" because a JSON string cannot
        // be built from a null pointer.
        json item = {{"title", gtk_window_get_title(w) ? gtk_window_get_title(w) : ""},
                     {"type", G_OBJECT_TYPE_NAME(w)},
                     {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))},
                     {"xid", gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0}};
        if (GTK_IS_MESSAGE_DIALOG(w)) {
            gchar* text = nullptr;
            g_object_get(w, "text", &text, nullptr);
            item["text"] = text ? text : "";
            g_free(text);
            // the answers as their buttons read, and which one Return presses
            json buttons = json::array();
            // Asks only for the OK and cancel responses; a button added under another response id
            // is not listed.
            for (const auto& [response, name] :
                 {std::pair{GTK_RESPONSE_OK, "ok"}, std::pair{GTK_RESPONSE_CANCEL, "cancel"}}) {
                GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response);
                if (!b || !GTK_IS_BUTTON(b)) continue;
                const gchar* label = gtk_button_get_label(GTK_BUTTON(b));
                // where it lies in the dialog, for a real click on it
                int x = 0, y = 0;
                // Turns the button's own corner into dialog coordinates, because its allocation
                // need not be relative to the dialog. A button at (200, 120) sized 80 by 30 is
                // reported with its centre at [240, 135].
                gtk_widget_translate_coordinates(b, GTK_WIDGET(w), 0, 0, &x, &y);
                GtkAllocation box;
                gtk_widget_get_allocation(b, &box);
                buttons.push_back({{"answer", name},
                                   {"label", label ? label : ""},
                                   {"default", static_cast<bool>(gtk_widget_has_default(b))},
                                   {"centre", {x + box.width / 2, y + box.height / 2}}});
            }
            item["buttons"] = buttons;
        }
        if (GTK_IS_FILE_CHOOSER(w)) {
            gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(w));
            item["currentName"] = name ? name : "";
            g_free(name);
        }
        out.push_back(item);
    }
    // Frees the list cells only; the windows in it are still GTK's.
    g_list_free(all);
    return out;
}

// State for the input watch. It lives in main's frame and the watch keeps its bare address, so it
// has to stay put while the main loop runs.
struct Hook {
    App* app = nullptr;
    std::string pending;
};

// Runs one request. All operations answer before returning except a started eval, whose answer
// comes from onEvaluated. The line may still end in its newline, which the JSON parser skips as
// white space.
void handle(Hook& hook, const std::string& line) {
    json msg = json::parse(line, nullptr, false);
    // A blank line, broken JSON or a bare value is dropped without an answer, as there is no id to
    // answer to.
    if (msg.is_discarded() || !msg.is_object()) return;
    // A request without an id is still run and gets "id": null back.
    const json id = msg.value("id", json());
    const std::string op = msg.value("op", "");
    App& app = *hook.app;
    if (op == "eval") {
        lumora::WebWindow* w = app.findWindow(msg.value("window", ""));
        if (!w) return send({{"id", id}, {"ok", false}, {"error", "no such window"}});
        const std::string js = msg.value("js", "");
        // The text is the body of an async function, so a script must use return to give a value
        // and may use await. The -1 says it is null-terminated. The EvalCall passes to onEvaluated
        // here.
        webkit_web_view_call_async_javascript_function(w->view(), js.c_str(), -1, nullptr, nullptr,
                                                       nullptr, nullptr, onEvaluated,
                                                       new EvalCall{id});
    } else if (op == "windows") {
        json labels = json::object();
        // A window that does not exist now has no entry, which is how a test tells it from a
        // hidden one with "visible": false.
        for (const char* label : {"main", "orb"}) {
            lumora::WebWindow* w = app.findWindow(label);
            if (!w) continue;
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtkWindow()));
            labels[label] = {
                {"xid", gdk ? gdk_x11_window_get_xid(gdk) : 0},
                {"visible", w->visible()},
                {"uri",
                 webkit_web_view_get_uri(w->view()) ? webkit_web_view_get_uri(w->view()) : ""}};
        }
        send({{"id", id},
              {"ok", true},
              {"value", {{"labels", labels}, {"toplevels", windowList()}}}});
    } else if (op == "tray") {
        const lumora::Tray* t = app.tray();
        // Having no tray is a valid state, answered with ok and a null value, not an error.
        if (!t) return send({{"id", id}, {"ok", true}, {"value", nullptr}});
        const auto& look = t->look();
        json colour = nullptr;
        if (look.colour) {
            // Room for "#", six hex digits and the terminating zero: red 255, green 128, blue 0
            // gives "#ff8000".
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", look.colour->r, look.colour->g,
                          look.colour->b);
            colour = hex;
        }
        // The icon is reported as a file path built from folder and name: a name ending in
        // "-symbolic" gets ".svg", any other ".png". Colour and title are null when unset, so a
        // test can tell that from an empty title.
        send({{"id", id},
              {"ok", true},
              {"value",
               {{"colour", colour},
                {"template", look.templateImage},
                {"tooltip", look.tooltip},
                {"title", look.title ? json(*look.title) : json(nullptr)},
                {"icon", t->iconFolder() + "/" + look.iconName +
                             (look.iconName.ends_with("-symbolic") ? ".svg" : ".png")}}}});
    } else if (op == "monitor") {
        lumora::WebWindow* w = app.findWindow(msg.value("window", ""));
        // An unknown window is not an error here: it gives position [0, 0] and a null monitor.
        // Otherwise the monitor is an array in the order x, y, width, height, scale.
        const auto m = w ? w->monitorArea() : std::nullopt;
        gint x = 0, y = 0;
        if (w) gtk_window_get_position(w->gtkWindow(), &x, &y);
        send(
            {{"id", id},
             {"ok", true},
             {"value",
              {{"position", {x, y}},
               {"monitor", m ? json{m->x, m->y, m->width, m->height, m->scale} : json(nullptr)}}}});
    } else if (op == "quit") {
        // Answered before quitting, so the client has its line before the app winds down.
        send({{"id", id}, {"ok", true}, {"value", nullptr}});
        app.quit();
    } else {
        send({{"id", id}, {"ok", false}, {"error", "unknown op"}});
    }
}

gboolean onInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    // A closed pipe can still hold unread lines, so reading goes on while G_IO_IN is set. Once
    // only the hang-up or error is left the watch is removed, or it would fire without end.
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        if (!(condition & G_IO_IN)) return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    // End of input ends the watch and nothing more; the app runs on until it is told to quit.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_free(line);
        return G_SOURCE_REMOVE;
    }
    // The line is null when the read would have blocked; the watch then waits for more.
    if (line) {
        // A field of the wrong type, such as a number for "op", makes the JSON library throw. The
        // exception must not unwind through GLib's C frames, so it is reported as an event,
        // without the request's id.
        try {
            handle(*hook, std::string(line, length));
        } catch (const std::exception& e) {
            send({{"event", "hook-error"}, {"error", e.what()}});
        }
        g_free(line);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before GTK starts, because gtk_init_check removes the options it knows from argc and
    // argv. linkArguments below sees what is left.
    const lumora::CommandLine line = lumora::readCommandLine({argv + 1, argv + argc}, "test");
    lumora::keepGlOutOfUiProcess();
    // Unlike gtk_init, this returns false when there is no display, which leaves the message and
    // exit code to us. The GL calls bracket it, and the second runs before the result is looked
    // at, so the failure path goes through it too.
    const bool opened = gtk_init_check(&argc, &argv);
    lumora::restoreGlEnvironment();
    if (!opened) {
        std::cerr << "Lumora could not start: no display could be opened" << std::endl;
        return 1;
    }
    // Declared before the App so that it is destroyed after it; the started hook and the input
    // watch both refer to it.
    Hook hook;
    App::Hooks hooks;
    // Page console output shares standard output with the protocol, so a client must expect lines
    // there that are not protocol messages.
    hooks.windowMade = [](App&, lumora::WebWindow& w) {
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(w.view()), TRUE);
    };
    hooks.pageLoaded = [](App&, lumora::WebWindow& w) {
        const char* uri = webkit_web_view_get_uri(w.view());
        send({{"event", "loaded"}, {"window", w.label()}, {"uri", uri ? uri : ""}});
    };
    // The watch is in place before "started" is sent, so a client may write requests as soon as it
    // reads that event.
    hooks.started = [&hook](App&) {
        GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput,
                       &hook);
        // The watch holds its own reference, so the channel lives until the watch is removed.
        g_io_channel_unref(in);
        send({{"event", "started"}, {"pid", static_cast<int>(getpid())}});
    };
    // An empty variable counts as unset.
    if (const char* relay = std::getenv("LUMORA_TEST_RELAY"); relay && *relay) {
        // Copied into the closure, because the pointer from getenv can go stale when the
        // environment changes.
        hooks.pagesMade = [url = std::string(relay)](lumora::PageSet& pages) {
            return pages.useRelay(url);
        };
    }
    App app(std::move(hooks));
    // Must be set before run, since handle follows this pointer without checking it.
    hook.app = &app;
    return app.run(argv[0], lumora::linkArguments(argc, argv), line.hidden);
}
