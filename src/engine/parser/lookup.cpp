/*
 * Helpers over a layer's children for the reader and the preview. enabled_of turns an optional
 * value into a flag. layer_parts picks, in a single pass, the first Params of each group name and
 * the first InputRect, OutputRect and SliceMask.
 */
#include "engine/parser/lookup.h"

#include "document/document.h"

namespace parser::lookup {

std::optional<bool> enabled_of(const std::string* value) {
    if (!value) return std::nullopt;
    return document::enabled_text(*value);
}

LayerParts layer_parts(const XmlElement& layer) {
    const Names& n = names();
    LayerParts parts;
    for (const auto& c : layer.children) {
        const XmlElement* el = c.element();
        if (!el) continue;
        const XmlName& name = el->name;
        if (name == n.params) {
            const std::string* group = el->attr(n.name);
            // A Params without a name attribute is skipped. A later group whose name was already
            // found is ignored.
            if (!group) continue;
            if (!parts.common && *group == document::group::kCommon)
                parts.common = el;
            else if (!parts.input && *group == document::group::kInput)
                parts.input = el;
            else if (!parts.output && *group == document::group::kOutput)
                parts.output = el;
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

}  // namespace parser::lookup
