/* The floor for the shell benchmark: the least a WebKitGTK program doing the program's visible
 * work can be. One GTK window of the program's size, undecorated, on the program's background
 * colour, with a web view drawn with the program's graphics settings (where OpenGL is a software
 * rasteriser: no compositing and Skia painting on the CPU, exactly as src/shell/application.cpp
 * decides), shown once its page has loaded. No bridge, no commands, no tray.
 *
 *   floor                 an empty page (the memory floor)
 *   floor --page DIR      DIR/index.html and the files beside it, served on the program's own
 *                         scheme and origin (lumarth://localhost/), from memory as the program
 *                         serves its assets: the start floor, with a static copy of the program's
 *                         first screen in DIR
 *
 * With LUMARTH_BENCH_PROBE naming a script file, that script runs at the start of every document
 * in the page's world, and what it posts to window.webkit.messageHandlers.lumarthProbe is printed
 * on standard output as "probe <text>", as the program's test build does (the same probe for
 * both, bench/shell/probe.js). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *page_dir;

/* The same test as the program's: Mesa told to use software, or no GPU render node at all. */
static gboolean software_gl(void) {
    const char *forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && g_strcmp0(forced, "0") != 0 && g_ascii_strcasecmp(forced, "false") != 0)
        return TRUE;
    GDir *dri = g_dir_open("/dev/dri", 0, NULL);
    if (!dri) return TRUE;
    gboolean render_node = FALSE;
    const char *name;
    while ((name = g_dir_read_name(dri)) != NULL) {
        if (g_str_has_prefix(name, "renderD")) {
            render_node = TRUE;
            break;
        }
    }
    g_dir_close(dri);
    return !render_node;
}

static const char *mime_of(const char *path) {
    static const struct {
        const char *suffix, *mime;
    } types[] = {{".html", "text/html"},   {".css", "text/css"},     {".js", "text/javascript"},
                 {".woff2", "font/woff2"}, {".png", "image/png"},    {".webp", "image/webp"},
                 {".svg", "image/svg+xml"}, {".webm", "video/webm"}};
    for (size_t i = 0; i < G_N_ELEMENTS(types); i++)
        if (g_str_has_suffix(path, types[i].suffix)) return types[i].mime;
    return "application/octet-stream";
}

/* The files of the page, read once and served from memory like the program's asset table. */
static GHashTable *files;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    GBytes *bytes = g_hash_table_lookup(files, path);
    if (!bytes) {
        char *file = g_build_filename(page_dir, path, NULL);
        char *contents = NULL;
        gsize size = 0;
        if (strstr(path, "..") == NULL && g_file_get_contents(file, &contents, &size, NULL)) {
            bytes = g_bytes_new_take(contents, size);
            g_hash_table_insert(files, g_strdup(path), bytes);
        }
        g_free(file);
    }
    if (!bytes) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse *response =
        webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, mime_of(path));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void on_probe(WebKitUserContentManager *manager, WebKitJavascriptResult *result,
                     gpointer data) {
    (void)manager;
    (void)data;
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    printf("probe %s\n", text ? text : "");
    fflush(stdout);
    g_free(text);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(window));
}

static void on_activate(GtkApplication *app, gpointer data) {
    (void)data;
    WebKitWebContext *context = webkit_web_context_new();
    if (page_dir) {
        files = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
        webkit_web_context_register_uri_scheme(context, "lumarth", serve, NULL, NULL);
        WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "lumarth");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lumarth");
    }
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    const char *probe_file = g_getenv("LUMARTH_BENCH_PROBE");
    char *probe = NULL;
    if (probe_file && g_file_get_contents(probe_file, &probe, NULL, NULL)) {
        WebKitUserScript *script =
            webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_free(probe);
        g_signal_connect(content, "script-message-received::lumarthProbe", G_CALLBACK(on_probe),
                         NULL);
        webkit_user_content_manager_register_script_message_handler(content, "lumarthProbe");
    }
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    g_object_unref(content);
    g_object_unref(context);
    if (software_gl()) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GdkRGBA background = {10 / 255.0, 11 / 255.0, 13 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    if (page_dir) {
        webkit_web_view_load_uri(view, "lumarth://localhost/index.html");
    } else {
        webkit_web_view_load_html(view, "<!doctype html><title>floor</title>", NULL);
    }
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--page") == 0) {
        page_dir = argv[2];
    } else if (argc != 1) {
        fprintf(stderr, "usage: floor [--page DIR]\n");
        return 2;
    }
    /* As the program: set before GTK starts threads, inherited by the web process. */
    if (software_gl()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    GtkApplication *app = gtk_application_new("app.lumarth.benchfloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    char *args[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
