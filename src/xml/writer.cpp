#include "xml/writer.h"

#include <thread>

#include "base/concurrent.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

namespace xml_utils {

namespace {

// ---------------------------------------------------------------------------------------------
// Writer

// 0: plain; otherwise an index into the replacement table.
constexpr std::array<unsigned char, 256> make_table(bool attribute) {
    std::array<unsigned char, 256> t{};
    t['&'] = 1;
    t['<'] = 2;
    t['>'] = 3;
    t['\r'] = 7;
    if (attribute) {
        t['"'] = 4;
        t['\''] = 5;
        t['\n'] = 6;
        t['\t'] = 8;
    }
    return t;
}
constexpr auto kAttrTable = make_table(true);
constexpr auto kTextTable = make_table(false);
constexpr std::string_view kReplacements[] = {
    "", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#xA;", "&#xD;", "&#x9;",
};

void append_escaped(std::string& out, std::string_view s, const std::array<unsigned char, 256>& table) {
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p < end; ++p) {
        unsigned char k = table[static_cast<unsigned char>(*p)];
        if (!k) continue;
        out.append(run, static_cast<size_t>(p - run));
        out.append(kReplacements[k]);
        run = p + 1;
    }
    out.append(run, static_cast<size_t>(end - run));
}

void append_cdata(std::string& out, std::string_view s) {
    out += "<![CDATA[";
    size_t start = 0;
    for (size_t at; (at = s.find("]]>", start)) != std::string_view::npos; start = at + 3) {
        out.append(s.substr(start, at - start));
        out += "]]]]><![CDATA[>";
    }
    out.append(s.substr(start));
    out += "]]>";
}

void append_comment(std::string& out, std::string_view s) {
    out += "<!--";
    if (s.empty() || !is_xml_space(s.front())) out += ' ';
    size_t start = 0;
    for (size_t at; (at = s.find("--", start)) != std::string_view::npos; start = at + 2) {
        out.append(s.substr(start, at - start));
        out += "- ";
    }
    out.append(s.substr(start));
    if (s.empty() || !is_xml_space(s.back())) out += ' ';
    out += "-->";
}

void newline(std::string& out, size_t level) {
    out += '\n';
    out.append(2 * level, ' ');
}

// The length of the text before escapes, so that a large document is written without regrowth.
size_t estimate_size(const XmlElement& root) {
    size_t total = 64;
    std::vector<std::pair<const XmlElement*, size_t>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [e, level] = todo.back();
        todo.pop_back();
        const auto prefix = e->prefix();
        size_t name = e->name.size() + (prefix ? prefix->size() + 1 : 0);
        total += 2 * level + name + 4;  // line break, indent, "<", name, "/>" or ">"
        if (!e->children.empty()) total += 2 * level + name + 4;
        for (const auto& [k, v] : e->attributes) total += k.size() + v.size() + 4;
        if (const auto* attr_ns = e->attr_ns())
            for (const auto& a : *attr_ns) total += a.prefix.size() + 1;
        for (const auto& c : e->children) {
            switch (c.node.index()) {
            case 0: todo.emplace_back(&std::get<0>(c.node), level + 1); break;
            case 1: total += std::get<1>(c.node).text.size(); break;
            case 2: total += std::get<2>(c.node).text.size() + 12; break;
            case 3: total += std::get<3>(c.node).text.size() + 2 * level + 10; break;
            case 4: {
                const XmlPi& pi = std::get<4>(c.node);
                total += pi.target.size() + (pi.data ? pi.data->size() + 1 : 0) + 2 * level + 5;
                break;
            }
            }
        }
    }
    return total + total / 32;
}

// Interned once, so that the check on every attribute compares two pointers.
const XmlName& xmlns_name() {
    static const XmlName name("xmlns");
    return name;
}

XmlWriteError emitter_error(std::string_view what) { return XmlWriteError{"emitter error: " + std::string(what)}; }

