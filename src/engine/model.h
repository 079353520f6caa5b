// Records the engine produces for the editor page: payload, tree, preview and copy results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Which of the page's two documents a record belongs to.
enum class DocSide { Left, Right };
// Slice and Mask are layers of a Screen, and DmxSlice is a layer of a DmxScreen.
enum class NodeKind { Screen, Slice, Mask, DmxScreen, DmxSlice };

// Detail texts and identifier maps; written as JSON objects whose member order means nothing.
using TextMap = std::map<std::string, std::string>;

struct KelvaraVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t micro = 0;
    std::string revision;
};

// Filled by count_elements, which counts these tags anywhere in the document, not only in the
// screen list.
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
    // None when the layer or screen has no enabled parameter.
    std::optional<bool> enabled;
    // "in:...;out:..." for a layer. For a screen, its layers' signatures are joined with "||".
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
    // Carried through from the caller of build_payload into both the payload and nothing else
    // here.
    bool dirty = false;
};

// Old identifier text to the fresh text that replaced it in the inserted subtree.
struct Remap {
    TextMap old_to_new_unique_id;
    TextMap old_to_new_id_hash;
};

struct CopyResult {
    // Set to true by default; the paste paths shown return it unchanged.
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
