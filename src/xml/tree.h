// Element tree of a Quorvane file: interned names, shared namespace scopes, elements and the
// tree functions the engine uses.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "xml/compact_vector.h"

struct XmlChild;
// Children of an element, in document order.
using XmlChildren = CompactVector<XmlChild>;

// An optional kept on the heap: namespace details are rare in these files, and holding them inline
// tripled the size of every element of a large tree. Copies are deep, like std::optional.
template <class T>
class HeapOptional {
public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    HeapOptional(T v) : p_(std::make_unique<T>(std::move(v))) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, HeapOptional> &&
             !std::is_same_v<std::decay_t<U>, std::nullopt_t>) explicit(!std::is_convertible_v<U&&, T>)
        HeapOptional(U&& v)
        : p_(std::make_unique<T>(std::forward<U>(v))) {}
    HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    HeapOptional(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(const HeapOptional& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) {
        p_.reset();
        return *this;
    }
    template <class U>
    requires std::is_constructible_v<T, U&&> HeapOptional& operator=(U&& v) {
        p_ = std::make_unique<T>(std::forward<U>(v));
        return *this;
    }

    template <class... A>
    T& emplace(A&&... a) {
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() { p_.reset(); }
    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) { return !a.has_value(); }
    template <class U>
    requires(!std::is_same_v<std::decay_t<U>, HeapOptional> &&
             !std::is_same_v<std::decay_t<U>, std::nullopt_t>) friend bool
    operator==(const HeapOptional& a, const U& v) {
        return a.has_value() && *a == v;
    }

private:
    std::unique_ptr<T> p_;
};