struct Writer {
    std::string out;
    // Namespace declarations written and still in scope: the URIs of each prefix, innermost last,
    // and the prefixes in the order they were declared, so that an end tag drops its element's.
    std::unordered_map<std::string_view, std::vector<std::string_view>> bound;
    std::vector<std::string_view> declared;

    const std::string_view* lookup(std::string_view prefix) const {
        // Documents without namespaces never declare one; spare them the hashing.
        if (declared.empty()) return nullptr;
        auto it = bound.find(prefix);
        return it == bound.end() || it->second.empty() ? nullptr : &it->second.back();
    }

    std::string_view default_ns() const {
        const std::string_view* d = lookup("");
        return d ? *d : std::string_view();
    }

    void declare(std::string_view prefix, std::string_view uri) {
        out += prefix.empty() ? " xmlns" : " xmlns:";
        out.append(prefix);
        out += "=\"";
        append_escaped(out, uri, kAttrTable);
        out += '"';
        bound[prefix].push_back(uri);
        declared.push_back(prefix);
    }

    void unwind(size_t mark) {
        for (; declared.size() > mark; declared.pop_back()) bound[declared.back()].pop_back();
    }

    // Binds the prefix to the URI for an element whose declarations began at `mark`. A binding
    // that differs from the scope's leaves the scope no longer realized.
    std::optional<XmlWriteError> need(std::string_view prefix, std::string_view uri, size_t mark,
                                      const XmlNsScope*& realized) {
        const std::string_view* cur = lookup(prefix);
        if (cur && *cur == uri) return std::nullopt;
        if (cur &&
            std::find(declared.begin() + static_cast<std::ptrdiff_t>(mark), declared.end(), prefix) != declared.end())
            return emitter_error("namespace prefix " + std::string(prefix) + " bound to two URIs on one element");
        declare(prefix, uri);
        if (realized)
            if (const std::string* in_scope = realized->find(prefix); in_scope && *in_scope != uri) realized = nullptr;
        return std::nullopt;
    }

    void qname(const XmlElement& e) {
        if (const auto prefix = e.prefix()) {
            out.append(*prefix);
            out += ':';
        }
        out.append(e.name);
    }

    // Writes "<name decls attrs"; the caller closes it. `realized` is a scope whose bindings are
    // all in effect in the text so far; it becomes one for the element's children. Between
    // elements of one scope nothing is declared, and a scope opening below it adds only its own
    // declarations, so a root with many bindings costs nothing per descendant.
    std::optional<XmlWriteError> start_tag(const XmlElement& e, const XmlNsScope*& realized) {
        if (e.name.empty()) return emitter_error("element without a name");
        out += '<';
        qname(e);
        const size_t mark = declared.size();
        const XmlNsScope* s = e.ns_bindings().get();
        if (s && s != realized) {
            auto bind = [&](const XmlNsScope::Binding& b) {
                const auto& [p, u] = b;
                // The default follows below; xml and xmlns are predefined.
                if (p.empty() || p == "xml" || p == "xmlns" || u.empty()) return;
                const std::string_view* cur = lookup(p);
                if (!cur || *cur != u) declare(p, u);
            };
            if (s->parent() == realized) {
                for (const auto& b : s->declared()) bind(b);
            } else {
                for (const auto& b : s->bindings()) bind(b);
            }
        }
        // An unprefixed name takes the default namespace in scope; a prefixed one leaves it to
        // the bindings.
        if (s) realized = s;
        const auto prefix = e.prefix();
        const auto uri = e.ns();
        if (prefix) {
            if (*prefix != "xml") {
                if (uri && !uri->empty()) {
                    if (auto err = need(*prefix, *uri, mark, realized)) return err;
                } else if (!lookup(*prefix)) {
                    return emitter_error("namespace prefix " + std::string(*prefix) + " is not bound");
                }
            }
            if (s) {
                std::string_view want = s->default_ns() ? std::string_view(*s->default_ns()) : std::string_view();
                if (default_ns() != want) declare("", want);
            }
        } else {
            std::string_view want = uri ? *uri : std::string_view();
            if (default_ns() != want) declare("", want);
        }
        if (realized &&
            default_ns() != (realized->default_ns() ? std::string_view(*realized->default_ns()) : std::string_view()))
            realized = nullptr;

        if (const auto* attr_ns = e.attr_ns()) return prefixed_attributes(e, *attr_ns, mark, realized);
        for (const auto& [k, v] : e.attributes) {
            if (k == xmlns_name()) return emitter_error("attribute xmlns without a prefix would declare a namespace");
            attribute(std::string_view(), k, v);
        }
        return std::nullopt;
    }

