/*
 * Reads a parsed document into the payload a page shows for one side. build_payload fills the
 * summary from versionInfo and from a count over the whole document. It then walks the screen list
 * once: for each Screen or DmxScreen it builds a TreeNode through parse_screen and hands the same
 * element to a PreviewBuilder. parse_screen uses read_layers to make child nodes through
 * parse_layer and to join the layers' geometry signatures with "||" into the screen's own
 * signature. The warnings passed in receive the preview's warnings after them and end up in the
 * payload.
 */
#include "engine/parser/reader.h"

#include "base/number_text.h"
#include "base/unicode_trim.h"
#include "document/document.h"
#include "engine/parser/lookup.h"
#include "engine/parser/preview.h"

namespace parser {

using namespace document;

namespace {

// Linear scan that returns the first element child with the name, or null.
const XmlElement* first_child(const std::vector<XmlChild>& children, std::string_view name) {
    for (const auto& c : children)
        if (const auto* el = c.element(); el && el->name == name) return el;
    return nullptr;
}

uint32_t version_part(const XmlElement& info, std::string_view attr) {
    const std::string* v = info.attr(attr);
    if (!v) return 0;
    // A missing attribute, or text that number_text does not accept as uint32, gives 0.
    return number_text::parse<uint32_t>(*v).value_or(0);
}

std::optional<NodeKind> layer_kind(const XmlName& name, bool dmx) {
    const lookup::Names& n = lookup::names();
    // A DmxScreen takes only DmxSlice layers and a Screen only Slice and Mask; anything else gets
    // no node.
    if (dmx) return name == n.dmx_slice ? std::optional(NodeKind::DmxSlice) : std::nullopt;
    if (name == n.slice) return NodeKind::Slice;
    if (name == n.mask) return NodeKind::Mask;
    return std::nullopt;
}

// Reads the layers of a screen once: the nodes for the children of its kind and, on the way, the
// screen signature from the same layer signatures, so no layer's points are joined twice.
void read_layers(const XmlElement& screen, bool dmx, TreeNode& node) {
    const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
    if (!layers) return;
    size_t nodes = 0;
    for (const auto& c : layers->children)
        if (const XmlElement* layer = c.element(); layer && layer_kind(layer->name, dmx)) ++nodes;
    node.children.reserve(nodes);
    std::string signature;
    bool any_signature = false;
    // The separator goes only between signatures: "A" then "B" gives "A||B".
    auto add_signature = [&](const std::string& sig) {
        if (any_signature) signature += "||";
        signature += sig;
        any_signature = true;
    };
    for (const auto& c : layers->children) {
        const XmlElement* layer = c.element();
        if (!layer || !lookup::is_layer(layer->name)) continue;
        // A layer of the screen's kind reuses the signature parse_layer just built. Layers that
        // get no node, such as a DmxSlice under a Screen, still add their signature.
        if (std::optional<NodeKind> kind = layer_kind(layer->name, dmx)) {
            node.children.push_back(parse_layer(*layer, *kind, node.unique_id));
            if (const auto& sig = node.children.back().geometry_signature) add_signature(*sig);
        } else if (auto sig = layer_geometry_signature(*layer)) {
            add_signature(*sig);
        }
    }
    // A screen whose layers gave no signature keeps none rather than an empty string;
    // shrink_to_fit drops the slack left by growth.
    if (any_signature) {
        signature.shrink_to_fit();
        node.geometry_signature = std::move(signature);
    }
}

TreeNode parse_screen(const XmlElement& screen, bool dmx) {
    TreeNode node;
    node.kind = dmx ? NodeKind::DmxScreen : NodeKind::Screen;
    node.name = screen_display_name(screen, dmx ? tag::kDmxScreen : tag::kScreen);
    // Set before read_layers, which passes node.unique_id to every child as its parent id.
    if (const std::string* uid = unique_id(screen)) node.unique_id = *uid;
    node.enabled = enabled_param(screen, group::kScreenParams);
    node.output_summary = extract_output_summary(screen.children);
    // A DmxScreen gets lumiverseId only when that attribute is present. A Screen always gets
    // screenNameAttr, empty when the attribute is absent, and gets output only when there is a
    // summary.
    if (dmx) {
        if (const std::string* lumiverse = screen.attr(attr::kLumiverseId))
            node.details.emplace("lumiverseId", *lumiverse);
    } else {
        const std::string* name_attr = screen.attr(attr::kName);
        node.details.emplace("screenNameAttr", name_attr ? *name_attr : std::string());
        if (node.output_summary) node.details.emplace("output", *node.output_summary);
    }
    read_layers(screen, dmx, node);
    return node;
}

}  // namespace

KelvaraVersion read_kelvara_version(const XmlElement& root) {
    KelvaraVersion version;
    const XmlElement* info = xml_utils::child(root, tag::kVersionInfo);
    // Without versionInfo the version stays as default-constructed; the revision is copied only
    // when present.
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
    // Every element, nested ones included, is counted by tag, and all other tags are ignored.
    xml_utils::walk(root, [&counts](const XmlElement& e) {
        const XmlName& n = e.name;
        if (n == screen)
            ++counts.screens;
        else if (n == slice)
            ++counts.slices;
        else if (n == mask)
            ++counts.masks;
        else if (n == dmx_screen)
            ++counts.dmx_screens;
        else if (n == dmx_slice)
            ++counts.dmx_slices;
    });
    return counts;
}

TreeNode parse_layer(const XmlElement& layer, NodeKind kind, const std::optional<std::string>& parent_unique_id) {
    const lookup::Names& n = lookup::names();
    const lookup::LayerParts parts = lookup::layer_parts(layer);
    TreeNode node;
    node.kind = kind;
    const std::string* name = lookup::group_value(parts.common, n.param, param::kName);
    // Falls back to the tag name when the common group has no Name param; the parent id is copied
    // as given.
    node.name = name ? *name : layer.name.str();
    if (const std::string* uid = lookup::attr(layer, n.unique_id)) node.unique_id = *uid;
    node.parent_unique_id = parent_unique_id;
    node.enabled = lookup::enabled_of(lookup::group_value(parts.common, n.param, param::kEnabled));
    node.geometry_signature = layer_geometry_signature(layer);
    // Inserted in key order, each at the end.
    auto& details = node.details;
    if (const std::string* flip = lookup::group_value(parts.output, n.param, param::kFlip))
        details.emplace_hint(details.end(), "flip", *flip);
    // Only Slices get hasInputMask, set to "true" or "false" depending on whether there is a
    // SliceMask.
    if (layer.name == n.slice) details.emplace_hint(details.end(), "hasInputMask", parts.slice_mask ? "true" : "false");
    if (const std::string* source = lookup::group_value(parts.input, n.param_choice, param::kInputSource))
        details.emplace_hint(details.end(), "inputSource", *source);
    details.emplace_hint(details.end(), "xmlTag", layer.name.str());
    return node;
}

std::optional<std::string> layer_geometry_signature(const XmlElement& layer) {
    std::optional<std::string> in = xml_utils::rect_signature(layer, tag::kInputRect);
    std::optional<std::string> out = xml_utils::rect_signature(layer, tag::kOutputRect);
    if (!in && !out) return std::nullopt;
    std::string sig;
    // Example: an input text of 10 chars and an output text of 12 reserve 13 + 17 = 30, which is
    // exactly "in:" + 10 + ";" + "out:" + 12. With only an output there is one spare char.
    sig.reserve((in ? in->size() + 3 : 0) + (out ? out->size() + 5 : 0));
    if (in) sig.append("in:").append(*in);
    if (in && out) sig += ';';
    if (out) sig.append("out:").append(*out);
    return sig;
}

std::optional<std::string> screen_geometry_signature(const std::vector<XmlChild>& screen_children) {
    // Only the first layers child is read. Layers that give no signature add no separator, and the
    // result is none when no layer gives one.
    const XmlElement* layers = first_child(screen_children, tag::kLayers);
    if (!layers) return std::nullopt;
    std::optional<std::string> joined;
    for (const auto& c : layers->children) {
        const XmlElement* layer = c.element();
        if (!layer || !is_layer_tag(layer->name)) continue;
        if (auto sig = layer_geometry_signature(*layer)) {
            if (joined)
                *joined += "||";
            else
                joined.emplace();
            *joined += *sig;
        }
    }
    return joined;
}

std::optional<std::string> extract_output_summary(const std::vector<XmlChild>& screen_children) {
    const XmlElement* device_group = first_child(screen_children, tag::kOutputDevice);
    if (!device_group) return std::nullopt;
    const XmlElement* device = nullptr;
    // Takes the first element child whatever its tag, unlike device_size, which looks only for
    // sized Dmx or virtual devices.
    for (const auto& c : device_group->children)
        if ((device = c.element())) break;
    if (!device) return std::nullopt;
    const std::string* name = device->attr(attr::kName);
    const std::string* device_id = device->attr(attr::kDeviceId);
    // "OutputDeviceVirtual Main (3)" for name Main and deviceId 3; a missing name or id leaves its
    // place empty, as in "OutputDeviceDmx  ()".
    std::string text = device->name;
    text += ' ';
    if (name) text += *name;
    text += " (";
    if (device_id) text += *device_id;
    text += ')';
    std::string summary(unicode_trim::trim(text));
    // The idHash is added after trimming and only when non-empty, as in "OutputDeviceVirtual Main
    // (3) #ab".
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
    // Copied into the summary here because file_path is moved into the payload at the end.
    payload.summary.file_path = file_path;
    payload.summary.kelvara_version = read_kelvara_version(root);
    payload.summary.counts = count_elements(root);
    // One pass over the screen list builds the tree and the preview, screen by screen.
    PreviewBuilder preview(root, warnings);
    if (const XmlElement* screens = preview.screens()) {
        // Both screen kinds get tree nodes, but add passes over DmxScreen, so only Screens reach
        // the preview.
        const auto is_screen = [](const XmlName& name) {
            const lookup::Names& n = lookup::names();
            return name == n.screen || name == n.dmx_screen;
        };
        size_t nodes = 0;
        // Uses the same test as the loop below, so the reserve is exact.
        for (const auto& c : screens->children)
            if (const XmlElement* el = c.element(); el && is_screen(el->name)) ++nodes;
        payload.tree.reserve(nodes);
        for (const auto& c : screens->children) {
            const XmlElement* el = c.element();
            if (!el || !is_screen(el->name)) continue;
            payload.tree.push_back(parse_screen(*el, el->name == lookup::names().dmx_screen));
            // The preview reads the screen right after its tree node, in the same iteration.
            preview.add(*el);
        }
    }
    payload.preview = preview.take();
    payload.file_path = std::move(file_path);
    payload.warnings = std::move(warnings);
    payload.dirty = dirty;
    return payload;
}

}  // namespace parser
