/*
 * Joins one GTK window and the web view inside it to the host. The constructor builds the
 * settings, content manager, view and window and connects the signals; open() then registers the
 * message channel, starts the load and realizes the window, so it must run before the page can
 * call the host. Page calls arrive in onScriptMessage and go on to onMessage_, while dispatch()
 * sends host events the other way as script. Handlers that need the object hold it as a raw
 * pointer until the destructor disconnects them.
 */
#include "web_window.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "../page_policy.hpp"
#include "guard.hpp"

namespace lumora {
namespace {

// The constructor's signal detail and the registration in open() must use this same name, or page
// calls reach no handler.
constexpr const char* kChannel = "lumora";

// Settings that slow down or suspend a page nobody is looking at.
constexpr const char* kHiddenPageThrottles[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
};

GObjectPtr<WebKitSettings> makeSettings(bool runWhileHidden) {
    auto settings = adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    // Two small pages need no GPU compositing; without it each page needs about half the memory
    // and nothing depends on the machine's GL drivers.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The throttles are looked up by identifier among the features this engine reports, so one
    // that the engine does not know is skipped without an error.
    if (runWhileHidden) {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* f = webkit_feature_list_get(features, i);
            for (const char* id : kHiddenPageThrottles) {
                if (g_strcmp0(webkit_feature_get_identifier(f), id) == 0) {
                    webkit_settings_set_feature_enabled(s, f, FALSE);
                }
            }
        }
        // The features are borrowed from the list, so it is released only after the last one has
        // been used.
        webkit_feature_list_unref(features);
    }
    return settings;
}

}  // namespace

WebWindow::WebWindow(GtkApplication* app, WebKitWebContext* context,
                     WebKitWebView* sharesProcessWith, WindowLook look,
                     const std::string& shellScript, MessageFn onMessage, WindowFn onCloseRequest)
    : look_(std::move(look)),
      content_(adopt(webkit_user_content_manager_new())),
      onMessage_(std::move(onMessage)),
      onCloseRequest_(std::move(onCloseRequest)) {
    // Only the app's own pages get the shell interface.
    const char* allow[] = {"lumora://app/*", nullptr};
    // Injection at document start puts the shell interface in place before the page's own scripts
    // run, and frames inside the page do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(shellScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    // The content manager keeps its own reference to the script, so the local one is dropped here.
    webkit_user_script_unref(script);

    auto settings = makeSettings(look_.runWhileHidden);
    if (look_.audioWithoutPress) {
        webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    }
    // A view takes its website policies only at construction, so the autoplay choice has to be
    // made before the view exists.
    auto policies = adopt(look_.audioWithoutPress
                              ? webkit_website_policies_new_with_policies(
                                    "autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                              : webkit_website_policies_new());
    // The related view can also be set only at construction. In that case no context is passed,
    // because the new view takes the context of the view it is related to.
    view_ = sharesProcessWith
                ? WEBKIT_WEB_VIEW(g_object_new(
                      WEBKIT_TYPE_WEB_VIEW, "related-view", sharesProcessWith,
                      "user-content-manager", content_.get(), "settings", settings.get(),
                      "website-policies", policies.get(), nullptr))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                               "user-content-manager", content_.get(), "settings",
                                               settings.get(), "website-policies", policies.get(),
                                               nullptr));

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // A GtkApplication keeps running while it has windows, and a hidden window still counts as
    // one.
    gtk_window_set_application(window_, app);
    gtk_window_set_title(window_, look_.title.c_str());
    gtk_window_set_default_size(window_, look_.size.width, look_.size.height);
    gtk_window_set_decorated(window_, look_.decorated);
    gtk_window_set_keep_above(window_, look_.keepAbove);
    gtk_window_set_skip_taskbar_hint(window_, look_.skipTaskbar);
    gtk_window_set_skip_pager_hint(window_, look_.skipTaskbar);
    gtk_window_set_focus_on_map(window_, look_.focusOnMap);
    if (look_.allWorkspaces) gtk_window_stick(window_);
    if (look_.minSize) {
        // Each call that sets geometry hints replaces the earlier ones, so this minimum lasts only
        // for a resizable window; pinSize below overwrites it otherwise.
        GdkGeometry hints{};
        hints.min_width = look_.minSize->width;
        hints.min_height = look_.minSize->height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // A window the user may not resize is pinned to its size by the hints rather than by GTK's
    // resizable flag: GTK would size such a window to the web view's content and never shrink it.
    if (!look_.resizable) pinSize(look_.size);
    // The visual must be chosen before the window is realized, which happens in open(). Without an
    // RGBA visual or a running compositor the window keeps its default visual.
    if (look_.transparent) {
        GdkScreen* screen = gtk_window_get_screen(window_);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        // Three layers have to give way for the desktop to show through: the theme background
        // (app-paintable), the window surface (onDrawClear) and the view's own background colour.
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(onDrawClear), nullptr);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    // The new view has a floating reference, which the container takes over. From here the window
    // owns the view, and view_ is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    if (look_.titleFromPage) {
        g_signal_connect(view_, "notify::title", G_CALLBACK(onTitleChanged), this);
    }
    // The part after the colons is the signal detail, which limits the handler to messages of this
    // one channel. It is connected before open() registers the channel, so no early message is
    // missed.
    const std::string signal = std::string("script-message-with-reply-received::") + kChannel;
    g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), this);
}

