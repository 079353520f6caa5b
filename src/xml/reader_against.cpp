// Reading a text against the tree of the same document one change away.
//
// An undo or redo reads a whole snapshot back while the tree it replaces is still held, and the
// two differ in a screen or so: held side by side they took two trees' memory at the peak. The
// text is read in small parts, a few at a time, as in a read in parts; each child of the long list
// that equals the old tree's child in its place (counted from the front, or from the back when
// the lists' lengths differ) is dropped as soon as it is read, and the old tree's is taken
// instead. Anything the parts cannot read goes through parse_xml_string, whose tree and error are
// the answer.

#include <algorithm>
#include <optional>
#include <string>

#include "base/concurrent.h"
#include "xml/reader.h"
#include "xml/reader_parts.h"

namespace xml_utils {

namespace {

// Parts this small keep the few read ahead of the one being joined cheap beside the tree.
constexpr size_t kPartBytes = 256 * 1024;

// The element at the child element positions, or null.
template <class Elem>
Elem* at_path(Elem& root, const std::vector<size_t>& path) {
    Elem* e = &root;
    for (size_t ordinal : path) {
        Elem* found = nullptr;
        size_t k = 0;
        for (auto& c : e->children)
            if (auto* el = c.element(); el && k++ == ordinal) {
                found = el;
                break;
            }
        if (!found) return nullptr;
        e = found;
    }
    return e;
}

struct Part {
    std::optional<XmlChildren> children;
    // Children equal to the old list's: place in `children` (left as an empty text), place in the old list.
    std::vector<std::pair<size_t, size_t>> same;
};

}  // namespace

Expected<XmlReadAgainst, XmlReadError> read_against(std::string_view text, const XmlElement& old) {
    XmlReadAgainst read;
    auto whole = [&]() -> Expected<XmlReadAgainst, XmlReadError> {
        auto tree = parse_xml_string(text);
        if (!tree) return std::move(tree).error();
        read.tree_ = std::move(tree).value();
        read.path_.clear();
        read.reused_.clear();
        return std::move(read);
    };
    const std::optional<detail::Plan> plan = detail::plan_parts(text, text.size() / kPartBytes + 1);
    if (!plan) return whole();
    const XmlElement* old_list = at_path(old, plan->path);
    // The old list's child elements by their place among its children.
    std::vector<size_t> old_elements;
    if (old_list)
        for (size_t i = 0; i < old_list->children.size(); ++i)
            if (old_list->children[i].is_element()) old_elements.push_back(i);
    const size_t n_old = old_elements.size(), n_new = plan->child_elements;

    // The old child equal to the new one at this place among the child elements, if any: the one
    // in the same place, or in the same place counted from the end.
    auto same_as = [&](const XmlChild& c, size_t ordinal) -> std::optional<size_t> {
        auto equal = [&](size_t k) { return k < n_old && old_list->children[old_elements[k]] == c; };
        if (equal(ordinal)) return old_elements[ordinal];
        if (n_old != n_new && ordinal + n_old >= n_new && equal(ordinal + n_old - n_new))
            return old_elements[ordinal + n_old - n_new];
        return std::nullopt;
    };

    const size_t max_depth = static_cast<size_t>(kMaxDepth) - static_cast<size_t>(plan->depth - 1);
    std::vector<size_t> bounds{plan->content_begin};
    bounds.insert(bounds.end(), plan->cuts.begin(), plan->cuts.end());
    bounds.push_back(plan->content_end);
    XmlChildren list;
    std::vector<bool> taken(old_list ? old_list->children.size() : 0);
    bool failed = false;
    concurrent::in_order(
        bounds.size() - 1,
        [&](size_t i) {
            Part part;
            part.children = detail::parse_content(text.substr(bounds[i], bounds[i + 1] - bounds[i]), max_depth);
            if (!part.children || n_old == 0) return part;
            size_t ordinal = i == 0 ? 0 : plan->cut_ordinals[i - 1];
            for (size_t q = 0; q < part.children->size(); ++q) {
                XmlChild& c = (*part.children)[q];
                if (!c.is_element()) continue;
                if (auto k = same_as(c, ordinal)) {
                    part.same.emplace_back(q, *k);
                    c = XmlText{};
                }
                ++ordinal;
            }
            return part;
        },
        [&](Part part) {
            if (!part.children) {
                failed = true;
                return false;
            }
            const size_t offset = list.size();
            list.reserve(offset + part.children->size());
            for (auto& c : *part.children) list.push_back(std::move(c));
            for (auto [q, k] : part.same) {
                // Taken once; another place equal to the same child gets a copy of it.
                if (taken[k])
                    list[offset + q] = old_list->children[k];
                else {
                    taken[k] = true;
                    read.reused_.emplace_back(offset + q, k);
                }
            }
            return true;
        });
    if (failed) return whole();
    auto skeleton = detail::parse_skeleton(text, *plan);
    if (!skeleton) return whole();
    XmlElement* planned = detail::planned_element(*skeleton, *plan);
    if (!planned) return whole();
    list.shrink_to_fit();
    planned->children = std::move(list);
    read.tree_ = std::move(skeleton).value();
    read.path_ = plan->path;
    return read;
}

XmlElement XmlReadAgainst::take(XmlElement& old) && {
    if (!reused_.empty()) {
        XmlElement* list = at_path(tree_, path_);
        XmlElement* old_list = at_path(old, path_);
        for (auto [place, from] : reused_) list->children[place] = std::move(old_list->children[from]);
        reused_.clear();
    }
    return std::move(tree_);
}

}  // namespace xml_utils
