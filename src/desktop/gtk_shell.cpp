// The shell on GTK 3 and WebKitGTK 4.1: one window, one web view, the app scheme, the script
// bridge and the native file dialogs.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets.h"
#include "bridge.h"
#include "replies.h"
#include "shell.h"

namespace desktop {

namespace {

constexpr const char* bridge_name = "qv";

const std::string scheme_name(app_scheme);
const std::string page_origin(app_origin);

std::string_view text_or_empty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Runs the body of a GTK, GLib or WebKit callback: an exception must not unwind into C code.
// Whatever the body left unanswered is answered when its PendingReply goes.
template <typename F>
void guarded(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        g_warning("qvManager: %s: %s", where, e.what());
    } catch (...) {
        g_warning("qvManager: %s: unknown exception", where);
    }
}

// ---- file dialogs ----

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    if (path.find('/') != std::string::npos && g_file_test(dir, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, dir);
    if (saving)
        gtk_file_chooser_set_current_name(chooser, base);
    else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
        gtk_file_chooser_set_filename(chooser, path.c_str());
    g_free(dir);
    g_free(base);
}

class GtkDialogs final : public Dialogs {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    void open_file(const DialogOptions& options, DialogDone done) override {
        show(GTK_FILE_CHOOSER_ACTION_OPEN, options, std::move(done));
    }
    void save_file(const DialogOptions& options, DialogDone done) override {
        show(GTK_FILE_CHOOSER_ACTION_SAVE, options, std::move(done));
    }
    // A save dialog over one of our own dialogs rather than over the window.
    void save_file_over(GtkWindow* parent, const DialogOptions& options, DialogDone done) {
        show(GTK_FILE_CHOOSER_ACTION_SAVE, options, std::move(done), parent);
    }

private:
    void show(GtkFileChooserAction action, const DialogOptions& options, DialogDone done, GtkWindow* parent = nullptr) {
        bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
        const char* title = options.title ? options.title->c_str() : (saving ? "Save File" : "Open File");
        GtkFileChooserNative* native = gtk_file_chooser_native_new(title, parent ? parent : parent_, action,
                                                                   saving ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        if (saving)
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        else
            gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        for (const auto& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, filter_pattern(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        if (options.default_path) apply_default_path(chooser, *options.default_path, saving);

        // The dialog answers from its response signal, so the main loop keeps running meanwhile.
        auto* pending = new DialogDone(std::move(done));
        g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    static void on_response(GtkNativeDialog* native, int response, gpointer data) {
        std::unique_ptr<DialogDone> done(static_cast<DialogDone*>(data));
        std::vector<std::string> paths;
        GSList* names =
            response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)) : nullptr;
        guarded("file dialog", [&] {
            for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
            (*done)(std::move(paths));
        });
        g_slist_free_full(names, g_free);
        g_object_unref(native);
    }

    GtkWindow* parent_ = nullptr;
};

// ---- the shell ----

// What the user can still export after the page's web process ended, and what became of it.
struct Recovery {
    struct Entry {
        UnexportedDoc doc;
        GtkWidget* button = nullptr;
        bool exported = false;
    };
    GtkWidget* dialog = nullptr;
    GtkWidget* restart = nullptr;
    const char* reason = "";
    bool listed = false;
    std::optional<std::string> list_error;
    std::vector<Entry> entries;         // response i exports entries[i]
    std::vector<std::string> outcomes;  // one line per export tried
    bool busy = true;                   // listing, or an export under way
};

struct Shell {
    ShellHooks hooks;
    GtkDialogs dialogs;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string start;                   // the page's address
    bool page_shown = false;             // the app's page has been committed to the view
    bool closing = false;                // the event loop has ended
    GtkWidget* confirmation = nullptr;   // the open close confirmation, if any
    std::unique_ptr<Recovery> recovery;  // open from the page's end until it is started again
    // Replies waiting for the page's fetch; shared with the answers still on their way.
    std::shared_ptr<ReplyStore> replies;
};

// One pending bridge reply; answered exactly once, rejected if it is dropped unanswered. A reply
// is kept in the store and the page gets its number, which it fetches the text by: turning the
// text into a script value here would take seconds on the main thread for a large document.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<ReplyStore> replies)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          replies_(std::move(replies)) {}
    ~PendingReply() {
        if (reply_) answer({Answer::Kind::Rejection, "qvManager: the call was dropped unanswered"});
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(Answer a) {
        if (!reply_) return;
        if (a.kind == Answer::Kind::Reply) {
            auto id = static_cast<double>(replies_->keep(std::move(a.text)));
            JSCValue* value = jsc_value_new_number(context_, id);
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply_, a.text.c_str());
        }
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::shared_ptr<ReplyStore> replies_;
};

// A string property of the posted {cmd, args} object; none when absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (value && jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    if (value) g_object_unref(value);
    return text;
}

void serve_call(Shell* shell, JSCValue* message, const std::shared_ptr<PendingReply>& pending) {
    // Only our own page may call native code.
    if (!is_app_page(text_or_empty(webkit_web_view_get_uri(shell->view))))
        return pending->answer(
            {Answer::Kind::Rejection, "qvManager: calls are answered only for the application page"});
    std::optional<std::string> cmd, args;
    if (jsc_value_is_object(message)) {
        cmd = string_property(message, "cmd");
        args = string_property(message, "args");
    }
    if (!cmd || !args)
        return pending->answer({Answer::Kind::Rejection, "qvManager: a call is {cmd, args} with args as JSON text"});
    // The payloads the page holds, "LEFT,RIGHT"; a page that names none gets whole replies.
    HeldPayloads held = read_held(string_property(message, "held").value_or(""));
    Accepts accepts{string_property(message, "accept") == "gzip"};
    shell->hooks.handle_call(*cmd, *args, held, accepts, shell->dialogs,
                             [pending](Answer a) { pending->answer(std::move(a)); });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), shell->replies);
    try {
        serve_call(shell, message, pending);
    } catch (const std::bad_alloc&) {
        // Reading the call's text can run out of memory too; the text of this answer is too short
        // to need any.
        pending->answer({Answer::Kind::Rejection, "Out of memory"});
    } catch (const std::exception& e) {
        pending->answer({Answer::Kind::Rejection, std::string("qvManager: internal error: ") + e.what()});
    } catch (...) {
        pending->answer({Answer::Kind::Rejection, "qvManager: internal error"});
    }
    return TRUE;
}

