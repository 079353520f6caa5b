#include "xml/name.h"

#include <mutex>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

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
