/* The floor for the IPC benchmark: the least a page-to-program call with a big argument can cost
 * in WebKitGTK. One web view with two bare script-message-with-reply handlers in the page's own
 * world: "upload" takes the arguments object, reads its "pad" text into the program and answers
 * null; "echo" reads its "handler" text and answers it as a new string. No token, no framing, no
 * JSON. The page runs the script named on the command line (the same timing loop the program's
 * page runs), which ends by posting its results to "done"; they are printed on standard output.
 *
 *   ipc_floor SCRIPT.js */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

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

static void on_done(WebKitUserContentManager *manager, JSCValue *value, gpointer app) {
    (void)manager;
    char *json = jsc_value_to_json(value, 0);
    printf("%s\n", json ? json : "null");
    fflush(stdout);
    g_free(json);
    g_application_quit(G_APPLICATION(app));
}

static char *script;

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
    WebKitUserScript *user = webkit_user_script_new(
        script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        NULL, NULL);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);

    GtkWidget *window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>floor</title>", NULL);
}

int main(int argc, char **argv) {
    if (argc != 2 || !g_file_get_contents(argv[1], &script, NULL, NULL)) {
        fprintf(stderr, "usage: ipc_floor SCRIPT.js\n");
        return 2;
    }
    GtkApplication *app = gtk_application_new("app.lumarth.benchipcfloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    char *args[] = {argv[0], NULL};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    g_free(script);
    return status;
}
