/*
 * Implements shared, reference-counted namespace scopes in which each scope stores only its own
 * declarations and a link to its parent, so lookups walk outward through the chain. The
 * constructor works out the binding count and the default namespace once from the parent, so those
 * queries cost nothing later. Equality compares the bindings in scope, and same_ns_bindings
 * remembers the last equal pair for each thread.
 */
#include "xml/namespaces.h"

namespace {
// Beyond this many declarations a scope indexes them.
constexpr size_t kIndexFrom = 8;
}  // namespace

XmlNsScopeRef XmlNsScopeRef::make(XmlNsScopeRef parent, std::vector<std::pair<std::string, std::string>> declared) {
    XmlNsScopeRef ref;
    // A new scope starts with no references; the retain below gives the returned handle the first
    // one.
    ref.p_ = new XmlNsScope(std::move(parent), std::move(declared));
    ref.retain();
    return ref;
}

void XmlNsScopeRef::retain() const noexcept {
    if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}

void XmlNsScopeRef::release() noexcept {
    // The last holder deletes the scope, whose parent_ handle then releases the enclosing scope in
    // turn.
    if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
}

XmlNsScope::XmlNsScope(XmlNsScopeRef parent, std::vector<Binding> declared)
    : parent_(std::move(parent)), declared_(std::move(declared)) {
    if (declared_.size() > kIndexFrom) {
        index_.reserve(declared_.size());
        // Keys view strings inside declared_, so the vector must not reallocate after this.
        for (size_t i = 0; i < declared_.size(); ++i) index_.insert_or_assign(declared_[i].first, i);
    }
    size_ = parent_ ? parent_->size() : 0;
    default_ns_ = parent_ ? parent_->default_ns() : nullptr;
    for (const auto& [p, u] : declared_) {
        // Example: parent binds a and b (size 2); undeclaring a gives 1, adding c gives 3,
        // rebinding b leaves 2.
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
    // Walking from the root keeps first-declaration order; a redeclaration overwrites the URI in
    // its original slot.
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
    // With equal sizes, finding each of our bindings in o proves o has no extra ones.
    if (size_ != o.size_) return false;
    for (const auto& [p, u] : bindings()) {
        const std::string* v = o.find(p);
        if (!v || *v != u) return false;
    }
    return true;
}

bool same_ns_bindings(const XmlNsScopeRef& a, const XmlNsScopeRef& b) {
    if (a.get() == b.get()) return true;
    // A null handle has no bindings, so it equals only a scope of size zero.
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
