/*
 * Connects the page's native calls to the command layer and the file dialogs, and backs the
 * close-window check. handle_call parses the argument text, answers the two allowed dialog
 * commands through Dialogs, and queues every other command on the CommandWorker, whose Answer goes
 * to respond. The dialog option readers check the options JSON by hand and build the JSON
 * library's error texts. The unexported-document helpers read the store's two sides or run save_as
 * on the worker, and report through their done callbacks.
 */
#include "bridge.h"

#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/protocol.h"
#include "app/store.h"
#include "base/utf8.h"

namespace desktop {

namespace {

using nlohmann::json;

// Every command under this prefix is a dialog request; only the open and save ones are served, and
// the rest get the not-allowed text.
constexpr std::string_view dialog_prefix = "plugin:dialog|";

std::string quoted(std::string_view cmd) { return "`" + std::string(cmd) + "`"; }

std::string not_allowed_text(std::string_view cmd) {
    return "Command " + std::string(cmd) + " not allowed: the window \"main\" may use only " +
           std::string(open_dialog_cmd) + " and " + std::string(save_dialog_cmd);
}

// The readers of dialog options. Their messages are those the JSON library's own conversions give
// for the same mistakes, so the page is told what it always was.

// Fails when the value is not of the named type.
Expected<void, std::string> expect_type(const json& value, bool matches, std::string_view type) {
    if (matches) return {};
    // For a number where a string is wanted, this gives "[json.exception.type_error.302] type must
    // be string, but is number".
    return "[json.exception.type_error.302] type must be " + std::string(type) + ", but is " + value.type_name();
}

// A member of an object; none when absent or null.
const json* present(const json& object, const char* key) {
    auto it = object.find(key);
    // A null member counts as absent, so {"title": null} leaves the option unset, unlike required,
    // which returns a null member for the type check to reject.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A member that must be there, null included.
Expected<const json*, std::string> required(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return "[json.exception.out_of_range.403] key '" + std::string(key) + "' not found";
    return &*it;
}

Expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::optional<std::string>();
    TRY(expect_type(*value, value->is_string(), "string"));
    return std::optional<std::string>(value->get<std::string>());
}

Expected<FileFilter, std::string> read_filter(const json& value) {
    if (!value.is_object()) return std::string("a filter must be an object");
    FileFilter filter;
    // Every filter needs both name and extensions; an absent key gives the out_of_range text and a
    // wrong type gives the type_error text.
    const json* name = TRY(required(value, "name"));
    TRY(expect_type(*name, name->is_string(), "string"));
    filter.name = name->get<std::string>();
    const json* extensions = TRY(required(value, "extensions"));
    TRY(expect_type(*extensions, extensions->is_array(), "array"));
    for (const json& extension : *extensions) {
        TRY(expect_type(extension, extension.is_string(), "string"));
        filter.extensions.push_back(extension.get<std::string>());
    }
    return filter;
}

Expected<DialogOptions, std::string> read_options(const json& o) {
    if (!o.is_object()) return std::string("options must be an object");
    DialogOptions options;
    if (const json* multiple = present(o, "multiple")) {
        TRY(expect_type(*multiple, multiple->is_boolean(), "boolean"));
        options.multiple = multiple->get<bool>();
    }
    if (const json* filters = present(o, "filters")) {
        if (!filters->is_array()) return std::string("filters must be an array");
        for (const json& filter : *filters) options.filters.push_back(TRY(read_filter(filter)));
    }
    options.title = TRY(optional_text(o, "title"));
    options.default_path = TRY(optional_text(o, "defaultPath"));
    return options;
}

// The bytes with every one that is not part of a UTF-8 sequence shown as \xNN.
std::string escape_invalid_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        if (const int len = utf8::sequence_length(bytes.substr(i)); len > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            // Only the first byte of an ill-formed run is escaped, and the scan resumes at the
            // next byte, so C3 41 becomes \xC3 followed by A.
            auto b = static_cast<unsigned char>(bytes[i++]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

void answer_dialog(Dialogs& dialogs, std::string_view cmd, const json& args, Respond respond) {
    auto options = read_dialog_options(cmd, args);
    if (!options) return respond({Answer::Kind::Rejection, options.error()});
    // Only the open dialog can answer with a list; a save dialog answers with one path or null.
    bool multiple = cmd == open_dialog_cmd && options->multiple;
    auto done = [respond, multiple](std::vector<std::string> paths) { respond(dialog_answer(paths, multiple)); };
    if (cmd == open_dialog_cmd)
        dialogs.open_file(*options, std::move(done));
    else
        dialogs.save_file(*options, std::move(done));
}

}  // namespace

bool is_app_page(std::string_view uri) { return uri.starts_with(app_origin); }

bool navigation_allowed(std::string_view uri) { return is_app_page(uri) || uri == "about:blank"; }

bool navigation_allowed(std::string_view uri, Navigation how, bool page_shown) {
    // Only a plain load before the page is shown may navigate; once the page is shown, even an
    // app-origin URI is refused.
    return how == Navigation::Load && !page_shown && navigation_allowed(uri);
}

// A pending command counts as possible unsaved work, and so do a store that cannot be locked and a
// dirty document on either side.
bool closing_loses_work(AppState& state, const CommandWorker& worker) {
    // With no command under way the worker does not hold the lock, so this does not block.
    if (worker.pending() > 0) return true;
    auto store = state.store_lock.lock();
    if (!store) return true;
    for (DocSide side : {DocSide::Left, DocSide::Right}) {
        auto doc = store->store().get(side);
        if (doc && (*doc)->dirty) return true;
    }
    return false;
}

void list_unexported(AppState& state, CommandWorker& worker, UnexportedDone done) {
    // Filled on the worker, read on the main thread once the answer is delivered.
    auto found = std::make_shared<std::vector<UnexportedDoc>>();
    auto job = [&state, found]() -> Answer {
        auto store = state.store_lock.lock();
        if (!store) return {Answer::Kind::Rejection, store.error().display()};
        for (DocSide side : {DocSide::Left, DocSide::Right}) {
            auto doc = store->store().get(side);
            if (!doc || !(*doc)->dirty) continue;
            std::string key(protocol::to_text(side));
            // Each entry gets the side's protocol text, a Left or Right label and a suggested
            // export name taken from the document's path.
            found->push_back({key, side == DocSide::Left ? "Left" : "Right", default_export_name(key, (*doc)->path)});
        }
        return {Answer::Kind::Reply, ""};
    };
    worker.submit(std::move(job), [found, done = std::move(done)](Answer answer) {
        // A lock failure reaches done as the error text instead of a list.
        if (answer.kind == Answer::Kind::Rejection) return done(std::move(answer.text));
        done(std::move(*found));
    });
}

void export_unexported(AppState& state, CommandWorker& worker, std::string_view key, std::string path,
                       ExportDone done) {
    // Export runs the save_as command with side and outputPath arguments on the worker, queued
    // with the page's own commands.
    auto job = [&state, args = json{{"side", key}, {"outputPath", std::move(path)}}]() -> Answer {
        auto outcome = commands::dispatch(state, "save_as", args);
        if (auto* rejection = std::get_if<commands::Rejection>(&outcome))
            return {Answer::Kind::Rejection, std::move(rejection->text)};
        if (std::holds_alternative<commands::NotHandled>(outcome))
            return {Answer::Kind::Rejection, commands::not_found_text("save_as")};
        return {Answer::Kind::Reply, ""};
    };
    worker.submit(std::move(job), [done = std::move(done)](Answer answer) {
        if (answer.kind == Answer::Kind::Rejection) return done(std::move(answer.text));
        done(std::nullopt);
    });
}

std::string default_export_name(std::string_view side_key, const std::optional<std::string>& path) {
    // A document with no path is named from the side key alone, as "<key>_export.xml".
    if (!path) return std::string(side_key) + "_export.xml";
    std::string_view name = *path;
    // For "/docs/map.v2.xml" the name becomes "map.v2" and the result "map.v2_export.xml"; a
    // leading dot, as in ".hidden", is kept because the test dot > 0 fails.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name) + "_export.xml";
}

Expected<DialogOptions, std::string> read_dialog_options(std::string_view cmd, const json& args) {
    // Arguments that are not an object, that lack options or that hold null there open the dialog
    // with default options.
    auto it = args.is_object() ? args.find("options") : args.end();
    if (it == args.end() || it->is_null()) return DialogOptions{};
    auto options = read_options(*it);
    // The reader's message is prefixed so that the text names the command in backticks.
    if (!options) return "invalid args `options` for command " + quoted(cmd) + ": " + options.error();
    return options;
}

std::string filter_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        // Letters become case-insensitive classes: "Xml" gives "*.[xX][mM][lL]".
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '?';  // a GTK pattern has no escape for a literal glob character
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

Answer dialog_answer(const std::vector<std::string>& paths, bool multiple) {
    // One invalid path rejects the whole answer even when the others are valid; this check comes
    // first because the JSON library's dump throws on invalid UTF-8.
    for (const auto& path : paths)
        if (!utf8::is_valid(path))
            return {Answer::Kind::Rejection, "The chosen path is not valid UTF-8: " + escape_invalid_utf8(path)};
    if (paths.empty()) return {Answer::Kind::Reply, "null"};
    if (multiple) return {Answer::Kind::Reply, json(paths).dump()};
    return {Answer::Kind::Reply, json(paths.front()).dump()};
}

void handle_call(AppState& state, CommandWorker& worker, std::string_view cmd, std::string_view args_json,
                 Dialogs& dialogs, Respond respond, ReplyFramer* framer, HeldPayloads held, Accepts accepts) {
    // Parsed without exceptions; a malformed text yields a discarded value, which the next line
    // checks.
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded())
        return respond({Answer::Kind::Rejection, "invalid arguments for command " + quoted(cmd) + ": not a JSON text"});

    // Dialog commands are answered here and never reach the worker or the command table.
    if (cmd.starts_with(dialog_prefix)) {
        if (cmd != open_dialog_cmd && cmd != save_dialog_cmd)
            return respond({Answer::Kind::Rejection, not_allowed_text(cmd)});
        return answer_dialog(dialogs, cmd, args, std::move(respond));
    }

    // The framer is only used here, on the worker, one job at a time.
    auto job = [&state, name = std::string(cmd), args = std::move(args), framer, held, accepts]() -> Answer {
        // The job runs after handle_call returns, so name and args are owned copies, and state,
        // held by reference, must outlive it.
        auto outcome = commands::dispatch(state, name, args);
        if (auto* reply = std::get_if<commands::Reply>(&outcome)) {
            // With a framer the reply text goes through it; without one, pack_reply builds the
            // answer from accepts.
            if (framer) return {Answer::Kind::Reply, framer->frame(std::move(reply->json), held, accepts)};
            return {Answer::Kind::Reply, pack_reply(std::move(reply->json), accepts)};
        }
        if (auto* rejection = std::get_if<commands::Rejection>(&outcome))
            return {Answer::Kind::Rejection, std::move(rejection->text)};
        return {Answer::Kind::Rejection, commands::not_found_text(name)};
    };
    worker.submit(std::move(job), std::move(respond));
}

}  // namespace desktop
