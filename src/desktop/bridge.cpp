#include "bridge.h"

#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/store.h"

namespace desktop {

namespace {

using nlohmann::json;

constexpr std::string_view dialog_prefix = "plugin:dialog|";

std::string quoted(std::string_view cmd) { return "`" + std::string(cmd) + "`"; }

std::string not_allowed_text(std::string_view cmd) {
    return "Command " + std::string(cmd) + " not allowed: the window \"main\" may use only " +
           std::string(open_dialog_cmd) + " and " + std::string(save_dialog_cmd);
}

// These readers throw (nlohmann or std::invalid_argument) with a message naming what is wrong.
std::optional<std::string> optional_text(const json& options, const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

FileFilter read_filter(const json& value) {
    if (!value.is_object()) throw std::invalid_argument("a filter must be an object");
    FileFilter filter;
    filter.name = value.at("name").get<std::string>();
    filter.extensions = value.at("extensions").get<std::vector<std::string>>();
    return filter;
}

// The bytes with every one that is not part of a UTF-8 sequence shown as \xNN.
std::string escape_invalid_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t len = 1;
        while (len <= 4 && i + len <= bytes.size() && !error::is_valid_utf8(bytes.substr(i, len))) ++len;
        if (len <= 4 && i + len <= bytes.size()) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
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
    return how == Navigation::Load && !page_shown && navigation_allowed(uri);
}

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

Expected<DialogOptions, std::string> read_dialog_options(std::string_view cmd, const json& args) {
    DialogOptions options;
    auto it = args.is_object() ? args.find("options") : args.end();
    if (it == args.end() || it->is_null()) return options;
    try {
        if (!it->is_object()) throw std::invalid_argument("options must be an object");
        const json& o = *it;
        if (auto m = o.find("multiple"); m != o.end() && !m->is_null()) options.multiple = m->get<bool>();
        if (auto f = o.find("filters"); f != o.end() && !f->is_null()) {
            if (!f->is_array()) throw std::invalid_argument("filters must be an array");
            for (const auto& filter : *f) options.filters.push_back(read_filter(filter));
        }
        options.title = optional_text(o, "title");
        options.default_path = optional_text(o, "defaultPath");
    } catch (const std::exception& e) {
        return "invalid args `options` for command " + quoted(cmd) + ": " + e.what();
    }
    return options;
}

std::string filter_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (unsigned char c : extension) {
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
    for (const auto& path : paths)
        if (!error::is_valid_utf8(path))
            return {Answer::Kind::Rejection, "The chosen path is not valid UTF-8: " + escape_invalid_utf8(path)};
    if (paths.empty()) return {Answer::Kind::Reply, "null"};
    if (multiple) return {Answer::Kind::Reply, json(paths).dump()};
    return {Answer::Kind::Reply, json(paths.front()).dump()};
}

void handle_call(AppState& state, CommandWorker& worker, std::string_view cmd, std::string_view args_json,
                 Dialogs& dialogs, Respond respond) {
    json args = json::parse(args_json, nullptr, false);
    if (args.is_discarded())
        return respond({Answer::Kind::Rejection, "invalid arguments for command " + quoted(cmd) + ": not a JSON text"});

    if (cmd.starts_with(dialog_prefix)) {
        if (cmd != open_dialog_cmd && cmd != save_dialog_cmd)
            return respond({Answer::Kind::Rejection, not_allowed_text(cmd)});
        return answer_dialog(dialogs, cmd, args, std::move(respond));
    }

    auto job = [&state, name = std::string(cmd), args = std::move(args)]() -> Answer {
        auto outcome = commands::dispatch(state, name, args);
        if (auto* reply = std::get_if<commands::Reply>(&outcome)) return {Answer::Kind::Reply, std::move(reply->json)};
        if (auto* rejection = std::get_if<commands::Rejection>(&outcome))
            return {Answer::Kind::Rejection, std::move(rejection->text)};
        return {Answer::Kind::Rejection, commands::not_found_text(name)};
    };
    worker.submit(std::move(job), std::move(respond));
}

}  // namespace desktop
