/* The floor of the manager's window stack, for bench/startup-bench: a GTK 3 window with one
 * WebKitGTK 4.1 view on a tiny page served from a custom secure scheme, set up the way the
 * manager's shell sets up its own (same window size, hardware acceleration never, shared-memory
 * rendering and no JavaScript JIT unless the user chose otherwise, the sandbox off when running
 * as root) and nothing else. It reports its first paint and its "interactive" moment on
 * standard error with the manager's own lines, so the benchmark reads both programs alike:
 *
 *   tessalo: first paint at <epoch ms> ms
 *   tessalo: console interactive at <epoch ms> ms
 *
 * With a folder argument the floor shows that folder's index.html instead of its one line: the
 * static copy of the console's first view that bench/startup-bench writes from the console's
 * build (same markup, style sheets and fonts; no script but the signals).
 *
 * Never installed or shipped; it runs until it is killed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* One line of Chinese text, since every text of the console is Chinese: the CJK font that any
 * page of this product maps is part of the floor. */
static const char k_page[] =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>floor</title></head>"
    "<body><p>你好</p>"
    "<script>requestAnimationFrame(function () { setTimeout(function () {"
    " window.webkit.messageHandlers.floor.postMessage('interactive'); }, 0); });</script>"
    "</body></html>";

/* The same first-paint report as the manager's page bridge: two frames after the document
 * is parsed. */
static const char k_paint_script[] =
    "(function () {"
    "  var report = function () { requestAnimationFrame(function () { requestAnimationFrame(function () {"
    "    window.webkit.messageHandlers.floor.postMessage('paint'); }); }); };"
    "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', report, { once: true });"
    "  else report();"
    "})();";

/* The folder of a static page, or NULL for the one-line page. */
static const char* g_folder = NULL;

static const char* mime_of(const char* path) {
    static const struct { const char* ext; const char* mime; } k_types[] = {
        {".html", "text/html"}, {".css", "text/css"},  {".js", "text/javascript"}, {".woff2", "font/woff2"},
        {".woff", "font/woff"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
    };
    const char* dot = strrchr(path, '.');
    for (size_t i = 0; dot && i < sizeof k_types / sizeof k_types[0]; ++i)
        if (strcmp(dot, k_types[i].ext) == 0) return k_types[i].mime;
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    if (!g_folder) {
        GInputStream* stream = g_memory_input_stream_new_from_data(k_page, (gssize)strlen(k_page), NULL);
        webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(k_page), "text/html");
        g_object_unref(stream);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    gchar* file = NULL;
    gchar* bytes = NULL;
    gsize size = 0;
    /* Only plain names below the folder: the snapshot holds nothing else. */
    if (path && path[0] == '/' && !strstr(path, "..")) file = g_build_filename(g_folder, path + 1, NULL);
    if (!file || !g_file_get_contents(file, &bytes, &size, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the snapshot");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(file));
    g_object_unref(stream);
    g_free(file);
}

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)data;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const long long now_ms = (long long)(g_get_real_time() / 1000);
    if (strcmp(text, "paint") == 0) fprintf(stderr, "tessalo: first paint at %lld ms\n", now_ms);
    if (strcmp(text, "interactive") == 0) fprintf(stderr, "tessalo: console interactive at %lld ms\n", now_ms);
    fflush(stderr);
    g_free(text);
}

int main(int argc, char** argv) {
    if (argc > 1) g_folder = argv[1];
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("JSC_useJIT", "0", 0);
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "startup-floor: cannot open a display\n");
        return 1;
    }

    WebKitWebContext* context = webkit_web_context_new();
    if (geteuid() == 0) webkit_web_context_set_sandbox_enabled(context, FALSE);
    webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(k_paint_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), NULL);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, NULL));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 820);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
