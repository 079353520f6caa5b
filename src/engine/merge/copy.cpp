#include "engine/merge/copy.h"

#include <cstdint>

#include "engine/merge/remap.h"

namespace merge {

namespace {

const XmlElement* find_layer(const XmlElement& layers, std::string_view tag, std::string_view unique_id) {
    for (const auto& c : layers.children) {
        const XmlElement* el = c.element();
        if (!el || el->name != tag) continue;
        const std::string* uid = el->attr("uniqueId");
        if (uid && *uid == unique_id) return el;
    }
    return nullptr;
}

NameSet collect_screen_names(const XmlElement& target_root) {
    NameSet names;
    if (const XmlElement* screens = screen_list(target_root))
        for_each_child_element(*screens, [&](const XmlElement& el) {
            if (el.name == "Screen") names.insert(get_screen_name(el));
        });
    return names;
}

void rename_screen(XmlElement& screen, const std::string& name) {
    screen.set_attr("name", name);
    if (XmlElement* params = xml_utils::params_by_name(screen, "Params"))
        xml_utils::set_param_value(*params, "Name", name);
    // Only the first OutputDevice names the screen's output; the host ignores later ones.
    if (XmlElement* device = xml_utils::child(screen, "OutputDevice"))
        for_each_child_element(*device, [&](XmlElement& d) {
            d.set_attr("name", name);
            if (d.name == "OutputDeviceVirtual") d.set_attr("deviceId", "Virtual" + name);
        });
}

Result<CopyResult> copy_screen(const XmlElement& source_root, XmlElement& target_root, const CopyOperation& op) {
    const XmlElement* source = find_screen(source_root, op.source.unique_id);
    if (!source) return AppError::missing_source_node();
    XmlElement clone = *source;

    CopyResult result;
    const std::string old_name = get_screen_name(clone);
    const std::string new_name = resolve_name_conflict(old_name, collect_screen_names(target_root));
    if (new_name != old_name) {
        result.warnings.push_back("Screen name '" + old_name + "' existed in target; renamed to '" + new_name + "'.");
        rename_screen(clone, new_name);
    }

    result.remap = remap_ids_for_insert(clone, target_root);

    XmlElement* screens = screen_list(target_root);
    if (!screens) return AppError::validation("Target missing /XmlState/ScreenSetup/screens");
    screens->children.emplace_back(std::move(clone));
    return result;
}

Result<CopyResult> copy_layer(const XmlElement& source_root, XmlElement& target_root, const CopyOperation& op) {
    const std::string_view tag = op.source.kind == NodeKind::Slice ? "Slice" : "Mask";

    if (!op.source.parent_unique_id) return AppError::validation("Slice/Mask copy requires parentUniqueId");
    const XmlElement* source_screen = find_screen(source_root, *op.source.parent_unique_id);
    if (!source_screen) return AppError::missing_source_node();
    const XmlElement* source_layers = xml_utils::child(*source_screen, "layers");
    if (!source_layers) return AppError::missing_source_node();
    const XmlElement* source = find_layer(*source_layers, tag, op.source.unique_id);
    if (!source) return AppError::missing_source_node();
    XmlElement clone = *source;

    if (!op.target_screen_unique_id) return AppError::validation("targetScreenUniqueId is required");
    const XmlElement* target_screen = find_screen(target_root, *op.target_screen_unique_id);
    if (!target_screen) return AppError::missing_target_screen();

    CopyResult result;
    const std::string old_name = get_layer_name(clone);
    const std::string new_name = resolve_name_conflict(old_name, collect_layer_names(*target_screen, tag));
    if (new_name != old_name) {
        result.warnings.push_back(std::string(tag) + " name '" + old_name + "' existed in target; renamed to '" +
                                  new_name + "'.");
        set_layer_name(clone, new_name);
    }

    result.remap = remap_ids_for_insert(clone, target_root);

    XmlElement* layers = xml_utils::child(*find_screen_mut(target_root, *op.target_screen_unique_id), "layers");
    if (!layers) return AppError::validation("Target screen is missing <layers> section");
    layers->children.emplace_back(std::move(clone));
    return result;
}

}  // namespace

const XmlElement* screen_list(const XmlElement& root) {
    const XmlElement* setup = xml_utils::child(root, "ScreenSetup");
    return setup ? xml_utils::child(*setup, "screens") : nullptr;
}

XmlElement* screen_list(XmlElement& root) {
    return const_cast<XmlElement*>(screen_list(static_cast<const XmlElement&>(root)));
}

const XmlElement* find_screen(const XmlElement& root, std::string_view unique_id) {
    const XmlElement* screens = screen_list(root);
    if (!screens) return nullptr;
    for (const auto& c : screens->children) {
        const XmlElement* el = c.element();
        if (!el || el->name != "Screen") continue;
        const std::string* uid = el->attr("uniqueId");
        if (uid && *uid == unique_id) return el;
    }
    return nullptr;
}

XmlElement* find_screen_mut(XmlElement& root, std::string_view unique_id) {
    return const_cast<XmlElement*>(find_screen(static_cast<const XmlElement&>(root), unique_id));
}

std::string get_screen_name(const XmlElement& screen) {
    if (const XmlElement* params = xml_utils::params_by_name(screen, "Params"))
        if (auto name = xml_utils::param_value(*params, "Name")) return *name;
    if (const std::string* name = screen.attr("name")) return *name;
    return "Screen";
}

std::string get_layer_name(const XmlElement& layer) {
    if (const XmlElement* common = xml_utils::params_by_name(layer, "Common"))
        if (auto name = xml_utils::param_value(*common, "Name")) return *name;
    return layer.name;
}

NameSet collect_layer_names(const XmlElement& screen, std::string_view tag) {
    NameSet names;
    if (const XmlElement* layers = xml_utils::child(screen, "layers"))
        for_each_child_element(*layers, [&](const XmlElement& el) {
            if (el.name == tag) names.insert(get_layer_name(el));
        });
    return names;
}

void set_layer_name(XmlElement& layer, const std::string& name) {
    if (XmlElement* common = xml_utils::params_by_name(layer, "Common"))
        xml_utils::set_param_value(*common, "Name", name);
}

std::string resolve_name_conflict(const std::string& name, const NameSet& taken) {
    if (!taken.count(name)) return name;
    std::string candidate = name + " (Copy)";
    if (!taken.count(candidate)) return candidate;
    for (uint32_t n = 2;; ++n) {
        candidate = name + " (Copy " + std::to_string(n) + ")";
        if (!taken.count(candidate)) return candidate;
    }
}

Result<CopyResult> apply_copy(const XmlElement& source_root, XmlElement& target_root, const CopyOperation& op) {
    if (op.collision_policy != "autoRenameRemap")
        return AppError::validation("Only autoRenameRemap collision policy is supported in v1");
    switch (op.source.kind) {
        case NodeKind::DmxScreen:
        case NodeKind::DmxSlice: return AppError::unsupported_copy();
        case NodeKind::Screen: return copy_screen(source_root, target_root, op);
        case NodeKind::Slice:
        case NodeKind::Mask: return copy_layer(source_root, target_root, op);
    }
    return AppError::unsupported_copy();
}

}  // namespace merge
