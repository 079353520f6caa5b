/*
 * Implements attribute lookup and editing on XmlElement, its namespace details block, and the
 * shared tree functions. Namespace setters allocate the details block only when they store a
 * value, so clearing something on a plain element costs nothing. Tree walks use an explicit stack
 * instead of recursion. gather_attr_values and replace_attr_values both go through the one
 * pre-order helper.
 */
#include "xml/tree.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// XmlElement attributes

const std::string* XmlElement::attr(std::string_view key) const {
    for (const auto& [k, v] : attributes)
        if (k == key) return &v;
    return nullptr;
}

std::string* XmlElement::attr(std::string_view key) {
    for (auto& [k, v] : attributes)
        if (k == key) return &v;
    return nullptr;
}

// An existing attribute keeps its place in the file's order; a new one goes last.
void XmlElement::set_attr(std::string_view key, std::string value) {
    if (auto* v = attr(key)) {
        *v = std::move(value);
        return;
    }
    attributes.emplace_back(XmlName(key), std::move(value));
}

bool XmlElement::remove_attr(std::string_view key) {
    auto it = std::find_if(attributes.begin(), attributes.end(), [&](const auto& kv) { return kv.first == key; });
    if (it == attributes.end()) return false;
    attributes.erase(it);
    // Drops the namespace entries whose name equals the key, so they stay in step with the
    // attributes.
    if (ns_) std::erase_if(ns_->attr_ns, [&](const XmlAttrNs& a) { return a.name == key; });
    return true;
}

const XmlNsScopeRef& XmlElement::no_ns_bindings() {
    // A shared empty scope, so that ns_bindings can hand back a reference even when the element
    // has no details block.
    static const XmlNsScopeRef none;
    return none;
}

namespace {
std::optional<XmlName> interned(std::optional<std::string_view> text) {
    return text ? std::optional<XmlName>(XmlName(*text)) : std::nullopt;
}
}  // namespace

void XmlElement::set_prefix(std::optional<std::string_view> p) {
    // A null value with no block does nothing; with a block, it clears just that field and the
    // block stays.
    if (p || ns_) edit_ns().prefix = interned(p);
}

void XmlElement::set_ns(std::optional<std::string_view> uri) {
    if (uri || ns_) edit_ns().ns = interned(uri);
}

void XmlElement::set_ns_bindings(XmlNsScopeRef scope) {
    if (scope || ns_) edit_ns().bindings = std::move(scope);
}

void XmlElement::set_attr_ns(std::vector<XmlAttrNs> attrs) {
    if (!attrs.empty() || ns_) edit_ns().attr_ns = std::move(attrs);
}

namespace xml_utils {

// ---------------------------------------------------------------------------------------------
// Tree functions

const XmlElement* child(const XmlElement& e, std::string_view name) {
    for (const auto& c : e.children)
        if (const auto* el = c.element(); el && el->name == name) return el;
    return nullptr;
}

XmlElement* child(XmlElement& e, std::string_view name) {
    return const_cast<XmlElement*>(child(static_cast<const XmlElement&>(e), name));
}

namespace {

// Pre-order over the element and its descendants without recursion.
template <class Elem, class F>
void preorder(Elem& root, F&& f) {
    f(root);
    // Each entry holds an element and the index of its next child to visit; the root is visited
    // before the loop starts.
    std::vector<std::pair<Elem*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [e, i] = stack.back();
        if (i == e->children.size()) {
            stack.pop_back();
            continue;
        }
        auto* c = e->children[i++].element();
        if (!c) continue;
        f(*c);
        // Childless elements are never pushed, which keeps the stack down to elements that still
        // have children.
        if (!c->children.empty()) stack.emplace_back(c, 0);
    }
}

}  // namespace

void gather_attr_values(const XmlElement& e, std::string_view attr, std::vector<std::string>& out) {
    preorder(e, [&](const XmlElement& el) {
        if (const auto* v = el.attr(attr)) out.push_back(*v);
    });
}

void replace_attr_values(XmlElement& e, const std::unordered_map<std::string, std::string>& mapping) {
    if (mapping.empty()) return;
    preorder(e, [&](XmlElement& el) {
        for (auto& [k, v] : el.attributes) {
            // Each value is looked up only once: with a→b and b→c, the value "a" ends up as "b",
            // not "c".
            auto it = mapping.find(v);
            if (it != mapping.end()) v = it->second;
        }
    });
}

size_t count_elements_up_to(const XmlElement& e, size_t cap) {
    size_t n = 0;
    std::vector<const XmlElement*> todo{&e};
    // The count stops at cap: with cap 3, a tree of ten elements gives 3, and cap 0 gives 0.
    while (!todo.empty() && n < cap) {
        const XmlElement* el = todo.back();
        todo.pop_back();
        ++n;
        for (const auto& c : el->children)
            if (const XmlElement* child = c.element()) todo.push_back(child);
    }
    return n;
}

}  // namespace xml_utils
