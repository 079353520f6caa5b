// The seven native commands the editor page calls, and their one entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

struct AppState;

namespace commands {

// Outcome of one call: not handled (unknown name), the reply JSON text, or the rejection text.
struct NotHandled {};
struct Reply { std::string json; };
struct Rejection { std::string text; };
using DispatchOutcome = std::variant<NotHandled, Reply, Rejection>;

// Decodes the arguments, runs the named command and returns its outcome.
DispatchOutcome dispatch(AppState& state, std::string_view name, const nlohmann::json& args);

}  // namespace commands
