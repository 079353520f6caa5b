// Interned element and attribute names.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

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

// An interned name and nothing that converts to one: lookups overloaded on it, which compare names
// by address, leave texts to their text overloads instead of turning ambiguous.
template <class N>
concept InternedName = std::same_as<N, XmlName>;

template <>
struct std::hash<XmlName> {
    size_t operator()(const XmlName& n) const noexcept { return std::hash<std::string_view>()(n.str()); }
};
