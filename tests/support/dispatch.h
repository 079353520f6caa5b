// Calls into commands::dispatch with JSON arguments, as the page does, and the stored documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/store.h"

namespace qvtest {

struct Outcome {
    bool ok = false;
    nlohmann::json reply;
    std::string error;
};

// A command that is not handled at all counts as a test failure.
Outcome call(AppState& state, std::string_view name, const nlohmann::json& args);
// The reply of a command that must succeed, and the text of one that must be refused.
nlohmann::json ok(AppState& state, std::string_view name, const nlohmann::json& args);
std::string err(AppState& state, std::string_view name, const nlohmann::json& args);

// A copy of the side's stored document, taken under the lock; none when unloaded.
std::optional<store::ManagedDoc> peek(AppState& state, DocSide side);

}  // namespace qvtest
