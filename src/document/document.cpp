#include "document/document.h"

namespace document {

bool is_layer_tag(std::string_view name) { return name == tag::kSlice || name == tag::kMask || name == tag::kDmxSlice; }

const XmlElement* screen_list(const XmlElement& root) {
    const XmlElement* setup = xml_utils::child(root, tag::kScreenSetup);
    return setup ? xml_utils::child(*setup, tag::kScreens) : nullptr;
}

XmlElement* screen_list(XmlElement& root) {
    return const_cast<XmlElement*>(screen_list(static_cast<const XmlElement&>(root)));
}

const XmlElement* find_screen(const XmlElement& root, std::string_view id) {
    const XmlElement* screens = screen_list(root);
    if (!screens) return nullptr;
    for (const auto& c : screens->children) {
        const XmlElement* el = c.element();
        if (!el || el->name != tag::kScreen) continue;
        const std::string* uid = unique_id(*el);
        if (uid && *uid == id) return el;
    }
    return nullptr;
}

XmlElement* find_screen_mut(XmlElement& root, std::string_view id) {
    return const_cast<XmlElement*>(find_screen(static_cast<const XmlElement&>(root), id));
}

const XmlElement* find_layer(const XmlElement& screen, std::string_view layer_tag, std::string_view id) {
    const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
    if (!layers) return nullptr;
    for (const auto& c : layers->children) {
        const XmlElement* el = c.element();
        if (!el || el->name != layer_tag) continue;
        const std::string* uid = unique_id(*el);
        if (uid && *uid == id) return el;
    }
    return nullptr;
}

std::string screen_display_name(const XmlElement& screen, std::string_view fallback) {
    if (const XmlElement* params = xml_utils::params_by_name(screen, group::kScreenParams))
        if (auto name = xml_utils::param_value(*params, param::kName)) return std::move(*name);
    if (const std::string* name = screen.attr(attr::kName)) return *name;
    return std::string(fallback);
}

std::string layer_display_name(const XmlElement& layer) {
    if (const XmlElement* common = xml_utils::params_by_name(layer, group::kCommon))
        if (auto name = xml_utils::param_value(*common, param::kName)) return std::move(*name);
    return layer.name;
}

}  // namespace document
