// Reading a large document in parts.
//
// A large document is mostly one element with many children (the screen list). A quick scan of
// the markup finds that element and places cuts before some of its children; each run of children
// is then read by a parser of its own, side by side, and the rest of the document (with that
// element left empty) by one more. The scan checks nothing: a part that is not well-formed on its
// own fails, and any failure, or anything the parts could read differently from one pass (a
// document type declaration, namespace declarations above the cuts), sends the whole text through
// the single pass, which gives the one result and the one error text there is.

#include "xml/reader_parts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/concurrent.h"
#include "xml/reader.h"

namespace xml_utils::detail {

namespace {

// Elements deeper than this are never the one that is cut.
constexpr int kPlanDepth = 5;

struct ScanNode {
    size_t content_begin = 0;
    size_t content_end = 0;
    int parent = -1;
    int depth = 0;
    // Position among the parent's child elements.
    size_t ordinal = 0;
    std::vector<int> kids;
    // Where each child element's start tag begins.
    std::vector<size_t> child_starts;
};

// The position just past the end of `what` found from `from`, or npos.
size_t past(std::string_view text, size_t from, std::string_view what) {
    size_t at = text.find(what, from);
    return at == std::string_view::npos ? at : at + what.size();
}

// The position just past the '>' ending the start tag at `at`, honouring quoted values; or npos.
size_t past_start_tag(std::string_view text, size_t at) {
    const char* p = text.data() + at + 1;
    const char* end = text.data() + text.size();
    while (p < end) {
        char c = *p;
        if (c == '>') return static_cast<size_t>(p - text.data()) + 1;
        if (c == '"' || c == '\'') {
            const void* q = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
            if (!q) return std::string_view::npos;
            p = static_cast<const char*>(q) + 1;
            continue;
        }
        ++p;
    }
    return std::string_view::npos;
}

// Elements down to `max_depth` are recorded. A text that is an element's content scans as the
// content of an open root, which it must leave open.
enum class Scan { Document, Content };
std::vector<ScanNode> scan_markup(std::string_view text, int max_depth = kPlanDepth, Scan scan = Scan::Document) {
    std::vector<ScanNode> nodes;
    std::vector<int> open;  // scanned node, or -1 for an element below the planned depth
    if (scan == Scan::Content) {
        nodes.emplace_back().depth = 1;
        open.push_back(0);
    }
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const void* lt = std::memchr(text.data() + i, '<', n - i);
        if (!lt) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(lt) - text.data());
        if (at + 1 >= n) return {};
        const char c = text[at + 1];
        size_t next;
        if (c == '/') {
            const void* gt = std::memchr(text.data() + at, '>', n - at);
            if (!gt || open.empty()) return {};
            if (open.back() >= 0) nodes[static_cast<size_t>(open.back())].content_end = at;
            open.pop_back();
            next = static_cast<size_t>(static_cast<const char*>(gt) - text.data()) + 1;
            // The root closed; what follows is not cut. Content must not close what it is in.
            if (open.empty()) return scan == Scan::Content ? std::vector<ScanNode>{} : nodes;
        } else if (c == '?') {
            next = past(text, at + 2, "?>");
        } else if (c == '!') {
            if (text.compare(at, 4, "<!--") == 0)
                next = past(text, at + 4, "-->");
            else if (text.compare(at, 9, "<![CDATA[") == 0)
                next = past(text, at + 9, "]]>");
            else
                return {};  // a document type declaration may declare entities: one pass
        } else {
            next = past_start_tag(text, at);
            if (next == std::string_view::npos) return {};
            const bool empty = text[next - 2] == '/';
            const int parent = open.empty() ? -1 : open.back();
            const int depth = static_cast<int>(open.size()) + 1;
            if (depth == 1 && !nodes.empty()) return {};
            int node = -1;
            if (depth == 1 || (parent >= 0 && depth <= max_depth)) {
                node = static_cast<int>(nodes.size());
                ScanNode& s = nodes.emplace_back();
                s.content_begin = s.content_end = next;
                s.parent = parent;
                s.depth = depth;
                if (parent >= 0) {
                    ScanNode& p = nodes[static_cast<size_t>(parent)];
                    s.ordinal = p.kids.size();
                    p.kids.push_back(node);
                    p.child_starts.push_back(at);
                }
            }
            if (!empty) open.push_back(node);
        }
        if (next == std::string_view::npos) return {};
        i = next;
    }
    if (scan == Scan::Content && open.size() == 1) return nodes;
    return {};
}

}  // namespace

