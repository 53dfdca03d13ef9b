#pragma once
// One top-level window holding one web view on a page of the app, with its own user content
// manager: the message channel of a window tells the host exactly which window is calling.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "../orb_place.hpp"
#include "gobject.hpp"

namespace lumora {

struct WindowLook {
    std::string label;
    std::string title;
    std::string page;  // path in the page set, "/index.html"
    LogicalSize size;
    std::optional<LogicalSize> minSize;
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool keepAbove = false;
    bool allWorkspaces = false;
    bool skipTaskbar = false;
    bool focusOnMap = true;
    // The page keeps its timers, animations and process at full speed while the window is
    // hidden, minimised or covered.
    bool runWhileHidden = false;
    // The page may start audio without a press (the engine's default lets only silent media
    // start by itself): a desk's urgent signals must ring after every load.
    bool audioWithoutPress = false;
    // The window's title follows the page's document title; `title` stands while the page has
    // none.
    bool titleFromPage = false;
};

class WebWindow {
  public:
    using MessageFn = std::function<void(WebWindow&, JSCValue*, WebKitScriptMessageReply*)>;
    using WindowFn = std::function<void(WebWindow&)>;

    // With `sharesProcessWith`, the page runs in that view's web process (one process for the
    // app's pages instead of one each); it still has its own channel and permissions.
    WebWindow(GtkApplication* app, WebKitWebContext* context, WebKitWebView* sharesProcessWith,
              WindowLook look, const std::string& shellScript, MessageFn onMessage,
              WindowFn onCloseRequest);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Starts loading the window's page; false with a reason when the channel cannot be set up.
    bool open(std::string& error);

    const std::string& label() const { return look_.label; }
    GtkWindow* gtkWindow() const { return window_; }
    WebKitWebView* view() const { return view_; }

    void show();
    void hide();
    void present();
    void deiconify();
    bool visible() const;
    void setInnerSize(LogicalSize size);
    void moveTo(int x, int y);

    // The full area of the monitor the window is on, else of the primary monitor; nothing
    // when the display reports neither.
    std::optional<MonitorArea> monitorArea() const;

    // Delivers a host event to the page's listeners.
    void dispatch(const std::string& event, const std::string& payloadJson);

    // Called each time the page has finished loading.
    void onLoaded(WindowFn fn) { loaded_ = std::move(fn); }

  private:
    void pinSize(LogicalSize size);
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onTitleChanged(WebKitWebView*, GParamSpec*, gpointer self);
    static gboolean onDrawClear(GtkWidget*, cairo_t* cr, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);

    WindowLook look_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWindow* window_ = nullptr;  // owned by GTK; destroyed in the destructor
    WebKitWebView* view_ = nullptr;
    MessageFn onMessage_;
    WindowFn onCloseRequest_;
    WindowFn loaded_;
};

}  // namespace lumora
