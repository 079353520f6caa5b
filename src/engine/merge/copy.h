// Copy of a screen, slice or mask from one document into another.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "engine/model.h"
#include "xml/xml_utils.h"

namespace merge {

// Display names of one kind, compared exactly.
using NameSet = std::unordered_set<std::string>;

// Deep-copies the node named by the operation into the target; the target changes only on success.
Result<CopyResult> apply_copy(const XmlElement& source_root, XmlElement& target_root, const CopyOperation& op);

// The document's screen list: first screens of the root's first ScreenSetup.
const XmlElement* screen_list(const XmlElement& root);
XmlElement* screen_list(XmlElement& root);

// First Screen of the document's screen list whose uniqueId is exactly the text.
const XmlElement* find_screen(const XmlElement& root, std::string_view unique_id);
XmlElement* find_screen_mut(XmlElement& root, std::string_view unique_id);

// "Name" of the "Params" group, else the name attribute, else "Screen".
std::string get_screen_name(const XmlElement& screen);
// "Name" of the "Common" group, else the element's own name.
std::string get_layer_name(const XmlElement& layer);

// Display names of the screen's layers named tag; empty when the screen has no layers.
NameSet collect_layer_names(const XmlElement& screen, std::string_view tag);
// Writes "Name" of the layer's "Common" group; nothing when the group or parameter is missing.
void set_layer_name(XmlElement& layer, const std::string& name);

// The name itself when free, else "{name} (Copy)", else "{name} (Copy 2)", "(Copy 3)", ...
std::string resolve_name_conflict(const std::string& name, const NameSet& taken);

}  // namespace merge
