// The page protocol: requests the editor page sends (their records and readers) and the JSON form of
// every record the native side answers with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "engine/model.h"
#include "engine/parser/payload.h"

class JsonWriter;

// A node of one side's document, as the page names it.
struct TreeNodeRef {
    DocSide side = DocSide::Left;
    NodeKind kind = NodeKind::Screen;
    std::string unique_id;
    std::optional<std::string> parent_unique_id;
};

// The page's copy request: source node, target side and screen, collision policy.
struct CopyOperation {
    TreeNodeRef source;
    DocSide target_side = DocSide::Right;
    std::optional<std::string> target_screen_unique_id;
    std::string collision_policy;
};

// The page's request to paste one slice's input mask into another slice.
struct InputMaskCopyOperation {
    DocSide source_side = DocSide::Left;
    std::string source_slice_unique_id;
    DocSide target_side = DocSide::Right;
    std::string target_slice_unique_id;
    bool allow_overwrite = false;
};

namespace protocol {

// JSON texts of the enumerations ("left", "dmxScreen", ...).
std::string_view to_text(DocSide side);
std::string_view to_text(NodeKind kind);

// Compact JSON, keys in declared order, null for absent optionals and non-finite numbers.
std::string to_json(const DocPayload& v);
// The JSON of build_validated_payload, written a run of screens at a time into `out` (which `w`
// writes to), so that the payload never exists whole beside its text.
void write_payload(JsonWriter& w, std::string& out, const parser::PayloadRuns& runs);
std::string to_json(const CopyResult& v);
std::string to_json(const CopyResponse& v);
std::string to_json(const SaveResult& v);
std::string to_json(const ValidateSideResult& v);
std::string to_json(const TreeNode& v);
std::string to_json(const PreviewDoc& v);
std::string to_json(DocSide v);
std::string to_json(NodeKind v);
// A JSON string literal with the standard escapes.
std::string to_json_string(std::string_view text);

// The same records written into a larger text, e.g. a command reply wrapping a payload.
void write_json(JsonWriter& w, const DocPayload& v);
void write_json(JsonWriter& w, const CopyResult& v);
void write_json(JsonWriter& w, const CopyResponse& v);
void write_json(JsonWriter& w, const SaveResult& v);
void write_json(JsonWriter& w, const ValidateSideResult& v);
void write_json(JsonWriter& w, const TreeNode& v);
void write_json(JsonWriter& w, const PreviewDoc& v);

// Request readers; the error is the reader's message ("missing field `side`", ...).
Expected<DocSide, std::string> read_doc_side(const nlohmann::json& v);
Expected<NodeKind, std::string> read_node_kind(const nlohmann::json& v);
Expected<TreeNodeRef, std::string> read_tree_node_ref(const nlohmann::json& v);
Expected<CopyOperation, std::string> read_copy_operation(const nlohmann::json& v);
Expected<InputMaskCopyOperation, std::string> read_input_mask_copy_operation(const nlohmann::json& v);

// {found} of the reader's type-mismatch texts: "integer `5`", "unit value", "string \"x\"", ...
std::string describe_json_value(const nlohmann::json& v);

}  // namespace protocol