    void attribute(std::string_view prefix, std::string_view key, std::string_view value) {
        out += ' ';
        if (!prefix.empty()) {
            out.append(prefix);
            out += ':';
        }
        out.append(key);
        out += "=\"";
        append_escaped(out, value, kAttrTable);
        out += '"';
    }

    // Attributes of an element that has prefixed ones: their prefixes are bound before any is written.
    std::optional<XmlWriteError> prefixed_attributes(const XmlElement& e, const std::vector<XmlAttrNs>& attr_ns,
                                                     size_t mark, const XmlNsScope*& realized) {
        std::unordered_map<std::string_view, const XmlAttrNs*> by_name;
        by_name.reserve(attr_ns.size());
        for (const auto& a : attr_ns) by_name.emplace(a.name, &a);
        std::vector<const XmlAttrNs*> ns_of(e.attributes.size(), nullptr);
        for (size_t i = 0; i < e.attributes.size(); ++i) {
            auto it = by_name.find(e.attributes[i].first);
            if (it == by_name.end()) continue;
            const XmlAttrNs& a = *it->second;
            if (a.prefix.empty() || a.prefix == "xmlns" || a.ns.empty())
                return emitter_error("attribute " + a.name + " has an unusable namespace prefix");
            if (a.prefix != "xml")
                if (auto err = need(a.prefix, a.ns, mark, realized)) return err;
            ns_of[i] = &a;
        }
        for (size_t i = 0; i < e.attributes.size(); ++i) {
            const auto& [k, v] = e.attributes[i];
            if (!ns_of[i] && k == xmlns_name())
                return emitter_error("attribute xmlns without a prefix would declare a namespace");
            attribute(ns_of[i] ? std::string_view(ns_of[i]->prefix) : std::string_view(), k, v);
        }
        return std::nullopt;
    }
};

using Take = std::function<void(std::string_view)>;

struct Frame {
    const XmlElement* el;
    size_t next;
    bool after_text;  // last thing written inside was a text or CDATA section
    size_t scope_mark;
    const XmlNsScope* realized;
};

// Drives the writer over a stack of open elements. A run ends when the stack empties or when the
// innermost open element is `stop_el` about to write its child `stop_index` (or, at its child
// count, its end tag), so that runs of one document can be written apart.
struct Runner {
    Writer w;
    std::vector<Frame> stack;
    size_t piece = 0;
    const Take* take = nullptr;

    // Opens an element already placed on its line; childless ones close at once.
    std::optional<XmlWriteError> open(const XmlElement& e) {
        std::string& out = w.out;
        size_t mark = w.declared.size();
        const XmlNsScope* realized = stack.empty() ? nullptr : stack.back().realized;
        if (auto err = w.start_tag(e, realized)) return err;
        if (e.children.empty()) {
            out += "/>";
            w.unwind(mark);
        } else {
            out += '>';
            stack.push_back(Frame{&e, 0, false, mark, realized});
        }
        return std::nullopt;
    }

    void hand_out() {
        if (take && !w.out.empty()) {
            (*take)(w.out);
            w.out.clear();
        }
    }