// Answers a scheme request with the served file, or a 404 when there is none. The body is moved
// into the stream, not copied: a reply can be tens of megabytes.
void finish_scheme_request(WebKitURISchemeRequest* request, std::optional<assets::Served> served) {
    bool found = served.has_value();
    if (!found) served = assets::Served{"text/plain", "Not found"};

    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy).c_str());
    // The page tells a packed reply by its type, and the headers given here are all it sees.
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Serves the page from the embedded table, and the kept replies to the app's own page only;
// anything else is a 404.
void serve_request(Shell* shell, WebKitURISchemeRequest* request) {
    std::string_view uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
    std::optional<assets::Served> served;
    if (is_reply_uri(uri)) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        if (view == shell->view && is_app_page(text_or_empty(webkit_web_view_get_uri(view))))
            if (auto text = shell->replies->take(uri)) {
                std::string_view type = is_gzip(*text) ? packed_media_type : "application/json";
                served = assets::Served{std::string(type), std::move(*text)};
            }
    } else if (is_app_page(uri)) {
        served = assets::load(webkit_uri_scheme_request_get_path(request));
    }
    finish_scheme_request(request, std::move(served));
}

void fail_scheme_request(WebKitURISchemeRequest* request, const char* what) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, what);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    try {
        serve_request(static_cast<Shell*>(data), request);
    } catch (const std::exception& e) {
        fail_scheme_request(request, e.what());
    } catch (...) {
        fail_scheme_request(request, "unknown exception");
    }
}