// An element or attribute name. A document uses a few dozen names over millions of nodes, so
// names are interned for the life of the process and a name is one pointer: a tree holds no name
// text and copying one copies none. Past a bound on the pool (input with endless distinct names)
// a name keeps its own copy instead.
class XmlName {
public:
    XmlName() noexcept = default;
    XmlName(std::string_view text) : p_(intern(text)) {}
    XmlName(const char* text) : XmlName(std::string_view(text)) {}
    XmlName(const std::string& text) : XmlName(std::string_view(text)) {}
    XmlName(const XmlName& o) : p_(o.owned() ? own(o.str()) : o.p_) {}
    XmlName(XmlName&& o) noexcept : p_(std::exchange(o.p_, 0)) {}
    XmlName& operator=(const XmlName& o) {
        if (this != &o) *this = XmlName(o);
        return *this;
    }
    XmlName& operator=(XmlName&& o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~XmlName() {
        if (owned()) delete text_ptr();
    }

    const std::string& str() const { return p_ ? *text_ptr() : empty_text(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return p_ == 0; }
    size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }

    // Interned names are one text per pointer, so two of them compare by address.
    friend bool operator==(const XmlName& a, const XmlName& b) {
        if (!a.owned() && !b.owned()) return a.p_ == b.p_;
        return a.str() == b.str();
    }
    friend bool operator==(const XmlName& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const XmlName& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const XmlName& a, const char* b) { return a.str() == b; }
    friend auto operator<=>(const XmlName& a, const XmlName& b) { return a.str() <=> b.str(); }

private:
    static uintptr_t intern(std::string_view text);
    static uintptr_t own(std::string_view text);
    static const std::string& empty_text();
    bool owned() const { return p_ & 1; }
    std::string* text_ptr() const { return reinterpret_cast<std::string*>(p_ & ~uintptr_t(1)); }

    // An interned text, or with the low bit set a text of its own; 0 for the empty name.
    uintptr_t p_ = 0;
};

inline std::string operator+(std::string a, const XmlName& b) { return std::move(a) += b.str(); }
inline std::string operator+(const char* a, const XmlName& b) { return std::string(a) += b.str(); }
inline std::string operator+(const XmlName& a, std::string_view b) {
    std::string s = a.str();
    s += b;
    return s;
}
std::ostream& operator<<(std::ostream& os, const XmlName& n);

template <>
struct std::hash<XmlName> {
    size_t operator()(const XmlName& n) const noexcept { return std::hash<std::string_view>()(n.str()); }
};

// Attributes keep the file's order so an export differs from its source only where something changed.
using XmlAttributes = CompactVector<std::pair<XmlName, std::string>>;

// Prefix and namespace URI of an attribute that was written with a prefix; the key is the
// attribute's local name, as in the attribute list.
struct XmlAttrNs {
    std::string name;
    std::string prefix;
    std::string ns;
    bool operator==(const XmlAttrNs&) const = default;
};

class XmlNsScope;

// Shared ownership of a namespace scope, one pointer wide: every element holds one.
class XmlNsScopeRef {
public:
    XmlNsScopeRef() noexcept = default;
    XmlNsScopeRef(std::nullptr_t) noexcept {}
    XmlNsScopeRef(const XmlNsScopeRef& o) noexcept : p_(o.p_) { retain(); }
    XmlNsScopeRef(XmlNsScopeRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    XmlNsScopeRef& operator=(XmlNsScopeRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~XmlNsScopeRef() { release(); }

    // A new scope below `parent`, with the declarations (prefix, URI) made where it begins.
    static XmlNsScopeRef make(XmlNsScopeRef parent, std::vector<std::pair<std::string, std::string>> declared);

    const XmlNsScope* get() const noexcept { return p_; }
    const XmlNsScope& operator*() const noexcept { return *p_; }
    const XmlNsScope* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    void retain() const noexcept;
    void release() noexcept;

    const XmlNsScope* p_ = nullptr;
};

// The namespace bindings in scope at an element. Every element under the same declarations shares
// one scope, and a scope keeps only the declarations made where it begins, with a link to the
// enclosing one: a root that declares many prefixes costs nothing per descendant.
class XmlNsScope {
public:
    // Prefix ("" for the default) and URI; an empty URI undeclares the default.
    using Binding = std::pair<std::string, std::string>;

    XmlNsScope(XmlNsScopeRef parent, std::vector<Binding> declared);
    // Lookups index the declarations in place, so a scope never moves.
    XmlNsScope(const XmlNsScope&) = delete;
    XmlNsScope& operator=(const XmlNsScope&) = delete;

    // Number of bindings in scope.
    size_t size() const { return size_; }
    // The URI bound to the prefix, or null when it is unbound.
    const std::string* find(std::string_view prefix) const;
    // The default namespace in scope, or null.
    const std::string* default_ns() const { return default_ns_; }
    // Every binding in scope, in the order of first declaration.
    std::vector<Binding> bindings() const;
    // The declarations made where this scope begins, and the scope enclosing it.
    const std::vector<Binding>& declared() const { return declared_; }
    const XmlNsScope* parent() const { return parent_.get(); }

    // The same bindings in scope, in any order.
    bool operator==(const XmlNsScope& o) const;

private:
    const Binding* find_declared(std::string_view prefix) const;

    friend class XmlNsScopeRef;
    mutable std::atomic<uint32_t> refs_{0};
    XmlNsScopeRef parent_;
    std::vector<Binding> declared_;
    // Only for scopes that declare many prefixes.
    std::unordered_map<std::string_view, size_t> index_;
    const std::string* default_ns_ = nullptr;
    size_t size_ = 0;
};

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

// Equal bindings in scope, shared or not.
bool same_ns_bindings(const XmlNsScopeRef& a, const XmlNsScopeRef& b);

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

// First child Params whose name attribute equals the group name.
const XmlElement* params_by_name(const XmlElement& e, std::string_view group);
XmlElement* params_by_name(XmlElement& e, std::string_view group);

// Value of the first child Param with this name that has a value.
std::optional<std::string> param_value(const XmlElement& e, std::string_view name);
// The same over child ParamChoice elements.
std::optional<std::string> param_choice_value(const XmlElement& e, std::string_view name);
// Sets value on the first child Param with this name; false when none matched.
bool set_param_value(XmlElement& e, std::string_view name, std::string value);

// "{x},{y}|..." over the v points of the first child with the name; none when no point has both.
std::optional<std::string> rect_signature(const XmlElement& e, std::string_view child_name);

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
