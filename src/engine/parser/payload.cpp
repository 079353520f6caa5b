/*
 * Builds the editor page's DocPayload for one document. The head holds the side, path, version,
 * counts, warnings and the preview without screens; it is followed by one tree node and one
 * preview screen per entry of the screen list. PayloadRuns splits the screens into consecutive
 * runs of per_ screens. read_nodes and read_screens each fill only their own run's vectors, so
 * payload_of can read runs side by side and join them in run order. Each layer's geometry
 * signature is computed once and reused for its screen's signature.
 */
#include "engine/parser/payload.h"

#include <future>
#include <memory>
#include <iterator>

#include "base/concurrent.h"
#include "base/number_text.h"
#include "base/unicode_trim.h"
#include "document/document.h"
#include "engine/parser/lookup.h"
#include "engine/parser/preview.h"
#include "engine/validation.h"

namespace parser {

using namespace document;

namespace {

const XmlElement* first_child(const XmlChildren& children, std::string_view name) {
    for (const auto& c : children)
        if (const auto* el = c.element(); el && el->name == name) return el;
    return nullptr;
}

// A missing part, or one that number_text::parse rejects, reads as 0.
uint32_t version_part(const XmlElement& info, std::string_view attr) {
    const std::string* v = info.attr(attr);
    if (!v) return 0;
    return number_text::parse<uint32_t>(*v).value_or(0);
}

// In a DMX screen only DmxSlice becomes a node; in a normal screen Slice and Mask do. Anything
// else gives none.
std::optional<NodeKind> layer_kind(const XmlName& name, bool dmx) {
    const lookup::Names& n = lookup::names();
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
    // The first pass only counts nodes, so the children vector is reserved once.
    size_t nodes = 0;
    for (const auto& c : layers->children)
        if (const XmlElement* layer = c.element(); layer && layer_kind(layer->name, dmx)) ++nodes;
    node.children.reserve(nodes);
    std::string signature;
    bool any_signature = false;
    auto add_signature = [&](const std::string& sig) {
        if (any_signature) signature += "||";
        signature += sig;
        any_signature = true;
    };
    for (const auto& c : layers->children) {
        const XmlElement* layer = c.element();
        // A layer of the other family becomes no node but still adds its signature. Slice A
        // ("in:a") and DmxSlice B ("in:b") in a Screen give one node and "in:a||in:b".
        if (!layer || !lookup::is_layer(layer->name)) continue;
        if (std::optional<NodeKind> kind = layer_kind(layer->name, dmx)) {
            node.children.push_back(parse_layer(*layer, *kind, node.unique_id));
            if (const auto& sig = node.children.back().geometry_signature) add_signature(*sig);
        } else if (auto sig = layer_geometry_signature(*layer)) {
            add_signature(*sig);
        }
    }
    // A screen without any signed layer gets no signature rather than an empty one.
    if (any_signature) {
        signature.shrink_to_fit();
        node.geometry_signature = std::move(signature);
    }
}

// For a normal screen, screenNameAttr is always present, empty when the attribute is missing. The
// output detail appears only when a summary exists.
TreeNode parse_screen(const XmlElement& screen, bool dmx) {
    TreeNode node;
    node.kind = dmx ? NodeKind::DmxScreen : NodeKind::Screen;
    node.name = screen_display_name(screen, dmx ? tag::kDmxScreen : tag::kScreen);
    if (const std::string* uid = unique_id(screen)) node.unique_id = *uid;
    node.enabled = enabled_param(screen, group::kScreenParams);
    node.output_summary = extract_output_summary(screen.children);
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

// The name falls back to the element's tag. hasInputMask is written only for Slice elements.
TreeNode parse_layer(const XmlElement& layer, NodeKind kind, const std::optional<std::string>& parent_unique_id) {
    const lookup::Names& n = lookup::names();
    const lookup::LayerParts parts = lookup::layer_parts(layer);
    TreeNode node;
    node.kind = kind;
    const std::string* name = lookup::group_value(parts.common, n.param, param::kName);
    node.name = name ? *name : layer.name.str();
    if (const std::string* uid = layer.attr(n.unique_id)) node.unique_id = *uid;
    node.parent_unique_id = parent_unique_id;
    node.enabled = lookup::enabled_of(lookup::group_value(parts.common, n.param, param::kEnabled));
    node.geometry_signature = layer_geometry_signature(layer);
    // Inserted in key order, each at the end.
    auto& details = node.details;
    // Keys go in alphabetical order. A key added out of order would still land correctly but lose
    // the hint's speed.
    if (const std::string* flip = lookup::group_value(parts.output, n.param, param::kFlip))
        details.emplace_hint(details.end(), "flip", *flip);
    if (layer.name == n.slice) details.emplace_hint(details.end(), "hasInputMask", parts.slice_mask ? "true" : "false");
    if (const std::string* source = lookup::group_value(parts.input, n.param_choice, param::kInputSource))
        details.emplace_hint(details.end(), "inputSource", *source);
    details.emplace_hint(details.end(), "xmlTag", layer.name.str());
    return node;
}

// in "A" and out "B" give "in:A;out:B". Only one side present gives just that side. Neither gives
// none.
std::optional<std::string> layer_geometry_signature(const XmlElement& layer) {
    std::optional<std::string> in = document::rect_signature(layer, tag::kInputRect);
    std::optional<std::string> out = document::rect_signature(layer, tag::kOutputRect);
    if (!in && !out) return std::nullopt;
    std::string sig;
    sig.reserve((in ? in->size() + 3 : 0) + (out ? out->size() + 5 : 0));
    if (in) sig.append("in:").append(*in);
    if (in && out) sig += ';';
    if (out) sig.append("out:").append(*out);
    return sig;
}

// The first Layers child only. Any layer tag counts, joined the same way as in read_layers.
std::optional<std::string> screen_geometry_signature(const XmlChildren& screen_children) {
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

// Only the first element child of the first OutputDevice is read. A device element D with name
// "Proj", deviceId "7" and idHash "42" gives "D Proj (7) #42". The text is trimmed only at its
// ends, so a missing name leaves "D  (7)".
std::optional<std::string> extract_output_summary(const XmlChildren& screen_children) {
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

namespace {

// Screens (and DMX screens) of the screen list in order.
std::vector<const XmlElement*> screen_elements(const XmlElement* screens) {
    std::vector<const XmlElement*> out;
    if (!screens) return out;
    const lookup::Names& n = lookup::names();
    for (const auto& c : screens->children)
        if (const XmlElement* el = c.element(); el && (el->name == n.screen || el->name == n.dmx_screen))
            out.push_back(el);
    return out;
}

// Layers below the screens: how much work the payload of the document is.
size_t layer_count(const std::vector<const XmlElement*>& screens) {
    size_t n = 0;
    for (const XmlElement* s : screens)
        if (const XmlElement* layers = xml_utils::child(*s, tag::kLayers)) n += layers->children.size();
    return n;
}

}  // namespace

// preview_ is built first because its screen list feeds screens_.
PayloadRuns::PayloadRuns(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                         std::optional<std::vector<std::string>> warnings)
    : preview_(std::make_unique<PreviewBuilder>(root, no_warnings_)) {
    head.side = side;
    head.summary.side = side;
    head.summary.file_path = file_path;
    head.summary.kelvara_version = read_kelvara_version(root);
    head.file_path = std::move(file_path);
    head.dirty = dirty;
    screens_ = screen_elements(preview_->screens());
    const size_t parts = concurrent::parts_for(layer_count(screens_), concurrent::kLayersPerPart);
    // Small runs, so that one run's records are a small part of the payload.
    runs_ = parts == 1 ? 1 : std::min(screens_.size(), parts * 16);
    per_ = runs_ == 0 ? 0 : (screens_.size() + runs_ - 1) / runs_;
    if (per_ > 0) runs_ = (screens_.size() + per_ - 1) / per_;
    // On a large document the counts are taken while the validation runs.
    std::future<Counts> counted;
    // Counting runs concurrently only for several runs. The lambda holds root by reference, and
    // get() waits for it before the constructor returns.
    if (runs_ > 1) counted = concurrent::start([&root] { return count_elements(root); });
    // Given warnings are used as they are; validate_doc runs only when none were given.
    head.warnings = warnings ? std::move(*warnings) : validation::validate_doc(root);
    head.summary.counts = counted.valid() ? counted.get() : count_elements(root);
    // No screen is added to this part, so the head's preview holds no screens; payload_of appends
    // them from the runs.
    head.preview = preview_->part(no_warnings_).take();
}

PayloadRuns::~PayloadRuns() = default;

// The same estimate as the constructor, taken from ScreenSetup/Screens: true when it yields more
// than one part.
bool PayloadRuns::worth_it(const XmlElement& root) {
    const XmlElement* setup = xml_utils::child(root, tag::kScreenSetup);
    const XmlElement* list = setup ? xml_utils::child(*setup, tag::kScreens) : nullptr;
    return concurrent::parts_for(layer_count(screen_elements(list)), concurrent::kLayersPerPart) > 1;
}

void PayloadRuns::read_nodes(size_t k, std::vector<TreeNode>& nodes) const {
    const lookup::Names& n = lookup::names();
    // Run k covers screens [k*per_, (k+1)*per_), clamped to the list. With per_ = 3 and 100
    // screens, run 33 covers only screen 99.
    const size_t first = std::min(screens_.size(), k * per_), last = std::min(screens_.size(), (k + 1) * per_);
    nodes.reserve(last - first);
    for (size_t i = first; i < last; ++i)
        nodes.push_back(parse_screen(*screens_[i], screens_[i]->name == n.dmx_screen));
}

void PayloadRuns::read_screens(size_t k, std::vector<PreviewScreen>& screens,
                               std::vector<std::string>& warnings) const {
    const size_t first = std::min(screens_.size(), k * per_), last = std::min(screens_.size(), (k + 1) * per_);
    // Each run has its own builder part and warnings vector, so runs share no output.
    PreviewBuilder preview = preview_->part(warnings);
    for (size_t i = first; i < last; ++i) preview.add(*screens_[i]);
    screens = preview.take().screens;
}

namespace {

// The payload the runs make, joined in order; on a large document the runs are read side by side.
DocPayload payload_of(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                      std::optional<std::vector<std::string>> warnings) {
    PayloadRuns runs(side, std::move(file_path), root, dirty, std::move(warnings));
    const size_t n = runs.size();
    std::vector<std::vector<TreeNode>> nodes(n);
    std::vector<std::vector<PreviewScreen>> screens(n);
    std::vector<std::vector<std::string>> preview_warnings(n);
    auto read = [&](size_t k) {
        runs.read_nodes(k, nodes[k]);
        runs.read_screens(k, screens[k], preview_warnings[k]);
        return true;
    };
    // A single run is read on this thread, without starting any concurrent work.
    if (n == 1)
        read(0);
    else
        concurrent::in_order(n, read, [](bool) { return true; });
    // The runs object stays alive until return; the head is moved out of it and the run vectors
    // are joined onto it.
    DocPayload payload = std::move(runs.head);
    size_t node_count = 0, screen_count = 0;
    for (size_t k = 0; k < n; ++k) node_count += nodes[k].size(), screen_count += screens[k].size();
    payload.tree.reserve(node_count);
    payload.preview.screens.reserve(screen_count);
    // Joining in run order keeps the document's screen order. Preview warnings follow the head's
    // warnings.
    for (size_t k = 0; k < n; ++k) {
        std::move(nodes[k].begin(), nodes[k].end(), std::back_inserter(payload.tree));
        std::move(screens[k].begin(), screens[k].end(), std::back_inserter(payload.preview.screens));
        std::move(preview_warnings[k].begin(), preview_warnings[k].end(), std::back_inserter(payload.warnings));
    }
    return payload;
}

}  // namespace

// Uses the caller's warnings and skips validation.
DocPayload build_payload(DocSide side, std::optional<std::string> file_path, const XmlElement& root, bool dirty,
                         std::vector<std::string> warnings) {
    return payload_of(side, std::move(file_path), root, dirty, std::move(warnings));
}

// Runs validate_doc for the warnings.
DocPayload build_validated_payload(DocSide side, std::optional<std::string> file_path, const XmlElement& root,
                                   bool dirty) {
    return payload_of(side, std::move(file_path), root, dirty, std::nullopt);
}

}  // namespace parser
