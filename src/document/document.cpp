/*
 * Finds and edits elements of a parsed document tree. Screens are reached through screen_list,
 * then find_screen, then find_layer, and parameters through params_by_name, then param_value or
 * set_param_value. Each changeable overload calls its const twin and casts the result back; the
 * result may be changed because the element passed in was changeable.
 */
#include "document/document.h"

#include "base/ascii.h"
#include "base/float_text.h"

namespace document {

namespace {

// Pre-order search shared by the const and changeable lookups.
template <class Elem>
Elem* find_tagged_in(Elem& e, std::string_view tag, std::string_view id) {
    // The element itself is tested before its children. A match needs both the tag and the
    // uniqueId, and an element with the tag but no uniqueId is passed over while its children are
    // still searched.
    if (e.name == tag) {
        const std::string* uid = unique_id(e);
        if (uid && *uid == id) return &e;
    }
    // Children whose element() is null are skipped, so only element children are descended into,
    // in order.
    for (auto& c : e.children)
        if (auto* el = c.element())
            if (Elem* found = find_tagged_in(*el, tag, id)) return found;
    return nullptr;
}

// The first child element with the tag and the unique id.
const XmlElement* child_with_id(const XmlElement& parent, std::string_view tag, std::string_view id) {
    for (const auto& c : parent.children) {
        const XmlElement* el = c.element();
        if (!el || el->name != tag) continue;
        const std::string* uid = unique_id(*el);
        if (uid && *uid == id) return el;
    }
    return nullptr;
}

// A child of the right kind and name that has no value does not end the search. If the first Param
// "Name" lacks a value and a later one has value "A", the result is "A".
std::optional<std::string> named_value(const XmlElement& e, std::string_view kind, std::string_view name) {
    for (const auto& c : e.children) {
        const auto* el = c.element();
        if (!el || el->name != kind) continue;
        const auto* n = el->attr(attr::kName);
        if (!n || *n != name) continue;
        if (const auto* v = el->attr(attr::kValue)) return *v;
    }
    return std::nullopt;
}

}  // namespace

const XmlElement* params_by_name(const XmlElement& e, std::string_view group) {
    for (const auto& c : e.children) {
        const auto* el = c.element();
        if (!el || el->name != tag::kParams) continue;
        if (const auto* n = el->attr(attr::kName); n && *n == group) return el;
    }
    return nullptr;
}

XmlElement* params_by_name(XmlElement& e, std::string_view group) {
    return const_cast<XmlElement*>(params_by_name(static_cast<const XmlElement&>(e), group));
}

std::optional<std::string> param_value(const XmlElement& e, std::string_view name) {
    return named_value(e, tag::kParam, name);
}

std::optional<std::string> param_choice_value(const XmlElement& e, std::string_view name) {
    return named_value(e, tag::kParamChoice, name);
}

// Unlike param_value, this sets the first Param with the name even when that Param had no value.
bool set_param_value(XmlElement& e, std::string_view name, std::string value) {
    for (auto& c : e.children) {
        auto* el = c.element();
        if (!el || el->name != tag::kParam) continue;
        const auto* n = el->attr(attr::kName);
        if (!n || *n != name) continue;
        el->set_attr(attr::kValue, std::move(value));
        return true;
    }
    return false;
}

// Points without both x and y are skipped, and their text is kept exactly as written. For
// instance, v(x=0,y=0), v(x=5) and v(x=1920,y=0) give "0,0|1920,0".
std::optional<std::string> rect_signature(const XmlElement& e, std::string_view child_name) {
    const XmlElement* rect = xml_utils::child(e, child_name);
    if (!rect) return std::nullopt;
    std::string sig;
    bool any = false;
    for (const auto& c : rect->children) {
        const auto* v = c.element();
        if (!v || v->name != tag::kPoint) continue;
        const auto* x = v->attr(attr::kX);
        const auto* y = v->attr(attr::kY);
        if (!x || !y) continue;
        if (any) sig += '|';
        sig += *x;
        sig += ',';
        sig += *y;
        any = true;
    }
    // A rect with no points and a rect whose points are all incomplete both give none, never an
    // empty string.
    if (!any) return std::nullopt;
    return sig;
}

bool is_layer_tag(std::string_view name) { return name == tag::kSlice || name == tag::kMask || name == tag::kDmxSlice; }

bool is_screen_layer_tag(std::string_view name) { return name == tag::kSlice || name == tag::kMask; }

const XmlElement* screen_list(const XmlElement& root) {
    const XmlElement* setup = xml_utils::child(root, tag::kScreenSetup);
    // Only the first ScreenSetup and, inside it, the first screens element are consulted.
    return setup ? xml_utils::child(*setup, tag::kScreens) : nullptr;
}

XmlElement* screen_list(XmlElement& root) {
    return const_cast<XmlElement*>(screen_list(static_cast<const XmlElement&>(root)));
}

const XmlElement* find_screen(const XmlElement& root, std::string_view id) {
    const XmlElement* screens = screen_list(root);
    return screens ? child_with_id(*screens, tag::kScreen, id) : nullptr;
}

XmlElement* find_screen_mut(XmlElement& root, std::string_view id) {
    return const_cast<XmlElement*>(find_screen(static_cast<const XmlElement&>(root), id));
}

const XmlElement* find_layer(const XmlElement& screen, std::string_view layer_tag, std::string_view id) {
    const XmlElement* layers = xml_utils::child(screen, tag::kLayers);
    return layers ? child_with_id(*layers, layer_tag, id) : nullptr;
}

const XmlElement* find_slice(const XmlElement& root, std::string_view id) {
    const XmlElement* screens = screen_list(root);
    if (!screens) return nullptr;
    // Every element child of the screen list is searched, whatever its tag, and the first match in
    // document order is returned.
    for (const auto& c : screens->children)
        if (const XmlElement* screen = c.element())
            if (const XmlElement* slice = find_layer(*screen, tag::kSlice, id)) return slice;
    return nullptr;
}

XmlElement* find_slice(XmlElement& root, std::string_view id) {
    return const_cast<XmlElement*>(find_slice(static_cast<const XmlElement&>(root), id));
}

const XmlElement* find_tagged(const XmlElement& root, std::string_view tag, std::string_view id) {
    return find_tagged_in(root, tag, id);
}

XmlElement* find_tagged(XmlElement& root, std::string_view tag, std::string_view id) {
    return find_tagged_in(root, tag, id);
}

std::optional<std::string> group_param(const XmlElement& e, std::string_view group, std::string_view name) {
    const XmlElement* params = params_by_name(e, group);
    return params ? param_value(*params, name) : std::nullopt;
}

void set_group_param(XmlElement& e, std::string_view group, std::string_view name, std::string value) {
    // A missing group or parameter leaves the element unchanged, and set_param_value's result is
    // dropped.
    if (XmlElement* params = params_by_name(e, group)) set_param_value(*params, name, std::move(value));
}

// "1", "true" and "TRUE" give true, while "0", "yes" and "" give false.
bool enabled_text(std::string_view value) { return value == "1" || ascii::equals_lower(value, "true"); }

std::optional<bool> enabled_param(const XmlElement& e, std::string_view group) {
    const std::optional<std::string> value = group_param(e, group, param::kEnabled);
    if (!value) return std::nullopt;
    return enabled_text(*value);
}

std::optional<double> attr_f64(const XmlElement& e, std::string_view name) {
    const std::string* text = e.attr(name);
    return text ? float_text::parse_f64(*text) : std::nullopt;
}

std::string screen_display_name(const XmlElement& screen, std::string_view fallback) {
    // A present Name parameter wins even when its value is empty.
    if (auto name = group_param(screen, group::kScreenParams, param::kName)) return std::move(*name);
    if (const std::string* name = screen.attr(attr::kName)) return *name;
    return std::string(fallback);
}

std::string layer_display_name(const XmlElement& layer) {
    // With no Common Name, the tag is used, e.g. "Slice".
    if (auto name = group_param(layer, group::kCommon, param::kName)) return std::move(*name);
    return layer.name;
}

}  // namespace document
