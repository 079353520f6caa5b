// Routes the page's calls: the two granted dialog operations, refusals, and the native commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "frames.h"
#include "packing.h"
#include "shell.h"
#include "worker.h"

struct AppState;

namespace desktop {

// Where the shell serves the page from.
inline constexpr std::string_view app_scheme = "qv";
inline constexpr std::string_view app_origin = "qv://app/";

// True for an address of the app's own page; only such a page may call native code.
bool is_app_page(std::string_view uri);

// True for the addresses the view may navigate to: the app's own pages and about:blank.
bool navigation_allowed(std::string_view uri);

// How a navigation came about.
enum class Navigation { Load, Reload, History };

// Whether the view may follow a navigation. The page's state lives only in the page, so once it
// is shown nothing may replace it: no reload, no history step, no second load.
bool navigation_allowed(std::string_view uri, Navigation how, bool page_shown);

// The policy the page is served with: scripts, styles, images and connections only from the
// app's own scheme. React's style properties are set through the DOM, which the policy allows.
inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src qv:; style-src qv:; img-src qv:; font-src qv:; connect-src qv:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The dialog operations granted to the window; every other "plugin:dialog|" name is refused.
inline constexpr std::string_view open_dialog_cmd = "plugin:dialog|open";
inline constexpr std::string_view save_dialog_cmd = "plugin:dialog|save";

// Answers one page call: dialogs on the main thread through the shell; everything else through
// commands::dispatch on the worker, so the window keeps painting while a command runs. With a
// framer, payload replies are framed against the payloads the page holds; a large reply is
// packed when the page can unpack it.
void handle_call(AppState& state, CommandWorker& worker, std::string_view cmd, std::string_view args_json,
                 Dialogs& dialogs, Respond respond, ReplyFramer* framer = nullptr, HeldPayloads held = {},
                 Accepts accepts = {});

// True while closing would lose work: a document has unexported changes, a command is still
// under way, or the store cannot tell (its lock is poisoned). Main thread, worker idle or not.
bool closing_loses_work(AppState& state, const CommandWorker& worker);

// The sides with unexported changes, left first, for the shell once the page has stopped. Runs on
// the worker behind the commands already queued, so a copy under way counts, and never blocks
// the main thread on a long command.
void list_unexported(AppState& state, CommandWorker& worker, UnexportedDone done);

// Exports a side listed there (key "left" or "right") as the page's own export would: save_as
// through commands::dispatch on the worker, in order with every other command.
void export_unexported(AppState& state, CommandWorker& worker, std::string_view key, std::string path, ExportDone done);

// The name a side's export is proposed under: the loaded file's name without its last extension,
// then "_export.xml"; a side with no file path gives its key instead ("left_export.xml").
std::string default_export_name(std::string_view side_key, const std::optional<std::string>& path);

// Reads a dialog call's {"options": {...}}; the error names the key and the command.
Expected<DialogOptions, std::string> read_dialog_options(std::string_view cmd, const nlohmann::json& args);

// The answer to a closed dialog: null when cancelled, the path, or a list of paths when several
// files could be chosen; a rejection when a chosen path is not valid UTF-8, which neither the
// page nor the commands could use.
Answer dialog_answer(const std::vector<std::string>& paths, bool multiple);

// The file-name pattern of a filter extension, matching it in any letter case ("xml" gives
// "*.[xX][mM][lL]"); "*" matches every file.
std::string filter_pattern(std::string_view extension);

}  // namespace desktop
