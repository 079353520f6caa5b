// Reading a text against the tree of the same document one change away.
//
// An undo or redo reads a whole snapshot back while the tree it replaces is still held, and the
// two differ in a screen or so: held side by side they took two trees' memory at the peak. The
// text is read in small parts, a few at a time, as in a read in parts; each child of the long list
// that equals the old tree's child in its place (counted from the front, or from the back when
// the lists' lengths differ) is dropped as soon as it is read, and the old tree's is taken
// instead. Anything the parts cannot read goes through parse_xml_string, whose tree and error are
// the answer. A snapshot of a large tree is the writer's runs, each compressed apart: read a run
// at a time, its whole text is never held either.

#include <algorithm>
#include <future>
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

// The new list read a run of its content at a time, matched against the old list as it comes.
class ReadAgainst {
public:
    ReadAgainst(const XmlElement& old, const std::vector<size_t>& path, size_t new_elements, int depth)
        : old_list_(at_path(old, path)),
          n_new_(new_elements),
          max_depth_(static_cast<size_t>(kMaxDepth) - static_cast<size_t>(depth - 1)) {
        if (old_list_)
            for (size_t i = 0; i < old_list_->children.size(); ++i)
                if (old_list_->children[i].is_element()) old_elements_.push_back(i);
        taken_.resize(old_list_ ? old_list_->children.size() : 0);
        read_.path_ = path;
    }

    // Reads `content`, cut at `bounds` (its start, the cuts, its end); the child element at each
    // part's start is the list's `ordinals[i]`th. False when a part does not read.
    bool add(std::string_view content, const std::vector<size_t>& bounds, const std::vector<size_t>& ordinals) {
        bool failed = false;
        concurrent::in_order(
            bounds.size() - 1,
            [&](size_t i) {
                Part part;
                part.children = detail::parse_content(content.substr(bounds[i], bounds[i + 1] - bounds[i]), max_depth_);
                if (!part.children || old_elements_.empty()) return part;
                size_t ordinal = ordinals[i];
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
                const size_t offset = list_.size();
                list_.reserve(offset + part.children->size());
                for (auto& c : *part.children) list_.push_back(std::move(c));
                for (auto [q, k] : part.same) {
                    // Taken once; another place equal to the same child gets a copy of it.
                    if (taken_[k])
                        list_[offset + q] = old_list_->children[k];
                    else {
                        taken_[k] = true;
                        read_.reused_.emplace_back(offset + q, k);
                    }
                }
                return true;
            });
        return !failed;
    }

    // The tree: the skeleton with the list read so far in its empty list; none when the skeleton
    // has no empty list in that place.
    std::optional<XmlReadAgainst> finish(XmlElement skeleton) && {
        XmlElement* list = at_path(skeleton, read_.path_);
        if (!list || !list->children.empty()) return std::nullopt;
        list_.shrink_to_fit();
        list->children = std::move(list_);
        read_.tree_ = std::move(skeleton);
        return std::move(read_);
    }

private:
    // The old child equal to the new one at this place among the child elements, if any: the one
    // in the same place, or in the same place counted from the end.
    std::optional<size_t> same_as(const XmlChild& c, size_t ordinal) const {
        const size_t n_old = old_elements_.size();
        auto equal = [&](size_t k) { return k < n_old && old_list_->children[old_elements_[k]] == c; };
        if (equal(ordinal)) return old_elements_[ordinal];
        if (n_old != n_new_ && ordinal + n_old >= n_new_ && equal(ordinal + n_old - n_new_))
            return old_elements_[ordinal + n_old - n_new_];
        return std::nullopt;
    }

    const XmlElement* old_list_;
    // The old list's child elements by their place among its children.
    std::vector<size_t> old_elements_;
    size_t n_new_;
    size_t max_depth_;
    XmlChildren list_;
    std::vector<bool> taken_;
    XmlReadAgainst read_;
};

Expected<XmlReadAgainst, XmlReadError> read_against(std::string_view text, const XmlElement& old) {
    auto whole = [&]() -> Expected<XmlReadAgainst, XmlReadError> {
        auto tree = parse_xml_string(text);
        if (!tree) return std::move(tree).error();
        XmlReadAgainst read;
        read.tree_ = std::move(tree).value();
        return read;
    };
    const std::optional<detail::Plan> plan = detail::plan_parts(text, text.size() / kPartBytes + 1);
    if (!plan) return whole();
    ReadAgainst reading(old, plan->path, plan->child_elements, plan->depth);
    std::vector<size_t> bounds{0}, ordinals{0};
    for (size_t i = 0; i < plan->cuts.size(); ++i) {
        bounds.push_back(plan->cuts[i] - plan->content_begin);
        ordinals.push_back(plan->cut_ordinals[i]);
    }
    bounds.push_back(plan->content_end - plan->content_begin);
    if (!reading.add(text.substr(plan->content_begin, plan->content_end - plan->content_begin), bounds, ordinals))
        return whole();
    auto skeleton = detail::parse_skeleton(text, *plan);
    if (!skeleton) return whole();
    std::optional<XmlReadAgainst> read = std::move(reading).finish(std::move(skeleton).value());
    if (!read) return whole();
    return std::move(*read);
}

std::optional<XmlReadAgainst> read_runs_against(const XmlTextRuns& runs, const XmlElement& old) {
    if (runs.list_elements == 0) return std::nullopt;
    ReadAgainst reading(old, runs.list_path, runs.list_elements, static_cast<int>(runs.list_path.size()) + 1);
    // The next run is made and scanned while this one's parts are read, into the buffer of the
    // run before: fresh buffers of a run's size would cost a page fault per page each time.
    struct Run {
        std::string content;
        std::optional<std::vector<size_t>> starts;
    };
    Run buffers[2];
    auto prepare = [&runs, &buffers](size_t r) {
        Run& run = buffers[r % 2];
        runs.run(r, run.content);
        run.starts = detail::content_child_starts(run.content);
    };
    std::future<void> next = concurrent::start([&prepare] { prepare(0); });
    size_t ordinal = 0;
    for (size_t r = 0; r < runs.middle; ++r) {
        next.get();
        if (r + 1 < runs.middle) next = concurrent::start([&prepare, r] { prepare(r + 1); });
        const Run& run = buffers[r % 2];
        if (!run.starts) return std::nullopt;
        const std::vector<size_t>& starts = *run.starts;
        // Cut before a child element about every part's length; what comes before the first
        // (the line break the writer puts before each child) goes with the part before it.
        std::vector<size_t> bounds{0}, ordinals{ordinal};
        for (size_t k = 0; k < starts.size(); ++k)
            if (starts[k] >= bounds.back() + kPartBytes) {
                bounds.push_back(starts[k]);
                ordinals.push_back(ordinal + k);
            }
        bounds.push_back(run.content.size());
        if (!reading.add(run.content, bounds, ordinals)) return std::nullopt;
        ordinal += starts.size();
    }
    if (ordinal != runs.list_elements) return std::nullopt;
    // The last run starts with the line break before the list's end tag: content, left out with
    // the rest of it.
    std::string_view tail = runs.tail;
    while (!tail.empty() && is_xml_space(tail.front())) tail.remove_prefix(1);
    std::string rest;
    rest.reserve(runs.head.size() + tail.size());
    rest.append(runs.head).append(tail);
    auto skeleton = detail::parse_whole(rest);
    if (!skeleton) return std::nullopt;
    return std::move(reading).finish(std::move(skeleton).value());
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