Navigation navigation_kind(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return Navigation::Reload;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return Navigation::History;
    default: return Navigation::Load;
    }
}

// Reloads and history steps would bring the page back empty while the store still holds the
// documents, so whatever asks for them (a key, a menu, a script) is refused here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool page_shown = static_cast<Shell*>(data)->page_shown;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        navigation_allowed(text_or_empty(uri), navigation_kind(action), page_shown))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED && is_app_page(text_or_empty(webkit_web_view_get_uri(view))))
        static_cast<Shell*>(data)->page_shown = true;
}

// Only entries that act on text stay; Back, Forward, Stop, Reload, Inspect and the rest go.
bool keeps_menu_action(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return true;
    default: return false;
    }
}

void trim_context_menu(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> drop;
    bool after_entry = false;  // separators survive only between kept entries
    WebKitContextMenuItem* separator = nullptr;
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_entry || separator)
                drop.push_back(item);
            else
                separator = item;
        } else if (keeps_menu_action(webkit_context_menu_item_get_stock_action(item))) {
            after_entry = true;
            separator = nullptr;
        } else {
            drop.push_back(item);
        }
    }
    if (separator) drop.push_back(separator);
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    bool trimmed = false;
    guarded("context menu", [&] {
        trim_context_menu(menu);
        trimmed = true;
    });
    // Nothing left, or not trimmed: show no menu.
    return !trimmed || webkit_context_menu_get_n_items(menu) == 0;
}

// ---- the page's web process ended ----

constexpr int restart_page_response = 1000;

std::string display_path(const std::string& path) {
    char* shown = g_filename_display_name(path.c_str());
    std::string text = shown;
    g_free(shown);
    return text;
}

void update_recovery(Recovery& r) {
    bool left_out = false;
    for (auto& e : r.entries) {
        gtk_widget_set_visible(e.button, !e.exported);
        gtk_widget_set_sensitive(e.button, !r.busy);
        left_out = left_out || !e.exported;
    }
    gtk_widget_set_sensitive(r.restart, !r.busy);
    std::string text = r.reason;
    if (!r.listed)
        text += " Looking for unexported changes…";
    else if (r.list_error)
        text += " The documents cannot be read: " + *r.list_error;
    else if (left_out)
        text += " Your documents are kept, but the page starts again empty: export the changed sides first.";
    else
        text += " No changes are left unexported.";
    for (const auto& line : r.outcomes) text += "\n" + line;
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(r.dialog), "%s", text.c_str());
}

void restart_page(Shell* shell) {
    gtk_widget_destroy(shell->recovery->dialog);
    shell->recovery.reset();
    shell->replies->clear();
    // A fresh load, which the navigation policy allows only while no page is shown.
    shell->page_shown = false;
    webkit_web_view_load_uri(shell->view, shell->start.c_str());
}

void finish_export(Shell* shell, std::size_t index, const std::string& path, std::optional<std::string> error) {
    if (!shell->recovery || shell->closing) return;
    Recovery& r = *shell->recovery;
    auto& entry = r.entries.at(index);
    if (error) {
        r.outcomes.push_back("Export failed for " + entry.doc.label + ": " + *error);
    } else {
        entry.exported = true;
        r.outcomes.push_back("Exported " + entry.doc.label + " to " + display_path(path) + ".");
    }
    r.busy = false;
    update_recovery(r);
}

void export_entry(Shell* shell, std::size_t index) {
    Recovery& r = *shell->recovery;
    const UnexportedDoc& doc = r.entries.at(index).doc;
    DialogOptions options;
    options.title = "Export " + doc.label + " XML";
    options.default_path = doc.default_name;
    options.filters.push_back({"Kelvara XML", {"xml"}});
    r.busy = true;
    update_recovery(r);
    shell->dialogs.save_file_over(GTK_WINDOW(r.dialog), options, [shell, index](std::vector<std::string> paths) {
        if (!shell->recovery || shell->closing) return;
        if (paths.empty()) {
            shell->recovery->busy = false;
            return update_recovery(*shell->recovery);
        }
        std::string path = paths.front();
        shell->hooks.export_doc(shell->recovery->entries.at(index).doc.key, path,
                                [shell, index, path](std::optional<std::string> error) {
                                    finish_export(shell, index, path, std::move(error));
                                });
    });
}

