/* The floor for the app's start: a bare program with one WebKitGTK window, made with the app's
 * own web settings (no GPU compositing, the document-viewer cache model, its own data folders,
 * pages from a secure custom scheme, no GL driver in the window process), showing a tiny page of
 * one colour. The start benchmark
 * measures launch to that colour on the screen beside the app's own start. */
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
    "<body style=\"margin:0;background:#1d4ed8\"></body></html>";

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
    (void)unused;
    GInputStream* body = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
    webkit_uri_scheme_request_finish(request, body, sizeof kPage - 1, "text/html");
    g_object_unref(body);
}

static gboolean quit(GtkWidget* w, GdkEvent* e, gpointer unused) {
    (void)w, (void)e, (void)unused;
    gtk_main_quit();
    return TRUE;
}

/* As the app does: GDK without GL, and libglvnd's EGL vendor list read once while empty. */
static void keep_gl_out(void) {
    typedef const char* (*QueryString)(void*, int);
    QueryString query = (QueryString)dlsym(RTLD_DEFAULT, "eglQueryString");
    if (!query) return;
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1);
    query(NULL, 0x3055);
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

int main(int argc, char** argv) {
    setenv("GDK_GL", "disable", 1);
    keep_gl_out();
    gtk_init(&argc, &argv);
    unsetenv("GDK_GL");
    gchar* data = g_build_filename(g_get_user_data_dir(), "lumora-floor", NULL);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), "lumora-floor", NULL);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "lumora");
    webkit_web_context_register_uri_scheme(context, "lumora", serve, NULL, NULL);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "settings", settings, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Lumora floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "lumora://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(settings);
    g_object_unref(context);
    g_object_unref(manager);
    g_free(data);
    g_free(cache);
    return 0;
}
