#include "engine/parser/lookup.h"

#include "base/ascii.h"

namespace parser::lookup {

std::optional<bool> enabled_of(const std::string* value) {
    if (!value) return std::nullopt;
    return *value == "1" || ascii::equals_lower(*value, "true");
}

LayerParts layer_parts(const XmlElement& layer) {
    const Names& n = names();
    LayerParts parts;
    for (const auto& c : layer.children) {
        const XmlElement* el = c.element();
        if (!el) continue;
        const XmlName& name = el->name;
        if (name == n.params) {
            const std::string* group = attr(*el, n.name);
            if (!group) continue;
            if (!parts.common && *group == document::group::kCommon) parts.common = el;
            else if (!parts.input && *group == document::group::kInput) parts.input = el;
            else if (!parts.output && *group == document::group::kOutput) parts.output = el;
        } else if (name == n.input_rect) {
            if (!parts.input_rect) parts.input_rect = el;
        } else if (name == n.output_rect) {
            if (!parts.output_rect) parts.output_rect = el;
        } else if (name == n.slice_mask) {
            if (!parts.slice_mask) parts.slice_mask = el;
        }
    }
    return parts;
}

bool append_rect_signature(const XmlElement* rect, std::string& out) {
    if (!rect) return false;
    const Names& n = names();
    bool any = false;
    for (const auto& c : rect->children) {
        const XmlElement* v = c.element();
        if (!v || v->name != n.point) continue;
        const std::string* x = attr(*v, n.x);
        const std::string* y = attr(*v, n.y);
        if (!x || !y) continue;
        if (any) out += '|';
        out += *x;
        out += ',';
        out += *y;
        any = true;
    }
    return any;
}

}  // namespace parser::lookup
