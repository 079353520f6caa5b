// Test-support driver for the command layer: one JSON request per line on stdin,
// {"cmd": NAME, "args": {...}}, one {"ok": REPLY} or {"err": "TEXT"} line per request on stdout.
// Goes through commands::dispatch with one AppState for the whole run, like the desktop shell.
#include <iostream>
#include <new>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/protocol.h"
#include "app/store.h"

namespace {

std::string err_line(const std::string& text) { return "{\"err\":" + protocol::to_json_string(text) + "}"; }

// Writes a reply line (without its line break) to `out` and gives back nothing, or gives back the
// error line. A reply goes out in pieces: joined into one string it would hold a large
// document's payload twice, and its growth once more.
std::string answer(AppState& state, const std::string& line, std::ostream& out) {
    nlohmann::json request;
    try {
        request = nlohmann::json::parse(line);
    } catch (const nlohmann::json::parse_error& e) {
        return err_line(std::string("Invalid request: ") + e.what());
    }
    if (!request.is_object()) return err_line("Invalid request: not a JSON object");
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return err_line("Invalid request: `cmd` must be a string");
    auto args_it = request.find("args");
    // Bound, not copied: copying a deeply nested value recurses and can exhaust the stack.
    static const nlohmann::json no_args = nlohmann::json::object();
    const nlohmann::json& args = args_it == request.end() ? no_args : *args_it;

    const std::string name = cmd->get<std::string>();
    auto outcome = commands::dispatch(state, name, args);
    if (auto* reply = std::get_if<commands::Reply>(&outcome)) {
        out << "{\"ok\":" << reply->json << '}';
        return {};
    }
    if (auto* rejection = std::get_if<commands::Rejection>(&outcome)) return err_line(rejection->text);
    return err_line(commands::not_found_text(name));
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    AppState state;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (blank(line)) continue;
        // The command answers its own failed allocations; this is for the request's reading.
        try {
            std::string error_line = answer(state, line, std::cout);
            std::cout << error_line << '\n' << std::flush;
        } catch (const std::bad_alloc&) {
            std::cout << "{\"err\":\"Out of memory\"}\n" << std::flush;
        }
    }
    return 0;
}