    std::optional<XmlWriteError> run(const XmlElement* stop_el = nullptr, size_t stop_index = 0) {
        std::string& out = w.out;
        while (!stack.empty()) {
            if (take && out.size() >= piece) hand_out();
            Frame& f = stack.back();
            if (f.el == stop_el && f.next == stop_index) break;
            const size_t level = stack.size();  // level of f's children
            if (f.next == f.el->children.size()) {
                if (!f.after_text) newline(out, level - 1);
                out += "</";
                w.qname(*f.el);
                out += '>';
                w.unwind(f.scope_mark);
                stack.pop_back();
                if (!stack.empty()) stack.back().after_text = false;
                continue;
            }
            const XmlChild& c = f.el->children[f.next++];
            switch (c.node.index()) {
            case 0: {
                if (!f.after_text) newline(out, level);
                f.after_text = false;                                   // a child's end or self-closing tag is markup
                if (auto err = open(std::get<0>(c.node))) return *err;  // may invalidate f
                break;
            }
            case 1:
                append_escaped(out, std::get<1>(c.node).text, kTextTable);
                f.after_text = true;
                break;
            case 2:
                append_cdata(out, std::get<2>(c.node).text);
                f.after_text = true;
                break;
            case 3:
                if (!f.after_text) newline(out, level);
                append_comment(out, std::get<3>(c.node).text);
                f.after_text = false;
                break;
            case 4: {
                const XmlPi& pi = std::get<4>(c.node);
                if (pi.target.empty()) return emitter_error("processing instruction without a target");
                if (pi.data && pi.data->find("?>") != std::string::npos)
                    return emitter_error("processing instruction data holds \"?>\"");
                if (!f.after_text) newline(out, level);
                out += "<?";
                out.append(pi.target);
                if (pi.data) {
                    out += ' ';
                    out.append(*pi.data);
                }
                out += "?>";
                f.after_text = false;
                break;
            }
            }
        }
        hand_out();
        return std::nullopt;
    }
};

bool has_ns_details(const XmlElement& e) { return e.prefix() || e.ns() || e.ns_bindings() || e.attr_ns(); }

bool is_text_like(const XmlChild& c) { return c.node.index() == 1 || c.node.index() == 2; }

// Elements deeper than this are never the one whose children are split.
constexpr size_t kRunDepth = 5;

}  // namespace

// The element whose children are split: the first with a long list of children, down from the
// root through the child with the most children, as long as nothing on the way touches namespaces
// (a run's writer starts with no declarations in effect). The runs take equal shares of its
// children, which in these files are alike.
XmlWriteRuns::XmlWriteRuns(const XmlElement& root, size_t max_parts) : root_(&root) {
    if (max_parts < 2 || count_elements_up_to(root, concurrent::kLargeTreeElements) < concurrent::kLargeTreeElements)
        return;
    const XmlElement* e = &root;
    for (;;) {
        if (has_ns_details(*e)) {
            path_.clear();
            path_index_.clear();
            return;
        }
        path_.push_back(e);
        const XmlElement* widest = nullptr;
        size_t widest_at = 0;
        for (size_t i = 0; i < e->children.size(); ++i)
            if (const XmlElement* c = e->children[i].element();
                c && (!widest || c->children.size() > widest->children.size())) {
                widest = c;
                widest_at = i;
            }
        if (e->children.size() >= 2 * max_parts || !widest || path_.size() >= kRunDepth) break;
        path_index_.push_back(widest_at);
        e = widest;
    }
    const size_t n = e->children.size();
    if (n < 2 * max_parts) {
        path_.clear();
        path_index_.clear();
        return;
    }
    for (size_t k = 1; k < max_parts; ++k) bounds_.push_back(k * n / max_parts);
}

size_t XmlWriteRuns::size() const { return bounds_.empty() ? 1 : bounds_.size() + 3; }

