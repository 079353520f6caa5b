#include "xml/tree.h"

#include <algorithm>
#include <mutex>
#include <ostream>
#include <unordered_set>

// ---------------------------------------------------------------------------------------------
// Names

namespace {

struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Interned texts, never freed: names outlive every tree, and static destructors too.
struct NamePool {
    std::mutex mutex;
    std::unordered_set<std::string, Hash, std::equal_to<>> texts;
    size_t bytes = 0;
};

NamePool& name_pool() {
    static NamePool* pool = new NamePool;
    return *pool;
}

// Bounds on the pool, far above what any document of the format needs.
constexpr size_t kMaxInternedNames = 1 << 16;
constexpr size_t kMaxInternedBytes = 4 << 20;

}  // namespace

uintptr_t XmlName::intern(std::string_view text) {
    if (text.empty()) return 0;
    // Interned texts never move or die, so each thread can remember them without the lock.
    thread_local std::unordered_map<std::string_view, const std::string*, Hash, std::equal_to<>> seen;
    if (auto it = seen.find(text); it != seen.end()) return reinterpret_cast<uintptr_t>(it->second);
    NamePool& pool = name_pool();
    std::lock_guard lock(pool.mutex);
    auto it = pool.texts.find(text);
    if (it == pool.texts.end()) {
        if (pool.texts.size() >= kMaxInternedNames || pool.bytes + text.size() > kMaxInternedBytes) return own(text);
        it = pool.texts.emplace(text).first;
        pool.bytes += text.size();
    }
    seen.emplace(*it, &*it);
    return reinterpret_cast<uintptr_t>(&*it);
}

uintptr_t XmlName::own(std::string_view text) {
    if (text.empty()) return 0;
    return reinterpret_cast<uintptr_t>(new std::string(text)) | 1;
}

const std::string& XmlName::empty_text() {
    static const std::string empty;
    return empty;
}

std::ostream& operator<<(std::ostream& os, const XmlName& n) { return os << n.str(); }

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
    if (ns_) std::erase_if(ns_->attr_ns, [&](const XmlAttrNs& a) { return a.name == key; });
    return true;
}

const XmlNsScopeRef& XmlElement::no_ns_bindings() {
    static const XmlNsScopeRef none;
    return none;
}

namespace {
std::optional<XmlName> interned(std::optional<std::string_view> text) {
    return text ? std::optional<XmlName>(XmlName(*text)) : std::nullopt;
}
}  // namespace

void XmlElement::set_prefix(std::optional<std::string_view> p) {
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

// ---------------------------------------------------------------------------------------------
// Namespace scopes

namespace {
// Beyond this many declarations a scope indexes them.
constexpr size_t kIndexFrom = 8;
}  // namespace

XmlNsScopeRef XmlNsScopeRef::make(XmlNsScopeRef parent, std::vector<std::pair<std::string, std::string>> declared) {
    XmlNsScopeRef ref;
    ref.p_ = new XmlNsScope(std::move(parent), std::move(declared));
    ref.retain();
    return ref;
}

void XmlNsScopeRef::retain() const noexcept {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}

void XmlNsScopeRef::release() noexcept {
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
}

XmlNsScope::XmlNsScope(XmlNsScopeRef parent, std::vector<Binding> declared)
    : parent_(std::move(parent)), declared_(std::move(declared)) {
    if (declared_.size() > kIndexFrom) {
        index_.reserve(declared_.size());
        for (size_t i = 0; i < declared_.size(); ++i) index_.insert_or_assign(declared_[i].first, i);
    }
    size_ = parent_ ? parent_->size() : 0;
    default_ns_ = parent_ ? parent_->default_ns() : nullptr;
    for (const auto& [p, u] : declared_) {
        bool had = parent_ && parent_->find(p);
        if (u.empty()) {
            if (had) --size_;
        } else if (!had) {
            ++size_;
        }
    }
    if (const Binding* d = find_declared("")) default_ns_ = d->second.empty() ? nullptr : &d->second;
}

const XmlNsScope::Binding* XmlNsScope::find_declared(std::string_view prefix) const {
    if (!index_.empty()) {
        auto it = index_.find(prefix);
        return it == index_.end() ? nullptr : &declared_[it->second];
    }
    for (const auto& b : declared_)
        if (b.first == prefix) return &b;
    return nullptr;
}

const std::string* XmlNsScope::find(std::string_view prefix) const {
    for (const XmlNsScope* s = this; s; s = s->parent_.get())
        if (const Binding* b = s->find_declared(prefix)) return b->second.empty() ? nullptr : &b->second;
    return nullptr;
}

std::vector<XmlNsScope::Binding> XmlNsScope::bindings() const {
    std::vector<const XmlNsScope*> chain;
    for (const XmlNsScope* s = this; s; s = s->parent_.get()) chain.push_back(s);
    std::vector<Binding> out;
    std::unordered_map<std::string_view, size_t> at;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto& [p, u] : (*it)->declared_) {
            auto found = at.find(p);
            if (found != at.end()) {
                out[found->second].second = u;
            } else if (!u.empty()) {
                at.emplace(p, out.size());
                out.emplace_back(p, u);
            }
        }
    }
    // An undeclared default leaves an empty entry behind.
    std::erase_if(out, [](const Binding& b) { return b.second.empty(); });
    return out;
}

