// Lookups, number reading and number writing over element trees, shared by the random mutations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "xml/xml_utils.h"

namespace stress::mutations {

// An element name with the uniqueId of one element of that name.
struct TaggedId {
    std::string tag;
    std::string unique_id;

    bool operator==(const TaggedId&) const = default;
};

// A layer's rectangle: the layer (name and uniqueId) and "InputRect" or "OutputRect".
struct RectRef {
    TaggedId layer;
    std::string rect_name;

    bool operator==(const RectRef&) const = default;
};

// Appends, in pre-order, the uniqueId of every element named `tag` that has one.
void collect_ids_by_tag_rec(const XmlElement& e, std::string_view tag, std::vector<std::string>& out);
// Appends, in pre-order, every Slice and Mask that has a uniqueId.
void collect_layer_refs_rec(const XmlElement& e, std::vector<TaggedId>& out);
// Appends, in pre-order, every Screen, Slice and Mask that has a uniqueId.
void collect_ids_with_tags_rec(const XmlElement& e, std::vector<TaggedId>& out);
// Each layer reference with InputRect, then with OutputRect, in layer order.
std::vector<RectRef> rect_candidates(const XmlElement& root);

// First element in pre-order (root included) with this name and uniqueId, or null.
const XmlElement* find_element_by_unique_id_tag(const XmlElement& root, std::string_view unique_id,
                                                std::string_view tag);
// Changeable twin of find_element_by_unique_id_tag.
XmlElement* find_element_mut_by_unique_id_tag(XmlElement& root, std::string_view unique_id, std::string_view tag);

// First child Params whose name attribute equals the group name, or null.
using document::params_by_name;
// Value of the first child Param with this name that has a value; a Param without one is passed over.
inline std::optional<std::string> find_param_value(const XmlElement& group, std::string_view name) {
    return document::param_value(group, name);
}

// The attribute's whole text as a float in the command line's float syntax; none when missing or unreadable.
inline std::optional<double> parse_attr_f64(const XmlElement& e, std::string_view attr) {
    return document::attr_f64(e, attr);
}

// Six decimals without trailing zeros or point; magnitudes below 0.0001 (zero included) become "0.0001".
std::string format_decimal(double value);

}  // namespace stress::mutations
