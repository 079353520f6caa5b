// Typed access to a Quorvane document's screens and layers, shared by the reader, preview,
// validation, copy engine and stress mutations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document/names.h"
#include "xml/xml_utils.h"

namespace document {

// The element's uniqueId, or null.
inline const std::string* unique_id(const XmlElement& e) { return e.attr(attr::kUniqueId); }

// True for the three layer elements: Slice, Mask and DmxSlice.
bool is_layer_tag(std::string_view name);
// True for Slice and Mask, the layers of a Screen (a DmxScreen holds DmxSlice).
bool is_screen_layer_tag(std::string_view name);

// The document's screen list: first screens of the root's first ScreenSetup; null when missing.
const XmlElement* screen_list(const XmlElement& root);
XmlElement* screen_list(XmlElement& root);

// First Screen of the screen list whose uniqueId is exactly the text.
const XmlElement* find_screen(const XmlElement& root, std::string_view unique_id);
XmlElement* find_screen_mut(XmlElement& root, std::string_view unique_id);

// First child of the screen's first layers with this tag and uniqueId.
const XmlElement* find_layer(const XmlElement& screen, std::string_view tag, std::string_view unique_id);

// First Slice under the first layers of any element of the screen list with exactly this uniqueId.
const XmlElement* find_slice(const XmlElement& root, std::string_view unique_id);
XmlElement* find_slice(XmlElement& root, std::string_view unique_id);

// First element in pre-order, the root included, with this tag and uniqueId.
const XmlElement* find_tagged(const XmlElement& root, std::string_view tag, std::string_view unique_id);
XmlElement* find_tagged(XmlElement& root, std::string_view tag, std::string_view unique_id);

// First child Params whose name attribute equals the group name.
const XmlElement* params_by_name(const XmlElement& e, std::string_view group);
XmlElement* params_by_name(XmlElement& e, std::string_view group);

// Value of the first child Param with this name that has a value.
std::optional<std::string> param_value(const XmlElement& e, std::string_view name);
// The same over child ParamChoice elements.
std::optional<std::string> param_choice_value(const XmlElement& e, std::string_view name);
// Sets value on the first child Param with this name; false when none matched.
bool set_param_value(XmlElement& e, std::string_view name, std::string value);

// "{x},{y}|..." over the v points of the first child with the name; none when no point has both.
std::optional<std::string> rect_signature(const XmlElement& e, std::string_view child_name);

// Value of the named parameter of the named group ("Name" of "Common"); none when either is missing.
std::optional<std::string> group_param(const XmlElement& e, std::string_view group, std::string_view name);
// Sets the parameter's value; nothing when the group or the parameter is missing.
void set_group_param(XmlElement& e, std::string_view group, std::string_view name, std::string value);
// "Enabled" rule on a parameter's value: true for "1" or "true" in any case, false otherwise.
bool enabled_text(std::string_view value);
// "Enabled" of the group by enabled_text; none when absent.
std::optional<bool> enabled_param(const XmlElement& e, std::string_view group);

// The attribute's whole text as a decimal float (float_text); none when missing or unreadable.
std::optional<double> attr_f64(const XmlElement& e, std::string_view name);

// "Name" of the "Params" group, else the name attribute, else the fallback.
std::string screen_display_name(const XmlElement& screen, std::string_view fallback);
// "Name" of the "Common" group, else the element's own name.
std::string layer_display_name(const XmlElement& layer);

}  // namespace document
