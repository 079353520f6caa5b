#include "engine/merge/remap.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/number_text.h"
#include "document/names.h"

namespace merge {

namespace {

using document::attr::kIdHash;
using document::attr::kUniqueId;

// Texts already taken for one attribute: the target's values (views into the target, which the
// call only reads and which outlives it) and the fresh texts handed out so far.
//
// Until the counter wraps, every candidate is a number above the largest numeric value of the
// target and above every earlier candidate, so it cannot be taken; the hash set is built only
// when a wrap makes the membership test meaningful. On a large document this saves a set of every
// identifier, the larger part of the cost after the walk itself.
class UsedSet {
public:
    void add_target_value(std::string_view v) {
        target_.push_back(v);
        if (auto n = parse_id_number(v)) largest_ = largest_ ? std::max(*largest_, *n) : *n;
    }
    std::optional<uint64_t> largest() const { return largest_; }

    bool contains(std::string_view v) {
        if (!built_) {
            texts_.insert(target_.begin(), target_.end());
            texts_.insert(fresh_.begin(), fresh_.end());
            built_ = true;
        }
        return texts_.count(v) != 0;
    }
    void add_fresh(std::string v) {
        const std::string& kept = fresh_.emplace_back(std::move(v));  // a deque never moves its elements
        if (built_) texts_.insert(kept);
    }
    // Takes a text drawn by the other attribute's counter, which may lie anywhere; from then on
    // every candidate of this set's own counter has to be looked up.
    void reserve(const std::string& v) {
        add_fresh(v);
        always_check_ = true;
    }
    bool always_check() const { return always_check_; }

private:
    std::vector<std::string_view> target_;
    std::optional<uint64_t> largest_;
    std::deque<std::string> fresh_;
    std::unordered_set<std::string_view> texts_;
    bool built_ = false;
    bool always_check_ = false;
};

// One walk over the target for both attributes: on a large document the walk is the cost of the
// whole copy.
void gather_used(const XmlElement& target_root, UsedSet& uid, UsedSet& hash) {
    xml_utils::walk(target_root, [&](const XmlElement& e) {
        for (const auto& [name, value] : e.attributes) {
            if (name == kUniqueId)
                uid.add_target_value(value);
            else if (name == kIdHash)
                hash.add_target_value(value);
        }
    });
}

// Draws one number per old value in list order; a repeated old value draws again and the last
// drawing stays in the map. An old value in `shared` also stands in an attribute of the other kind
// (an idHash holding a uniqueId), where its fresh text lands too; that text must then be free in
// `other` as well and is reserved there.
TextMap draw_fresh(const std::vector<std::string>& old_values, UsedSet& used, uint64_t fallback,
                   const std::unordered_set<std::string_view>& shared = {}, UsedSet* other = nullptr) {
    // The largest value does not depend on the order of the values; the start is never handed out.
    uint64_t counter = used.largest().value_or(fallback);
    bool wrapped = false;
    TextMap map;
    for (const auto& old : old_values) {
        const bool in_both = other && shared.count(old);
        std::string text;
        do {
            if (++counter == 0) wrapped = true;  // unsigned: wraps to 0 after the largest value
            text = std::to_string(counter);
        } while (((wrapped || used.always_check()) && used.contains(text)) || (in_both && other->contains(text)));
        map[old] = text;
        if (in_both) other->reserve(text);
        used.add_fresh(std::move(text));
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

std::optional<uint64_t> parse_id_number(std::string_view text) { return number_text::parse<uint64_t>(text); }

Remap remap_ids_for_insert(XmlElement& subtree, const XmlElement& target_root) {
    UsedSet used_uid, used_hash;
    gather_used(target_root, used_uid, used_hash);

    std::vector<std::string> old_uid, old_hash;
    xml_utils::gather_attr_values(subtree, kUniqueId, old_uid);
    xml_utils::gather_attr_values(subtree, kIdHash, old_hash);

    // Old uniqueId texts that some idHash of the subtree also holds: that idHash takes the uniqueId's
    // fresh text (the rewrite below), so the text must not clash with the target's idHash values.
    std::unordered_set<std::string_view> shared;
    if (!old_uid.empty() && !old_hash.empty()) {
        std::unordered_set<std::string_view> hashes(old_hash.begin(), old_hash.end());
        for (const auto& v : old_uid)
            if (!v.empty() && hashes.count(v)) shared.insert(v);
    }
    Remap remap;
    remap.old_to_new_unique_id = draw_fresh(old_uid, used_uid, 1, shared, &used_hash);
    remap.old_to_new_id_hash = draw_fresh(old_hash, used_hash, 10000000000ULL);
    if (!remap.old_to_new_unique_id.empty() || !remap.old_to_new_id_hash.empty())
        rewrite(subtree, remap.old_to_new_unique_id, remap.old_to_new_id_hash);
    return remap;
}

}  // namespace merge
