// The narrow interface between the program and its platform shell (window, web view, dialogs).
// Only the shell's implementation file includes GTK or WebKit headers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "frames.h"
#include "packing.h"

namespace desktop {

// One file-type filter of a dialog: a name and extensions without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// Options the page sends with a file dialog.
struct DialogOptions {
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
};

// Chosen paths; empty when the user cancelled.
using DialogDone = std::function<void(std::vector<std::string> paths)>;

// Native file dialogs. Both return at once; done runs on the main loop when the dialog closes.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void open_file(const DialogOptions& options, DialogDone done) = 0;
    virtual void save_file(const DialogOptions& options, DialogDone done) = 0;
};

// The one answer to a page call: the reply as JSON text (or packed, see packing.h), or the
// rejection text.
struct Answer {
    enum class Kind { Reply, Rejection };
    Kind kind;
    std::string text;
};
using Respond = std::function<void(Answer)>;

// Serves one page call (command name, arguments as JSON text, the payloads the page holds, what
// it can unpack). Calls respond exactly once, at once or later from the main loop.
using CallHandler = std::function<void(std::string_view cmd, std::string_view args_json, HeldPayloads held,
                                       Accepts accepts, Dialogs& dialogs, Respond respond)>;

// A document with changes not yet exported, as the program names it to the shell.
struct UnexportedDoc {
    std::string key;           // hands the document back to ExportDoc
    std::string label;         // what the user calls it ("Left")
    std::string default_name;  // the file name its export is proposed under
};
// The documents with unexported changes, or why they cannot be told.
using UnexportedDone = std::function<void(Expected<std::vector<UnexportedDoc>, std::string>)>;
// Exports a listed document to a path; done gets the error text, or none once the file is written.
using ExportDone = std::function<void(std::optional<std::string> error)>;
using ExportDoc = std::function<void(const std::string& key, const std::string& path, ExportDone done)>;

// What the program gives the shell besides its configuration. All run on the main thread, and so
// does every done they are given.
struct ShellHooks {
    CallHandler handle_call;
    // Asked when the user closes the window: true makes the shell confirm before closing.
    std::function<bool()> closing_loses_work;
    // The event loop has ended and the page is about to go: stop work whose answers it would get.
    std::function<void()> page_closing;
    // The page's web process has ended: what the user can still export before the page starts
    // again empty. Both answer after the commands already under way, which they must not race.
    std::function<void(UnexportedDone done)> list_unexported;
    ExportDoc export_doc;
};

// Runs a function on the main loop; callable from any thread.
void post_to_main(std::function<void()> task);

// The one window and what it shows.
struct WindowConfig {
    std::string program_name;  // also the window class
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    std::string page;  // asset path of the page, e.g. "index.html"
};

// Opens the window and runs the event loop until the user quits or SIGTERM arrives; the web
// processes end before it returns. Fails with the platform's text when the shell cannot start
// (no display, for instance).
Expected<void, std::string> run_shell(const WindowConfig& config, ShellHooks hooks);

}  // namespace desktop