std::optional<Plan> plan_parts(std::string_view text, size_t parts_asked) {
    if (text.size() < concurrent::kLargeTextBytes) return std::nullopt;
    const std::vector<ScanNode> nodes = scan_markup(text);
    if (nodes.empty()) return std::nullopt;
    // Down from the root while one child holds most of the element's text.
    int at = 0;
    for (;;) {
        const ScanNode& e = nodes[static_cast<size_t>(at)];
        const size_t span = e.content_end - e.content_begin;
        int widest = -1;
        size_t widest_span = 0;
        for (int k : e.kids) {
            const ScanNode& c = nodes[static_cast<size_t>(k)];
            if (c.content_end - c.content_begin > widest_span) {
                widest = k;
                widest_span = c.content_end - c.content_begin;
            }
        }
        if (widest < 0 || widest_span * 2 < span || nodes[static_cast<size_t>(widest)].depth >= kPlanDepth) break;
        at = widest;
    }
    const ScanNode& e = nodes[static_cast<size_t>(at)];
    const size_t span = e.content_end - e.content_begin;
    const size_t parts = parts_asked ? parts_asked : concurrent::parts_for(span, concurrent::kTextPartBytes);
    if (parts < 2 || e.child_starts.size() < 2) return std::nullopt;
    Plan plan;
    plan.content_begin = e.content_begin;
    plan.content_end = e.content_end;
    plan.depth = e.depth;
    plan.child_elements = e.child_starts.size();
    for (int k = at; nodes[static_cast<size_t>(k)].parent >= 0; k = nodes[static_cast<size_t>(k)].parent)
        plan.path.insert(plan.path.begin(), nodes[static_cast<size_t>(k)].ordinal);
    for (size_t k = 1; k < parts; ++k) {
        const size_t target = e.content_begin + span / parts * k;
        auto cut = std::lower_bound(e.child_starts.begin(), e.child_starts.end(), target);
        if (cut == e.child_starts.end()) break;
        if (*cut > e.content_begin && (plan.cuts.empty() || *cut > plan.cuts.back())) {
            plan.cuts.push_back(*cut);
            plan.cut_ordinals.push_back(static_cast<size_t>(cut - e.child_starts.begin()));
        }
    }
    if (plan.cuts.empty()) return std::nullopt;
    // Declarations above the cuts would be in scope in the parts.
    if (text.substr(0, plan.content_begin).find("xmlns") != std::string_view::npos) return std::nullopt;
    return plan;
}

std::optional<std::vector<size_t>> content_child_starts(std::string_view content) {
    // Only the children are of interest.
    std::vector<ScanNode> nodes = scan_markup(content, 2, Scan::Content);
    if (nodes.empty()) return std::nullopt;
    return std::move(nodes[0].child_starts);
}

Expected<XmlElement, XmlReadError> parse_skeleton(std::string_view text, const Plan& plan) {
    std::string rest;
    rest.reserve(text.size() - (plan.content_end - plan.content_begin));
    rest.append(text.substr(0, plan.content_begin));
    rest.append(text.substr(plan.content_end));
    return parse_whole(rest);
}

XmlElement* planned_element(XmlElement& skeleton, const Plan& plan) {
    XmlElement* e = &skeleton;
    for (size_t ordinal : plan.path) {
        XmlElement* found = nullptr;
        size_t k = 0;
        for (auto& c : e->children)
            if (XmlElement* el = c.element(); el && k++ == ordinal) {
                found = el;
                break;
            }
        if (!found) return nullptr;
        e = found;
    }
    return e->children.empty() ? e : nullptr;
}

std::optional<XmlElement> parse_in_parts(std::string_view text) {
    std::optional<Plan> plan = plan_parts(text);
    if (!plan) return std::nullopt;
    const size_t max_depth = static_cast<size_t>(kMaxDepth) - static_cast<size_t>(plan->depth - 1);
    std::vector<size_t> bounds{plan->content_begin};
    bounds.insert(bounds.end(), plan->cuts.begin(), plan->cuts.end());
    bounds.push_back(plan->content_end);
    // The part read here also reads the rest of the document, with the cut element left empty.
    std::optional<Expected<XmlElement, XmlReadError>> skeleton;
    std::vector<std::optional<XmlChildren>> read = concurrent::in_parts(bounds.size() - 1, [&](size_t i) {
        if (i == 0) skeleton.emplace(parse_skeleton(text, *plan));
        return parse_content(text.substr(bounds[i], bounds[i + 1] - bounds[i]), max_depth);
    });
    if (!skeleton || !*skeleton) return std::nullopt;
    for (const auto& r : read)
        if (!r) return std::nullopt;

    XmlElement* e = planned_element(**skeleton, *plan);
    if (!e) return std::nullopt;
    size_t total = 0;
    for (const auto& r : read) total += r->size();
    e->children.reserve(total);
    for (auto& r : read) std::move(r->begin(), r->end(), std::back_inserter(e->children));
    return std::move(**skeleton);
}

}  // namespace xml_utils::detail
