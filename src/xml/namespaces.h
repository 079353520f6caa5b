// Namespace scopes of an element tree, shared by every element under the same declarations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Equal bindings in scope, shared or not.
bool same_ns_bindings(const XmlNsScopeRef& a, const XmlNsScopeRef& b);
