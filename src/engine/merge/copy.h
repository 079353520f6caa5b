// Copy of a screen, slice or mask from one document into another.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "document/document.h"
#include "engine/model.h"
#include "xml/xml_utils.h"

namespace merge {

// Display names of one kind, compared exactly.
using NameSet = std::unordered_set<std::string>;

// The node to copy and, for a slice or mask, where it comes from and where it goes. The page's record
// (CopyOperation) is mapped onto this by the command layer, which also judges its collision policy.
struct CopyRequest {
    NodeKind kind = NodeKind::Screen;
    std::string unique_id;
    // The source Screen holding a slice or mask.
    std::optional<std::string> parent_unique_id;
    // The target Screen that receives a slice or mask.
    std::optional<std::string> target_screen_unique_id;
};

// Deep-copies the requested node into the target; the target changes only on success.
Result<CopyResult> apply_copy(const XmlElement& source_root, XmlElement& target_root, const CopyRequest& request);

// apply_copy in two steps: the copy worked out while the target is only read (so that it may be
// read elsewhere at the same time), then put in place.
struct PreparedCopy {
    XmlElement node;
    // The target Screen whose layers receive a slice or mask; none for a screen.
    std::optional<std::string> target_screen;
    CopyResult result;
};
Result<PreparedCopy> prepare_copy(const XmlElement& source_root, const XmlElement& target_root,
                                  const CopyRequest& request);
// Puts a copy prepared against this target, unchanged since, in place.
CopyResult commit_copy(PreparedCopy&& copy, XmlElement& target_root);

// Screen lookup lives with the format's other accessors; these are the copy engine's names for it.
using document::find_screen;
using document::find_screen_mut;
using document::screen_list;

// "Name" of the "Params" group, else the name attribute, else "Screen".
inline std::string get_screen_name(const XmlElement& screen) {
    return document::screen_display_name(screen, document::tag::kScreen);
}
// "Name" of the "Common" group, else the element's own name.
inline std::string get_layer_name(const XmlElement& layer) { return document::layer_display_name(layer); }

// Display names of the screen's layers named tag; empty when the screen has no layers.
NameSet collect_layer_names(const XmlElement& screen, std::string_view tag);
// Writes "Name" of the layer's "Common" group; nothing when the group or parameter is missing.
void set_layer_name(XmlElement& layer, const std::string& name);

// The name itself when free, else "{name} (Copy)", else "{name} (Copy 2)", "(Copy 3)", ...
std::string resolve_name_conflict(const std::string& name, const NameSet& taken);

}  // namespace merge
