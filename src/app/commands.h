// The native commands the editor page calls, and their one entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "app/protocol.h"

struct AppState;

namespace commands {

// Outcome of one call: not handled (unknown name), the reply JSON text, or the rejection text.
struct NotHandled {};
struct Reply {
    std::string json;
};
struct Rejection {
    std::string text;
};
using DispatchOutcome = std::variant<NotHandled, Reply, Rejection>;

// Decodes the arguments, runs the named command and returns its outcome.
DispatchOutcome dispatch(AppState& state, std::string_view name, const nlohmann::json& args);

// The rejection a caller gives for a name dispatch did not handle.
std::string not_found_text(std::string_view name);

// Loads a file into a side, replacing its document and history.
Result<DocPayload> parse_xml(AppState& state, DocSide side, const std::string& file_path);
// Copies a screen, slice or mask into the target side as one undoable step.
Result<CopyResponse> copy_node(AppState& state, const CopyOperation& operation);
// Pastes a slice's input mask onto a slice of the other side as one undoable step.
Result<CopyResponse> copy_slice_input_mask(AppState& state, const InputMaskCopyOperation& operation);
// Exports a side to a file, replacing any file there only once the new text is safely on disk.
Result<SaveResult> save_as(AppState& state, DocSide side, const std::string& output_path);
// Re-runs the document checks of a side.
Result<ValidateSideResult> validate_side(AppState& state, DocSide side);
Result<DocPayload> undo(AppState& state, DocSide side);
Result<DocPayload> redo(AppState& state, DocSide side);
// Shared body of undo (undo true) and redo (undo false).
Result<DocPayload> history_impl(AppState& state, DocSide side, bool undo);

}  // namespace commands
