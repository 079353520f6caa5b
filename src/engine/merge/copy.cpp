/*
 * Copies a Screen, Slice or Mask from one document into another in two steps. prepare_copy clones
 * the source element, renames it on a name clash, remaps its ids against the target and checks
 * that the target container exists. commit_copy then appends the clone. commit_copy looks the
 * container up again without checking, so it expects the target unchanged since the prepare step.
 * apply_copy runs both steps in turn.
 */
#include "engine/merge/copy.h"

#include <cstdint>

#include "engine/merge/remap.h"

namespace merge {

using namespace document;

namespace {

// Only Screen children are counted, DmxScreen entries are not, and the set is empty when the
// target has no screen list.
NameSet collect_screen_names(const XmlElement& target_root) {
    NameSet names;
    if (const XmlElement* screens = screen_list(target_root))
        for_each_child_element(*screens, [&](const XmlElement& el) {
            if (el.name == tag::kScreen) names.insert(get_screen_name(el));
        });
    return names;
}

// The name is set in the attribute and in the Params group's Name parameter, the latter only if
// that parameter exists. It is also set on each child of the first OutputDevice; a virtual one
// named "Main (Copy)" gets deviceId "VirtualMain (Copy)".
void rename_screen(XmlElement& screen, const std::string& name) {
    screen.set_attr(attr::kName, name);
    set_group_param(screen, group::kScreenParams, param::kName, name);
    // Only the first OutputDevice names the screen's output; the host ignores later ones.
    if (XmlElement* device = xml_utils::child(screen, tag::kOutputDevice))
        for_each_child_element(*device, [&](XmlElement& d) {
            d.set_attr(attr::kName, name);
            if (d.name == tag::kOutputDeviceVirtual) d.set_attr(attr::kDeviceId, "Virtual" + name);
        });
}

Result<PreparedCopy> prepare_screen(const XmlElement& source_root, const XmlElement& target_root,
                                    const CopyRequest& request) {
    const XmlElement* source = find_screen(source_root, request.unique_id);
    if (!source) return AppError::missing_source_node();
    // The clone is changed in place below, while the source stays const and untouched.
    PreparedCopy copy{*source, std::nullopt, {}};
    XmlElement& clone = copy.node;

    CopyResult& result = copy.result;
    const std::string old_name = get_screen_name(clone);
    const std::string new_name = resolve_name_conflict(old_name, collect_screen_names(target_root));
    if (new_name != old_name) {
        result.warnings.push_back("Screen name '" + old_name + "' existed in target; renamed to '" + new_name + "'.");
        rename_screen(clone, new_name);
    }

    // Ids are remapped after any rename, and the remap is kept in the result.
    result.remap = remap_ids_for_insert(clone, target_root);

    // The container check comes last, so a target without a screen list still fails here,
    // discarding the prepared clone.
    if (!screen_list(target_root)) return AppError::validation("Target missing /XmlState/ScreenSetup/screens");
    return copy;
}

Result<PreparedCopy> prepare_layer(const XmlElement& source_root, const XmlElement& target_root,
                                   const CopyRequest& request) {
    const std::string_view layer_tag = request.kind == NodeKind::Slice ? tag::kSlice : tag::kMask;

    // The layer is looked up inside its source screen, so it cannot be found without the parent
    // id.
    if (!request.parent_unique_id) return AppError::validation("Slice/Mask copy requires parentUniqueId");
    const XmlElement* source_screen = find_screen(source_root, *request.parent_unique_id);
    if (!source_screen) return AppError::missing_source_node();
    const XmlElement* source = document::find_layer(*source_screen, layer_tag, request.unique_id);
    if (!source) return AppError::missing_source_node();
    PreparedCopy copy{*source, std::nullopt, {}};
    XmlElement& clone = copy.node;

    if (!request.target_screen_unique_id) return AppError::validation("targetScreenUniqueId is required");
    const XmlElement* target_screen = find_screen(target_root, *request.target_screen_unique_id);
    if (!target_screen) return AppError::missing_target_screen();

    CopyResult& result = copy.result;
    const std::string old_name = get_layer_name(clone);
    const std::string new_name = resolve_name_conflict(old_name, collect_layer_names(*target_screen, layer_tag));
    if (new_name != old_name) {
        result.warnings.push_back(std::string(layer_tag) + " name '" + old_name + "' existed in target; renamed to '" +
                                  new_name + "'.");
        set_layer_name(clone, new_name);
    }

    result.remap = remap_ids_for_insert(clone, target_root);

    // The target screen is looked up again to check that it has a layers element.
    if (!xml_utils::child(*find_screen(target_root, *request.target_screen_unique_id), tag::kLayers))
        return AppError::validation("Target screen is missing <layers> section");
    // Only layer copies set this, and commit_copy reads it to choose layers over the screen list.
    copy.target_screen = *request.target_screen_unique_id;
    return copy;
}

}  // namespace

NameSet collect_layer_names(const XmlElement& screen, std::string_view tag) {
    NameSet names;
    if (const XmlElement* layers = xml_utils::child(screen, tag::kLayers))
        for_each_child_element(*layers, [&](const XmlElement& el) {
            if (el.name == tag) names.insert(get_layer_name(el));
        });
    return names;
}

void set_layer_name(XmlElement& layer, const std::string& name) {
    set_group_param(layer, group::kCommon, param::kName, name);
}

// With "Main" and "Main (Copy)" taken, "Main (Copy 2)" is tried next and returned if free. The
// loop ends because the set is finite.
std::string resolve_name_conflict(const std::string& name, const NameSet& taken) {
    if (!taken.count(name)) return name;
    std::string candidate = name + " (Copy)";
    if (!taken.count(candidate)) return candidate;
    for (uint32_t n = 2;; ++n) {
        candidate = name + " (Copy " + std::to_string(n) + ")";
        if (!taken.count(candidate)) return candidate;
    }
}

Result<PreparedCopy> prepare_copy(const XmlElement& source_root, const XmlElement& target_root,
                                  const CopyRequest& request) {
    // Dmx kinds are refused before any lookup.
    switch (request.kind) {
    case NodeKind::DmxScreen:
    case NodeKind::DmxSlice: return AppError::unsupported_copy();
    case NodeKind::Screen: return prepare_screen(source_root, target_root, request);
    case NodeKind::Slice:
    case NodeKind::Mask: return prepare_layer(source_root, target_root, request);
    }
    // Reached only for a value outside the listed kinds.
    return AppError::unsupported_copy();
}

CopyResult commit_copy(PreparedCopy&& copy, XmlElement& target_root) {
    XmlElement* into = copy.target_screen
                           ? xml_utils::child(*find_screen_mut(target_root, *copy.target_screen), tag::kLayers)
                           : screen_list(target_root);
    into->children.emplace_back(std::move(copy.node));
    return std::move(copy.result);
}

Result<CopyResult> apply_copy(const XmlElement& source_root, XmlElement& target_root, const CopyRequest& request) {
    // TRY returns the preparation error unchanged, so the target is only touched when preparation
    // succeeds.
    PreparedCopy copy = TRY(prepare_copy(source_root, target_root, request));
    return commit_copy(std::move(copy), target_root);
}

}  // namespace merge