void on_recovery_response(GtkDialog*, int response, gpointer data) {
    guarded("page stopped", [&] {
        auto* shell = static_cast<Shell*>(data);
        // Escape and the dialog's own close change nothing: it goes only when the page starts
        // again, and closing the window still works meanwhile.
        if (!shell->recovery || shell->recovery->busy) return;
        if (response == restart_page_response) return restart_page(shell);
        if (response >= 0 && static_cast<std::size_t>(response) < shell->recovery->entries.size())
            export_entry(shell, static_cast<std::size_t>(response));
    });
}

void take_unexported(Shell* shell, Expected<std::vector<UnexportedDoc>, std::string> docs) {
    if (!shell->recovery || shell->closing) return;
    Recovery& r = *shell->recovery;
    r.listed = true;
    r.busy = false;
    if (!docs) {
        r.list_error = std::move(docs).error();
    } else {
        for (auto& doc : *docs) {
            std::string label = "Export _" + doc.label + "…";
            int response = static_cast<int>(r.entries.size());
            GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(r.dialog), label.c_str(), response);
            r.entries.push_back({std::move(doc), button});
        }
    }
    update_recovery(r);
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "Its process crashed.";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "Its process ran out of memory.";
    default: return "Its process ended.";
    }
}

// The page and everything it showed are gone, but the store still holds the documents: the user
// exports what is unexported from our own dialog, then the page starts again, empty.
void page_stopped(Shell* shell, WebKitWebProcessTerminationReason reason) {
    // Our own request at the end, when nothing is left to ask.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell->closing) return;
    g_warning("qvManager: the page's web process ended: %s", termination_text(reason));
    shell->replies->clear();  // nobody is left to fetch them
    if (shell->recovery) return gtk_window_present(GTK_WINDOW(shell->recovery->dialog));

    shell->recovery = std::make_unique<Recovery>();
    Recovery& r = *shell->recovery;
    r.reason = termination_text(reason);
    r.dialog = gtk_message_dialog_new(GTK_WINDOW(shell->window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                      GTK_BUTTONS_NONE, "The editor page stopped working");
    gtk_window_set_title(GTK_WINDOW(r.dialog), "Page Stopped");
    r.restart = gtk_dialog_add_button(GTK_DIALOG(r.dialog), "Restart _Page", restart_page_response);
    g_signal_connect(r.dialog, "response", G_CALLBACK(on_recovery_response), shell);
    update_recovery(r);
    gtk_widget_show_all(r.dialog);
    shell->hooks.list_unexported(
        [shell](Expected<std::vector<UnexportedDoc>, std::string> docs) { take_unexported(shell, std::move(docs)); });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    guarded("page stopped", [&] { page_stopped(static_cast<Shell*>(data), reason); });
}

// ---- closing ----

constexpr int close_anyway = 1;

void on_confirmation_response(GtkDialog* dialog, int response, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    shell->confirmation = nullptr;
    if (response == close_anyway) return gtk_main_quit();
    // With the page gone, working on means exporting from our own dialog.
    if (shell->recovery) gtk_window_present(GTK_WINDOW(shell->recovery->dialog));
}

// Decided from the store rather than through WebKit's leave-page prompt: WebKit closes the page
// by itself when a busy web process does not answer its close request within a fraction of a
// second, which would drop unexported work without asking.
void request_close(Shell* shell) {
    if (shell->confirmation) return gtk_window_present(GTK_WINDOW(shell->confirmation));
    if (!shell->hooks.closing_loses_work()) return gtk_main_quit();
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(shell->window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "Unexported changes will be lost");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(box), "A document has changes that have not been exported. Closing now discards them.");
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Keep Working", GTK_RESPONSE_CANCEL, "_Close Anyway", close_anyway,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(box), "Unexported Changes");
    g_signal_connect(box, "response", G_CALLBACK(on_confirmation_response), shell);
    shell->confirmation = box;
    gtk_widget_show_all(box);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    guarded("closing", [&] { request_close(static_cast<Shell*>(data)); });
    return TRUE;
}