Expected<void, XmlWriteError> XmlWriteRuns::write_into(size_t i, std::string& out, size_t piece,
                                                       const Take* take) const {
    Runner r;
    r.piece = piece;
    r.take = take;
    r.w.out.swap(out);
    auto give_back = [&](std::optional<XmlWriteError> err) -> Expected<void, XmlWriteError> {
        r.w.out.swap(out);
        if (err) return std::move(*err);
        return {};
    };
    if (bounds_.empty() || i == 0) {
        r.w.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (auto err = r.open(*root_)) return give_back(err);
        return give_back(r.run(bounds_.empty() ? nullptr : path_.back(), 0));
    }
    // The open elements down to the split one, as the writer has them there; a run of the split
    // element's children never writes to its ancestors.
    const XmlElement* split = path_.back();
    for (size_t k = 0; k + 1 < path_.size(); ++k)
        r.stack.push_back(Frame{path_[k], path_index_[k] + 1, false, 0, nullptr});
    const size_t n = split->children.size();
    if (i == size() - 1) {
        r.stack.push_back(Frame{split, n, n > 0 && is_text_like(split->children[n - 1]), 0, nullptr});
        return give_back(r.run());
    }
    const size_t first = i == 1 ? 0 : bounds_[i - 2];
    const size_t last = i - 1 < bounds_.size() ? bounds_[i - 1] : n;
    r.stack.push_back(Frame{split, first, first > 0 && is_text_like(split->children[first - 1]), 0, nullptr});
    return give_back(r.run(split, last));
}

std::vector<size_t> XmlWriteRuns::list_path() const {
    std::vector<size_t> ordinals;
    if (bounds_.empty()) return ordinals;
    for (size_t k = 0; k + 1 < path_.size(); ++k) {
        const auto& children = path_[k]->children;
        ordinals.push_back(static_cast<size_t>(std::count_if(children.begin(), children.begin() + path_index_[k],
                                                             [](const XmlChild& c) { return c.is_element(); })));
    }
    return ordinals;
}

size_t XmlWriteRuns::list_elements() const {
    if (bounds_.empty()) return 0;
    const auto& children = path_.back()->children;
    return static_cast<size_t>(
        std::count_if(children.begin(), children.end(), [](const XmlChild& c) { return c.is_element(); }));
}

Expected<void, XmlWriteError> XmlWriteRuns::write(size_t i, size_t piece, const Take& take) const {
    std::string buffer;
    buffer.reserve(piece + piece / 4);
    return write_into(i, buffer, piece, &take);
}

namespace {

// Many small runs, so that the few written ahead of the one being handed out cost little memory
// beside the text.
size_t runs_for_text() { return 8 * concurrent::workers(); }

// The runs of several side by side, handed out in order; the first error in the document's order
// is the one reported, and nothing after it is handed out.
Expected<void, XmlWriteError> hand_out_runs(const XmlWriteRuns& runs, const Take& take) {
    Expected<void, XmlWriteError> failed;
    concurrent::in_order(
        runs.size(),
        [&runs](size_t i) {
            std::string text;
            auto written = runs.write_into(i, text, 0, nullptr);
            return std::pair(std::move(text), std::move(written));
        },
        [&](std::pair<std::string, Expected<void, XmlWriteError>> run) {
            if (!run.second)
                failed = std::move(run.second);
            else
                take(run.first);
            return bool(failed);
        });
    return failed;
}

}  // namespace

Expected<void, XmlWriteError> write_xml_in_runs(const XmlElement& root, const Take& take) {
    const XmlWriteRuns runs(root, runs_for_text());
    // One run is handed out in pieces as it is written.
    if (runs.size() == 1) return runs.write(0, 1 << 20, take);
    return hand_out_runs(runs, take);
}

Expected<std::string, XmlWriteError> write_xml_string(const XmlElement& root) {
    const XmlWriteRuns runs(root, runs_for_text());
    std::string out;
    out.reserve(estimate_size(root));
    if (runs.size() == 1) {
        if (auto written = runs.write_into(0, out, 0, nullptr); !written) return std::move(written).error();
        return out;
    }
    if (auto written = hand_out_runs(runs, [&out](std::string_view run) { out.append(run); }); !written)
        return std::move(written).error();
    return out;
}

Expected<void, XmlWriteError> write_xml_pieces(const XmlElement& root, size_t piece, const Take& take) {
    return XmlWriteRuns(root, 1).write(0, piece, take);
}

}  // namespace xml_utils
