/* The floor for the IPC benchmark: the least a page-to-program call with a big argument can cost
 * in WebKitGTK. One web view with two bare script-message-with-reply handlers in the page's own
 * world: "upload" takes the arguments object, reads its "pad" text into the program and answers
 * null; "echo" reads its "handler" text and answers it as a new string. No token, no framing, no
 * JSON. Like the program, it stays up between batches: "ready" is printed once the page has
 * loaded, and each line read on standard input runs the script named on the command line (the
 * same timing loops the program's page runs) in the page, with the line as window.__benchWhich
 * (which loop), and the script ends by posting its results to "done"; they are printed on standard
 * output as one line. End of input ends it.
 *
 *   ipc_floor SCRIPT.js */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

/* The program's test of a software rasteriser, so that the floor draws as the program does. */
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

static char *text_member(JSCValue *value, const char *name) {
    JSCValue *member = jsc_value_object_get_property(value, name);
    char *text = jsc_value_is_string(member) ? jsc_value_to_string(member) : g_strdup("");
    g_object_unref(member);
    return text;
}

static gboolean on_upload(WebKitUserContentManager *manager, JSCValue *value,
                          WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager;
    (void)data;
    g_free(text_member(value, "pad"));
    JSCValue *answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static gboolean on_echo(WebKitUserContentManager *manager, JSCValue *value,
                        WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager;
    (void)data;
    char *text = text_member(value, "handler");
    JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), text);
    g_free(text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static void on_done(WebKitUserContentManager *manager, WebKitJavascriptResult *result,
                    gpointer app) {
    (void)manager;
    char *json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    (void)app;
    printf("%s\n", json ? json : "null");
    fflush(stdout);
    g_free(json);
}

static char *script;
static WebKitWebView *view;

static gboolean on_input(GIOChannel *input, GIOCondition condition, gpointer app) {
    (void)condition;
    char *line = NULL;
    GIOStatus status = g_io_channel_read_line(input, &line, NULL, NULL, NULL);
    if (status == G_IO_STATUS_AGAIN) return TRUE;
    if (status != G_IO_STATUS_NORMAL) {
        g_free(line);
        g_application_quit(G_APPLICATION(app));
        return FALSE;
    }
    g_strstrip(line);
    char *which = g_strescape(line, NULL);
    char *run = g_strdup_printf("window.__benchWhich = \"%s\";\n%s", which, script);
    webkit_web_view_evaluate_javascript(view, run, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(run);
    g_free(which);
    g_free(line);
    return TRUE;
}

static void on_load(WebKitWebView *web_view, WebKitLoadEvent event, gpointer app) {
    (void)web_view;
    if (event != WEBKIT_LOAD_FINISHED) return;
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, app);
    g_io_channel_unref(input);
    printf("ready\n");
    fflush(stdout);
}

static void on_activate(GtkApplication *app, gpointer data) {
    (void)data;
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "upload", NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-with-reply-received::upload", G_CALLBACK(on_upload),
                     NULL);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
    g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), app);
    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
    if (software_gl()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), app);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<!doctype html><title>floor</title>", NULL);
}

int main(int argc, char **argv) {
    if (argc != 2 || !g_file_get_contents(argv[1], &script, NULL, NULL)) {
        fprintf(stderr, "usage: ipc_floor SCRIPT.js\n");
        return 2;
    }
    if (software_gl()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    GtkApplication *app = gtk_application_new("app.lumarth.benchipcfloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    char *args[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    g_free(script);
    return status;
}