// The page asked to close itself (window.close()): treated as the user's close.
void on_view_close(WebKitWebView*, gpointer data) {
    guarded("closing", [&] { request_close(static_cast<Shell*>(data)); });
}

gboolean on_sigterm(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;  // removed after the loop ends
}

GList* window_icons() {
    GList* icons = nullptr;
    for (const char* path : {"/icons/32x32.png", "/icons/128x128.png", "/icons/128x128@2x.png"}) {
        const assets::EmbeddedAsset* asset = assets::find_icon(path);
        auto png = asset ? assets::decompress(*asset) : std::nullopt;
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    return icons;
}

gboolean run_task(gpointer data) {
    guarded("main-loop task", [&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

Expected<void, std::string> run_shell(const WindowConfig& config, ShellHooks hooks) {
    g_set_prgname(config.program_name.c_str());
    g_set_application_name(config.title.c_str());

    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "cannot initialise GTK";
        if (error) g_error_free(error);
        return text;
    }
    // After initialisation, which would otherwise capitalise the class ("QvManager").
    gdk_set_program_class(config.program_name.c_str());

    Shell shell;
    shell.hooks = std::move(hooks);
    // A random start, so a reply's number says nothing about any other.
    shell.replies = std::make_shared<ReplyStore>(1 + ((std::uint64_t{g_random_int()} << 20) ^ g_random_int()));

    // An ephemeral context: the program keeps no state between runs.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, scheme_name.c_str(), on_scheme_request, &shell, nullptr);
    // Secure, so the page is a secure context; CORS-enabled, so module scripts with crossorigin
    // load. Never local: the page must not reach file: URLs.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string signal = std::string("script-message-with-reply-received::") + bridge_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_name, nullptr);

    shell.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // Painted without compositing: on a machine whose GL is software (no GPU, as under Xvfb) a
    // composited frame reached the screen half a second to two seconds after the page had drawn
    // it, on every change; this page's drawing is light enough for the processor alone.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(shell.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(shell.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);

    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(shell.window, config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(shell.window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell.window), config.width, config.height);
    if (GList* icons = window_icons()) {
        gtk_window_set_default_icon_list(icons);
        gtk_window_set_icon_list(GTK_WINDOW(shell.window), icons);
        g_list_free_full(icons, g_object_unref);
    }
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    shell.dialogs.set_parent(GTK_WINDOW(shell.window));

    guint term_source = g_unix_signal_add(SIGTERM, on_sigterm, nullptr);

    shell.start = page_origin + config.page;
    webkit_web_view_load_uri(shell.view, shell.start.c_str());
    gtk_widget_show_all(shell.window);
    gtk_main();

    shell.closing = true;
    g_source_remove(term_source);
    gtk_widget_hide(shell.window);
    if (shell.confirmation) gtk_widget_destroy(shell.confirmation);
    if (shell.recovery) gtk_widget_destroy(shell.recovery->dialog);
    shell.recovery.reset();
    // Answers still on their way are dropped while the view can still take the rejections.
    guarded("closing the page", [&] { shell.hooks.page_closing(); });
    // A web process busy with a large page notices our end only when it is done; end it now.
    webkit_web_view_terminate_web_process(shell.view);
    // Tear the view down before leaving, so its network process ends with us.
    gtk_widget_destroy(shell.window);
    g_object_unref(context);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return {};
}

}  // namespace desktop
