// Element tree of a Quorvane file: elements and their children, and the tree functions the
// engine uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "xml/compact_vector.h"
#include "xml/heap_optional.h"
#include "xml/name.h"
#include "xml/namespaces.h"

struct XmlChild;
// Children of an element, in document order.
using XmlChildren = CompactVector<XmlChild>;

// Attributes keep the file's order so an export differs from its source only where something changed.
using XmlAttributes = CompactVector<std::pair<XmlName, std::string>>;

// Namespace details of an element. Most elements of these files have none, so they share one
// block that only namespaced elements allocate: every byte inline costs millions in a large tree.
struct XmlNsDetails {
    // Interned like names: a document uses a few prefixes and URIs on every element.
    std::optional<XmlName> prefix;
    std::optional<XmlName> ns;
    // Bindings in scope, kept only when they hold more than the predefined xml/xmlns ones.
    XmlNsScopeRef bindings;
    // Prefix and URI of the prefixed attributes, in attribute order.
    std::vector<XmlAttrNs> attr_ns;
};

// One element: local name, namespace details, attributes (one per local name) and children.
struct XmlElement {
    XmlName name;
    XmlAttributes attributes;
    XmlChildren children;

    XmlElement() = default;
    explicit XmlElement(XmlName n);

    // The namespace prefix the element was written with, and the URI of its name.
    std::optional<std::string_view> prefix() const {
        return ns_ && ns_->prefix ? std::optional<std::string_view>(ns_->prefix->str()) : std::nullopt;
    }
    std::optional<std::string_view> ns() const {
        return ns_ && ns_->ns ? std::optional<std::string_view>(ns_->ns->str()) : std::nullopt;
    }
    // Bindings in scope (none when only the predefined ones are).
    const XmlNsScopeRef& ns_bindings() const { return ns_ ? ns_->bindings : no_ns_bindings(); }
    // Prefix and URI of the prefixed attributes, in attribute order; null when there are none.
    const std::vector<XmlAttrNs>* attr_ns() const { return ns_ && !ns_->attr_ns.empty() ? &ns_->attr_ns : nullptr; }
    void set_prefix(std::optional<std::string_view> p);
    void set_ns(std::optional<std::string_view> uri);
    void set_ns_bindings(XmlNsScopeRef scope);
    void set_attr_ns(std::vector<XmlAttrNs> attrs);

    // The value of the named attribute, or null.
    const std::string* attr(std::string_view key) const;
    std::string* attr(std::string_view key);
    // The same by an interned name.
    template <InternedName N>
    const std::string* attr(const N& key) const {
        for (const auto& [k, v] : attributes)
            if (k == key) return &v;
        return nullptr;
    }
    template <InternedName N>
    std::string* attr(const N& key) {
        return const_cast<std::string*>(std::as_const(*this).attr(key));
    }
    bool has_attr(std::string_view key) const { return attr(key) != nullptr; }
    // Replaces the value in place (the attribute keeps its prefix), or appends the attribute.
    void set_attr(std::string_view key, std::string value);
    // Removes the attribute; true when it was there.
    bool remove_attr(std::string_view key);

    bool operator==(const XmlElement&) const;

private:
    static const XmlNsScopeRef& no_ns_bindings();
    XmlNsDetails& edit_ns() { return ns_ ? *ns_ : ns_.emplace(); }

    HeapOptional<XmlNsDetails> ns_;
};

struct XmlText {
    std::string text;
    bool operator==(const XmlText&) const = default;
};
struct XmlCData {
    std::string text;
    bool operator==(const XmlCData&) const = default;
};
struct XmlComment {
    std::string text;
    bool operator==(const XmlComment&) const = default;
};
struct XmlPi {
    std::string target;
    // On the heap, so that a processing instruction is no larger than an element.
    HeapOptional<std::string> data;
    bool operator==(const XmlPi&) const = default;
};

// One child node: an element, a text, a CDATA section, a comment or a processing instruction.
struct XmlChild {
    std::variant<XmlElement, XmlText, XmlCData, XmlComment, XmlPi> node;

    XmlChild(XmlElement e) : node(std::move(e)) {}
    XmlChild(XmlText t) : node(std::move(t)) {}
    XmlChild(XmlCData t) : node(std::move(t)) {}
    XmlChild(XmlComment t) : node(std::move(t)) {}
    XmlChild(XmlPi t) : node(std::move(t)) {}

    bool is_element() const { return node.index() == 0; }
    const XmlElement* element() const { return std::get_if<XmlElement>(&node); }
    XmlElement* element() { return std::get_if<XmlElement>(&node); }

    bool operator==(const XmlChild&) const = default;
};

// Defined here, where XmlChild is complete: clang instantiates the children's destructor in a
// constructor body.
inline XmlElement::XmlElement(XmlName n) : name(std::move(n)) {}

inline bool XmlElement::operator==(const XmlElement& o) const {
    auto attr_ns_equal = [&] {
        const auto* a = attr_ns();
        const auto* b = o.attr_ns();
        return a && b ? *a == *b : a == b;
    };
    return name == o.name && prefix() == o.prefix() && ns() == o.ns() &&
           same_ns_bindings(ns_bindings(), o.ns_bindings()) && attributes == o.attributes && attr_ns_equal() &&
           children == o.children;
}

// Iterates over the child elements of an element, skipping other kinds of children.
template <class Elem, class F>
void for_each_child_element(Elem& e, F&& f) {
    for (auto& c : e.children)
        if (auto* el = c.element()) f(*el);
}

namespace xml_utils {

// White space as XML counts it.
inline bool is_xml_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// First child element with the name.
const XmlElement* child(const XmlElement& e, std::string_view name);
XmlElement* child(XmlElement& e, std::string_view name);

// The same by an interned name.
template <InternedName N>
const XmlElement* child(const XmlElement& e, const N& name) {
    for (const auto& c : e.children)
        if (const XmlElement* el = c.element(); el && el->name == name) return el;
    return nullptr;
}
template <InternedName N>
XmlElement* child(XmlElement& e, const N& name) {
    return const_cast<XmlElement*>(child(static_cast<const XmlElement&>(e), name));
}

// Appends the named attribute's values over the subtree in pre-order.
void gather_attr_values(const XmlElement& e, std::string_view attr, std::vector<std::string>& out);

// Replaces every attribute value (any name) that is a whole key of the mapping; no second lookup.
void replace_attr_values(XmlElement& e, const std::unordered_map<std::string, std::string>& mapping);

// Elements of the subtree, the element included, counted up to `cap`: tells a large tree from a
// small one at little cost.
size_t count_elements_up_to(const XmlElement& e, size_t cap);

// Calls the visitor with the element and then every descendant element, pre-order.
template <class F>
void walk(const XmlElement& e, F&& visitor) {
    visitor(e);
    for (const auto& c : e.children)
        if (const auto* el = c.element()) walk(*el, visitor);
}

}  // namespace xml_utils
