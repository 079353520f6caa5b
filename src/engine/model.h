// Records that cross between the native side and the editor page, and their JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

class JsonWriter;

enum class DocSide { Left, Right };
enum class NodeKind { Screen, Slice, Mask, DmxScreen, DmxSlice };

// Detail texts and identifier maps; written as JSON objects whose member order means nothing.
using TextMap = std::map<std::string, std::string>;

struct KelvaraVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t micro = 0;
    std::string revision;
};

struct Counts {
    uint64_t screens = 0;
    uint64_t slices = 0;
    uint64_t masks = 0;
    uint64_t dmx_screens = 0;
    uint64_t dmx_slices = 0;
};

struct XmlDocSummary {
    DocSide side = DocSide::Left;
    std::optional<std::string> file_path;
    KelvaraVersion kelvara_version;
    Counts counts;
};

struct TreeNode {
    NodeKind kind = NodeKind::Screen;
    std::string name;
    std::optional<std::string> unique_id;
    std::optional<std::string> parent_unique_id;
    std::optional<bool> enabled;
    std::optional<std::string> geometry_signature;
    std::optional<std::string> output_summary;
    TextMap details;
    std::vector<TreeNode> children;
};

struct PreviewPoint {
    double x = 0;
    double y = 0;
};

struct PreviewPolygon {
    std::vector<PreviewPoint> points;
};

struct PreviewBounds {
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0, width = 0, height = 0;
};

struct PreviewLayer {
    std::string shape_id;
    NodeKind kind = NodeKind::Slice;
    std::string unique_id;
    std::string parent_screen_unique_id;
    std::string name;
    std::optional<bool> enabled;
    std::optional<PreviewPolygon> input_polygon;
    std::optional<PreviewPolygon> output_polygon;
    std::vector<PreviewPolygon> mask_polygons;
};

struct PreviewScreen {
    std::string unique_id;
    std::string name;
    PreviewBounds bounds;
    std::vector<PreviewLayer> layers;
};

struct PreviewDoc {
    PreviewBounds composition_bounds;
    std::vector<PreviewScreen> screens;
};

struct DocPayload {
    DocSide side = DocSide::Left;
    std::optional<std::string> file_path;
    XmlDocSummary summary;
    std::vector<TreeNode> tree;
    PreviewDoc preview;
    std::vector<std::string> warnings;
    bool dirty = false;
};

struct Remap {
    TextMap old_to_new_unique_id;
    TextMap old_to_new_id_hash;
};

struct CopyResult {
    bool applied = true;
    std::vector<std::string> warnings;
    Remap remap;
};

struct CopyResponse {
    DocPayload target;
    CopyResult result;
};

struct SaveResult {
    DocSide side = DocSide::Left;
    std::string path;
    bool dirty = false;
    std::vector<std::string> warnings;
};

struct ValidateSideResult {
    std::vector<std::string> warnings;
};

struct TreeNodeRef {
    DocSide side = DocSide::Left;
    NodeKind kind = NodeKind::Screen;
    std::string unique_id;
    std::optional<std::string> parent_unique_id;
};

struct CopyOperation {
    TreeNodeRef source;
    DocSide target_side = DocSide::Right;
    std::optional<std::string> target_screen_unique_id;
    std::string collision_policy;
};

struct InputMaskCopyOperation {
    DocSide source_side = DocSide::Left;
    std::string source_slice_unique_id;
    DocSide target_side = DocSide::Right;
    std::string target_slice_unique_id;
    bool allow_overwrite = false;
};

namespace model {

// JSON texts of the enumerations ("left", "dmxScreen", ...).
std::string_view to_text(DocSide side);
std::string_view to_text(NodeKind kind);

// Compact JSON, keys in declared order, null for absent optionals and non-finite numbers.
std::string to_json(const DocPayload& v);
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

}  // namespace model