bool XmlNsScope::operator==(const XmlNsScope& o) const {
    if (this == &o) return true;
    if (size_ != o.size_) return false;
    for (const auto& [p, u] : bindings()) {
        const std::string* v = o.find(p);
        if (!v || *v != u) return false;
    }
    return true;
}

bool same_ns_bindings(const XmlNsScopeRef& a, const XmlNsScopeRef& b) {
    if (a.get() == b.get()) return true;
    if (!a || !b) return (a ? a->size() : 0) == (b ? b->size() : 0);
    // Siblings share their scopes, so the last pair found equal answers most comparisons of two
    // trees; holding the pair keeps a new scope at a freed address from passing for the old one.
    thread_local XmlNsScopeRef last_a, last_b;
    if (last_a.get() == a.get() && last_b.get() == b.get()) return true;
    if (!(*a == *b)) return false;
    last_a = a;
    last_b = b;
    return true;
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

const XmlElement* params_by_name(const XmlElement& e, std::string_view group) {
    for (const auto& c : e.children) {
        const auto* el = c.element();
        if (!el || el->name != "Params") continue;
        if (const auto* n = el->attr("name"); n && *n == group) return el;
    }
    return nullptr;
}

XmlElement* params_by_name(XmlElement& e, std::string_view group) {
    return const_cast<XmlElement*>(params_by_name(static_cast<const XmlElement&>(e), group));
}

namespace {

std::optional<std::string> named_value(const XmlElement& e, std::string_view kind, std::string_view name) {
    for (const auto& c : e.children) {
        const auto* el = c.element();
        if (!el || el->name != kind) continue;
        const auto* n = el->attr("name");
        if (!n || *n != name) continue;
        if (const auto* v = el->attr("value")) return *v;
    }
    return std::nullopt;
}

// Pre-order over the element and its descendants without recursion.
template <class Elem, class F>
void preorder(Elem& root, F&& f) {
    f(root);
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
        if (!c->children.empty()) stack.emplace_back(c, 0);
    }
}

}  // namespace

std::optional<std::string> param_value(const XmlElement& e, std::string_view name) {
    return named_value(e, "Param", name);
}

std::optional<std::string> param_choice_value(const XmlElement& e, std::string_view name) {
    return named_value(e, "ParamChoice", name);
}

bool set_param_value(XmlElement& e, std::string_view name, std::string value) {
    for (auto& c : e.children) {
        auto* el = c.element();
        if (!el || el->name != "Param") continue;
        const auto* n = el->attr("name");
        if (!n || *n != name) continue;
        el->set_attr("value", std::move(value));
        return true;
    }
    return false;
}

std::optional<std::string> rect_signature(const XmlElement& e, std::string_view child_name) {
    const XmlElement* rect = child(e, child_name);
    if (!rect) return std::nullopt;
    std::string sig;
    bool any = false;
    for (const auto& c : rect->children) {
        const auto* v = c.element();
        if (!v || v->name != "v") continue;
        const auto* x = v->attr("x");
        const auto* y = v->attr("y");
        if (!x || !y) continue;
        if (any) sig += '|';
        sig += *x;
        sig += ',';
        sig += *y;
        any = true;
    }
    if (!any) return std::nullopt;
    return sig;
}

void gather_attr_values(const XmlElement& e, std::string_view attr, std::vector<std::string>& out) {
    preorder(e, [&](const XmlElement& el) {
        if (const auto* v = el.attr(attr)) out.push_back(*v);
    });
}

void replace_attr_values(XmlElement& e, const std::unordered_map<std::string, std::string>& mapping) {
    if (mapping.empty()) return;
    preorder(e, [&](XmlElement& el) {
        for (auto& [k, v] : el.attributes) {
            auto it = mapping.find(v);
            if (it != mapping.end()) v = it->second;
        }
    });
}

size_t count_elements_up_to(const XmlElement& e, size_t cap) {
    size_t n = 0;
    std::vector<const XmlElement*> todo{&e};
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
