#include "merge/remap.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace merge {

namespace {

using UsedSet = std::unordered_set<std::string>;

std::string_view kUniqueId = "uniqueId";
std::string_view kIdHash = "idHash";

UsedSet gather_used(const XmlElement& target_root, std::string_view attr) {
    std::vector<std::string> values;
    xml_utils::gather_attr_values(target_root, attr, values);
    return UsedSet(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

// The largest counting value of the set; a maximum does not depend on the set's iteration order.
uint64_t starting_value(const UsedSet& used, uint64_t fallback) {
    std::optional<uint64_t> best;
    for (const auto& v : used)
        if (auto n = parse_id_number(v)) best = best ? std::max(*best, *n) : *n;
    return best.value_or(fallback);
}

// Draws one number per old value in list order; a repeated old value draws again and the last
// drawing stays in the map.
TextMap draw_fresh(const std::vector<std::string>& old_values, UsedSet& used, uint64_t counter) {
    TextMap map;
    for (const auto& old : old_values) {
        std::string text;
        do {
            ++counter;  // unsigned: wraps to 0 after the largest value
            text = std::to_string(counter);
        } while (used.count(text));
        used.insert(text);
        map[old] = std::move(text);
    }
    return map;
}

const std::string* lookup(const TextMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// One pass, each attribute rewritten at most once. A uniqueId match wins over an idHash match, so
// a fresh uniqueId is never looked up again in the idHash map (that could hand out an unchecked
// duplicate). The empty text is an old value only where the attribute itself is a uniqueId or an
// idHash; any other empty attribute (a Param value, a deviceId) stays empty.
void rewrite(XmlElement& e, const TextMap& uid_map, const TextMap& hash_map) {
    for (auto& [name, value] : e.attributes) {
        const std::string* fresh = nullptr;
        if (value.empty()) {
            if (name == kUniqueId)
                fresh = lookup(uid_map, value);
            else if (name == kIdHash)
                fresh = lookup(hash_map, value);
        } else {
            fresh = lookup(uid_map, value);
            if (!fresh) fresh = lookup(hash_map, value);
        }
        if (fresh) value = *fresh;
    }
    for (auto& c : e.children)
        if (auto* el = c.element()) rewrite(*el, uid_map, hash_map);
}

}  // namespace

std::optional<uint64_t> parse_id_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

Remap remap_ids_for_insert(XmlElement& subtree, const XmlElement& target_root) {
    UsedSet used_uid = gather_used(target_root, kUniqueId);
    UsedSet used_hash = gather_used(target_root, kIdHash);

    std::vector<std::string> old_uid, old_hash;
    xml_utils::gather_attr_values(subtree, kUniqueId, old_uid);
    xml_utils::gather_attr_values(subtree, kIdHash, old_hash);

    Remap remap;
    remap.old_to_new_unique_id = draw_fresh(old_uid, used_uid, starting_value(used_uid, 1));
    remap.old_to_new_id_hash = draw_fresh(old_hash, used_hash, starting_value(used_hash, 10000000000ULL));
    if (!remap.old_to_new_unique_id.empty() || !remap.old_to_new_id_hash.empty())
        rewrite(subtree, remap.old_to_new_unique_id, remap.old_to_new_id_hash);
    return remap;
}

}  // namespace merge
