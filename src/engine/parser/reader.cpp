#include "engine/parser/reader.h"

#include "base/number_text.h"
#include "base/unicode_trim.h"
#include "document/document.h"
#include "engine/parser/preview.h"

namespace parser {

using namespace document;

namespace {

const XmlElement* first_child(const std::vector<XmlChild>& children, std::string_view name) {
    for (const auto& c : children)
        if (const auto* el = c.element(); el && el->name == name) return el;
    return nullptr;
}

uint32_t version_part(const XmlElement& info, std::string_view attr) {
    const std::string* v = info.attr(attr);
    if (!v) return 0;
    return number_text::parse<uint32_t>(*v).value_or(0);
}

// Reads the layers of a screen once: the nodes for the children of its kind and, on the way, the
// screen signature from the same layer signatures, so no layer's points are joined twice.
void read_layers(const XmlElement& screen, bool dmx, TreeNode& node) {
    const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
    if (!layers) return;
    std::string signature;
    bool any_signature = false;
    for (const auto& c : layers->children) {
        const XmlElement* layer = c.element();
        if (!layer || !is_layer_tag(layer->name)) continue;
        std::optional<NodeKind> kind;
        if (dmx) {
            if (layer->name == tag::kDmxSlice) kind = NodeKind::DmxSlice;
        } else if (layer->name == tag::kSlice) {
            kind = NodeKind::Slice;
        } else if (layer->name == tag::kMask) {
            kind = NodeKind::Mask;
        }
        if (kind) {
            node.children.push_back(parse_layer(*layer, *kind, node.unique_id));
            if (const auto& sig = node.children.back().geometry_signature) {
                if (any_signature) signature += "||";
                signature += *sig;
                any_signature = true;
            }
        } else if (auto sig = layer_geometry_signature(*layer)) {
            if (any_signature) signature += "||";
            signature += *sig;
            any_signature = true;
        }
    }
    if (any_signature) node.geometry_signature = std::move(signature);
}

TreeNode parse_screen(const XmlElement& screen, bool dmx) {
    TreeNode node;
    node.kind = dmx ? NodeKind::DmxScreen : NodeKind::Screen;
    node.name = screen_display_name(screen, dmx ? tag::kDmxScreen : tag::kScreen);
    if (const std::string* uid = unique_id(screen)) node.unique_id = *uid;
    node.enabled = enabled_param(screen, group::kScreenParams);
    node.output_summary = extract_output_summary(screen.children);
    if (dmx) {
        if (const std::string* lumiverse = screen.attr(attr::kLumiverseId)) node.details.emplace("lumiverseId", *lumiverse);
    } else {
        const std::string* name_attr = screen.attr(attr::kName);
        node.details.emplace("screenNameAttr", name_attr ? *name_attr : std::string());
        if (node.output_summary) node.details.emplace("output", *node.output_summary);
    }
    read_layers(screen, dmx, node);
    return node;
}

std::vector<TreeNode> read_tree(const XmlElement& root) {
    std::vector<TreeNode> tree;
    const XmlElement* screens = screen_list(root);
    if (!screens) return tree;
    for (const auto& c : screens->children) {
        const XmlElement* el = c.element();
        if (!el) continue;
        if (el->name == tag::kScreen) tree.push_back(parse_screen(*el, false));
        else if (el->name == tag::kDmxScreen) tree.push_back(parse_screen(*el, true));
    }
    return tree;
}

}  // namespace

KelvaraVersion read_kelvara_version(const XmlElement& root) {
    KelvaraVersion version;
    const XmlElement* info = xml_utils::child(root, tag::kVersionInfo);
    if (!info) return version;
    version.major = version_part(*info, attr::kMajorVersion);
    version.minor = version_part(*info, attr::kMinorVersion);
    version.micro = version_part(*info, attr::kMicroVersion);
    if (const std::string* revision = info->attr(attr::kRevision)) version.revision = *revision;
    return version;
}

Counts count_elements(const XmlElement& root) {
    // Interned names compare by address: this walk visits every element of the document.
    static const XmlName screen(tag::kScreen), slice(tag::kSlice), mask(tag::kMask), dmx_screen(tag::kDmxScreen),
        dmx_slice(tag::kDmxSlice);
    Counts counts;
    xml_utils::walk(root, [&counts](const XmlElement& e) {
        const XmlName& n = e.name;
        if (n == screen) ++counts.screens;
        else if (n == slice) ++counts.slices;
        else if (n == mask) ++counts.masks;
        else if (n == dmx_screen) ++counts.dmx_screens;
        else if (n == dmx_slice) ++counts.dmx_slices;
    });
    return counts;
}

TreeNode parse_layer(const XmlElement& layer, NodeKind kind, const std::optional<std::string>& parent_unique_id) {
    TreeNode node;
    node.kind = kind;
    node.name = layer_display_name(layer);
    if (const std::string* uid = unique_id(layer)) node.unique_id = *uid;
    node.parent_unique_id = parent_unique_id;
    node.enabled = enabled_param(layer, group::kCommon);
    node.geometry_signature = layer_geometry_signature(layer);
    node.details.emplace("xmlTag", layer.name);
    if (layer.name == tag::kSlice)
        node.details.emplace("hasInputMask", xml_utils::child(layer, tag::kSliceMask) ? "true" : "false");
    if (const XmlElement* input = xml_utils::params_by_name(layer, group::kInput))
        if (auto source = xml_utils::param_choice_value(*input, param::kInputSource))
            node.details.emplace("inputSource", std::move(*source));
    if (const XmlElement* output = xml_utils::params_by_name(layer, group::kOutput))
        if (auto flip = xml_utils::param_value(*output, param::kFlip)) node.details.emplace("flip", std::move(*flip));
    return node;
}

std::optional<std::string> layer_geometry_signature(const XmlElement& layer) {
    std::optional<std::string> in = xml_utils::rect_signature(layer, tag::kInputRect);
    std::optional<std::string> out = xml_utils::rect_signature(layer, tag::kOutputRect);
    if (!in && !out) return std::nullopt;
    std::string sig;
    sig.reserve((in ? in->size() + 3 : 0) + (out ? out->size() + 5 : 0));
    if (in) sig.append("in:").append(*in);
    if (in && out) sig += ';';
    if (out) sig.append("out:").append(*out);
    return sig;
}

std::optional<std::string> screen_geometry_signature(const std::vector<XmlChild>& screen_children) {
    const XmlElement* layers = first_child(screen_children, tag::kLayers);
    if (!layers) return std::nullopt;
    std::optional<std::string> joined;
    for (const auto& c : layers->children) {
        const XmlElement* layer = c.element();
        if (!layer || !is_layer_tag(layer->name)) continue;
        if (auto sig = layer_geometry_signature(*layer)) {
            if (joined) *joined += "||";
            else joined.emplace();
            *joined += *sig;
        }
    }
    return joined;
}

std::optional<std::string> extract_output_summary(const std::vector<XmlChild>& screen_children) {
    const XmlElement* device_group = first_child(screen_children, tag::kOutputDevice);
    if (!device_group) return std::nullopt;
    const XmlElement* device = nullptr;
    for (const auto& c : device_group->children)
        if ((device = c.element())) break;
    if (!device) return std::nullopt;
    const std::string* name = device->attr(attr::kName);
    const std::string* device_id = device->attr(attr::kDeviceId);
    std::string text = device->name;
    text += ' ';
    if (name) text += *name;
    text += " (";
    if (device_id) text += *device_id;
    text += ')';
    std::string summary(unicode_trim::trim(text));
    if (const std::string* id_hash = device->attr(attr::kIdHash); id_hash && !id_hash->empty()) {
        summary += " #";
        summary += *id_hash;
    }
    return summary;
}

DocPayload build_payload(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                         std::vector<std::string> warnings) {
    DocPayload payload;
    payload.side = side;
    payload.summary.side = side;
    payload.summary.file_path = file_path;
    payload.summary.kelvara_version = read_kelvara_version(root);
    payload.summary.counts = count_elements(root);
    payload.tree = read_tree(root);
    payload.preview = build_preview(root, warnings);
    payload.file_path = std::move(file_path);
    payload.warnings = std::move(warnings);
    payload.dirty = dirty;
    return payload;
}

}  // namespace parser