// Handlers go first, because destroying the window can emit signals and the content manager may
// outlive this object if something else holds a reference. The view is handled before the window,
// since destroying the window gives up the reference that keeps the view alive.
WebWindow::~WebWindow() {
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// The channel is registered before the load starts, so the page finds it from its first script on.
// If that fails, nothing is loaded.
bool WebWindow::open(std::string& error) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), kChannel, nullptr)) {
        error = "the command channel of the " + look_.label + " window could not be set up";
        return false;
    }
    const std::string uri = std::string(kAppOrigin) + look_.page;
    webkit_web_view_load_uri(view_, uri.c_str());
    // Realizing creates the GDK window without showing it; gtk_widget_get_window would return null
    // below without this step.
    gtk_widget_realize(GTK_WIDGET(window_));
    if (!look_.resizable) {
        // A window the user cannot resize or minimise: say so to the window manager as well.
        gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window_)),
                                 static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    }
    return true;
}

void WebWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

// Focus goes to the view so that key presses reach the page as soon as the window is up.
void WebWindow::present() {
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void WebWindow::deiconify() { gtk_window_deiconify(window_); }

// This is GTK's own visible flag, so a minimised or fully covered window still counts as visible.
bool WebWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// Equal minimum and maximum hints leave the window manager a single permitted size.
void WebWindow::pinSize(LogicalSize size) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = size.width;
    hints.min_height = hints.max_height = size.height;
    gtk_window_set_geometry_hints(
        window_, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void WebWindow::setInnerSize(LogicalSize size) {
    // The pin has to move first, because a resize is held within the current hints and the old pin
    // would keep the old size.
    if (!look_.resizable) pinSize(size);
    gtk_window_resize(window_, size.width, size.height);
}

// Takes logical pixels, while monitorArea answers in physical ones: at scale 2 a physical x of
// 3840 is 1920 here. The window manager may adjust the move, and Wayland does not let a client
// place its window.
void WebWindow::moveTo(int x, int y) { gtk_window_move(window_, x, y); }

std::optional<MonitorArea> WebWindow::monitorArea() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // The monitor holding most of the window; GDK's own lookup answers the nearest monitor even
    // for a window on none, and may miss a move made from outside.
    GdkMonitor* monitor = nullptr;
    // There is no GDK window before open() has realized the widget; the primary monitor is used
    // then.
    if (gdk) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        int best = 0;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle area{}, overlap{};
            gdk_monitor_get_geometry(m, &area);
            // A 400 by 300 frame at x 1900, across two monitors that meet at 1920, overlaps the
            // left one by 20 * 300 = 6000 and the right one by 380 * 300 = 114000, so the right
            // one wins. On a tie the monitor listed first stays.
            if (gdk_rectangle_intersect(&frame, &area, &overlap) &&
                overlap.width * overlap.height > best) {
                best = overlap.width * overlap.height;
                monitor = m;
            }
        }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    // GDK gives the geometry in logical pixels; the placement works from physical ones.
    const int s = gdk_monitor_get_scale_factor(monitor);
    // At scale 2 a monitor of 1920 by 1080 logical pixels is answered as 3840 by 2160.
    return MonitorArea{static_cast<double>(r.x) * s, static_cast<double>(r.y) * s,
                       static_cast<double>(r.width) * s, static_cast<double>(r.height) * s,
                       static_cast<double>(s)};
}

void WebWindow::dispatch(const std::string& event, const std::string& payloadJson) {
    using nlohmann::json;
    // Dumping a string as JSON yields a quoted and escaped script literal, so no quote or line
    // break in the data can end it early. Malformed UTF-8 is replaced, where the default handler
    // would throw.
    const auto quote = [](const std::string& s) {
        return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    // The payload is quoted as well, so the page receives JSON text and not an object. The check
    // in front makes the call do nothing on a page that has not defined the function.
    const std::string script = "window.__lumoraDispatch && window.__lumoraDispatch(" +
                               quote(event) + ", " + quote(payloadJson) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

gboolean WebWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    guarded("closing a window", [&] {
        // The window is already hidden when the callback runs, so visible() answers false there.
        w->hide();
        if (w->onCloseRequest_) w->onCloseRequest_(*w);
    });
    // TRUE stops GTK's default handler, which would destroy the window and leave window_ and view_
    // dangling.
    return TRUE;  // closing only hides
}

gboolean WebWindow::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // When the call fails the page still gets an answer, so its promise is rejected instead of
    // staying pending.
    if (!guarded("a page call", [&] { w->onMessage_(*w, value, reply); })) {
        webkit_script_message_reply_return_error_message(reply,
                                                         "The host could not run this call.");
    }
    return TRUE;
}

gboolean WebWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Other decisions, such as those on responses, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A navigation without a readable address is refused like one the page policy does not allow.
    if (!uri || !navigationAllowed(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void WebWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // WebKit reports the finished state after a failed load too, so the callback alone does not
    // prove that the page arrived.
    if (event != WEBKIT_LOAD_FINISHED || !w->loaded_) return;
    guarded("a page load", [&] { w->loaded_(*w); });
}

void WebWindow::onTitleChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    const char* title = webkit_web_view_get_title(view);
    // A null or empty page title falls back to the fixed one.
    gtk_window_set_title(w->window_, title && *title ? title : w->look_.title.c_str());
}

gboolean WebWindow::onDrawClear(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // The source operator overwrites the old pixels including their alpha; with the default
    // operator, painting a fully transparent colour would change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    // FALSE lets the drawing go on, so the web view is painted over the cleared surface.
    return FALSE;
}

GtkWidget* WebWindow::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no page opens windows of its own
}

}  // namespace lumora
