// Lookups of the reader and the preview by interned name. They run for every layer and point of a
// document, and an interned name compares by address where a text compares byte by byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "document/names.h"
#include "xml/xml_utils.h"

namespace parser::lookup {

// The names the per-layer and per-point reads compare with.
struct Names {
    XmlName params{document::tag::kParams}, param{document::tag::kParam}, param_choice{document::tag::kParamChoice};
    XmlName screen{document::tag::kScreen}, dmx_screen{document::tag::kDmxScreen};
    XmlName slice{document::tag::kSlice}, mask{document::tag::kMask}, dmx_slice{document::tag::kDmxSlice};
    XmlName name{document::attr::kName}, value{document::attr::kValue}, unique_id{document::attr::kUniqueId};
    XmlName input_rect{document::tag::kInputRect}, output_rect{document::tag::kOutputRect},
        slice_mask{document::tag::kSliceMask};
    XmlName point{document::tag::kPoint}, x{document::attr::kX}, y{document::attr::kY};
    XmlName points{document::tag::kPoints}, contour{document::tag::kContour}, rect{document::tag::kRect};
};

inline const Names& names() {
    static const Names n;
    return n;
}

// Slice, Mask or DmxSlice.
inline bool is_layer(const XmlName& name) {
    const Names& n = names();
    return name == n.slice || name == n.mask || name == n.dmx_slice;
}

// The value of the first Param (or ParamChoice) of the group with this name and a value, as
// document::param_value and param_choice_value; null for a null group.
inline const std::string* group_value(const XmlElement* group, const XmlName& kind, std::string_view name) {
    if (!group) return nullptr;
    const Names& n = names();
    for (const auto& c : group->children) {
        const XmlElement* el = c.element();
        if (!el || el->name != kind) continue;
        const std::string* key = el->attr(n.name);
        if (!key || *key != name) continue;
        if (const std::string* v = el->attr(n.value)) return v;
    }
    return nullptr;
}

// document::enabled_text on a value; none without a value.
std::optional<bool> enabled_of(const std::string* value);

// The children of a layer that the reader and the preview read, each the first of its kind (a
// group the first Params whose name is the group's), found in one scan.
struct LayerParts {
    const XmlElement* common = nullptr;
    const XmlElement* input = nullptr;
    const XmlElement* output = nullptr;
    const XmlElement* input_rect = nullptr;
    const XmlElement* output_rect = nullptr;
    const XmlElement* slice_mask = nullptr;
};
LayerParts layer_parts(const XmlElement& layer);

}  // namespace parser::lookup
