#include "xml/reader.h"

#include "xml/reader_parts.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace xml_utils {

namespace {

// ---------------------------------------------------------------------------------------------
// Reader

// Expat joins URI, local name and prefix with this; it cannot occur in well-formed XML 1.0.
constexpr char kNsSep = '\x01';

// Expat expands nested entity references by recursion and overflows the stack on a chain of
// about 100,000 (in a few MB of text); real documents nest a handful at most.
constexpr int kMaxEntityDepth = 64;

// Large chunks keep expat's per-call overhead low without copying the whole input at once.
constexpr size_t kChunk = 256 * 1024;

bool all_space(std::string_view s) {
    for (char c : s)
        if (!is_xml_space(c)) return false;
    return true;
}

struct QName {
    std::string_view uri;
    std::string_view local;
    std::string_view prefix;
    bool has_uri = false;
    bool has_prefix = false;
};

// Splits expat's "uri SEP local [SEP prefix]" triplet; a name outside any namespace has no SEP.
QName split_name(const char* s) {
    const char* p = s;
    while (*p && *p != kNsSep) ++p;
    QName q;
    if (!*p) {
        q.local = std::string_view(s, static_cast<size_t>(p - s));
        return q;
    }
    q.has_uri = true;
    q.uri = std::string_view(s, static_cast<size_t>(p - s));
    const char* l = ++p;
    while (*p && *p != kNsSep) ++p;
    q.local = std::string_view(l, static_cast<size_t>(p - l));
    if (*p) {
        q.has_prefix = true;
        q.prefix = std::string_view(p + 1);
    }
    return q;
}

// Row and column (both from 1) of a byte offset, counted the way expat counts: CR, LF and
// CR LF each end a line, and a column is one character, however many bytes it takes.
std::pair<unsigned long, unsigned long> position_of(std::string_view text, size_t offset) {
    unsigned long row = 1, col = 0;
    offset = std::min(offset, text.size());
    for (size_t i = 0; i < offset; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++row;
            col = 0;
        } else if (c == '\r') {
            ++row;
            col = 0;
            if (i + 1 < offset && text[i + 1] == '\n') ++i;
        } else if ((c & 0xC0) != 0x80) {
            ++col;
        }
    }
    return {row, col + 1};
}

XmlReadError malformed(unsigned long row, unsigned long col, std::string_view message) {
    std::string t = "Malformed XML. ";
    t += std::to_string(row);
    t += ':';
    t += std::to_string(col);
    t += ' ';
    t += message;
    return XmlReadError{std::move(t)};
}

XmlReadError cannot_parse() { return XmlReadError{"Cannot parse"}; }

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserFree>;

// Builds the tree from expat's events. After the root closes, the rest of the text goes to a
// child parser whose events are only checked, never kept.
struct Builder {
    std::string_view text;
    XML_Parser parser = nullptr;
    // Offset in `text` where the current parser's input begins (0 for the main parser).
    size_t base = 0;

    std::optional<XmlElement> root;
    std::vector<XmlElement*> open;
    // Children of each open element, gathered here and moved into an exactly sized vector when
    // the element ends: one allocation per element instead of one per doubling. Kept across
    // elements so their capacity is reused.
    std::vector<std::vector<XmlChild>> scratch;
    size_t root_start_end = 0;
    bool root_closed = false;
    size_t after_root = 0;

    // Character data collected until the next markup; expat splits it at line breaks,
    // references and chunk boundaries.
    std::string pending;
    bool pending_has_text = false;
    bool in_cdata = false;
    std::string cdata;

    // Nesting of the ignored elements after the root.
    int epilog_depth = 0;

    // Declarations of the element about to start, the scope in effect, and for each element that
    // opened a scope its depth and the scope it replaced.
    std::vector<XmlNsScope::Binding> ns_pending;
    XmlNsScopeRef ns_current;
    std::vector<std::pair<size_t, XmlNsScopeRef>> ns_saved;
    // Names repeat endlessly: a small table keyed by length and end characters answers nearly
    // every lookup without hashing the name or touching the shared pool.
    std::array<XmlName, 256> recent_names;

    XmlName name_of(std::string_view s) {
        if (s.empty()) return {};
        size_t slot =
            (s.size() * 31 + static_cast<unsigned char>(s.front()) * 7 + static_cast<unsigned char>(s.back())) & 255;
        XmlName& cached = recent_names[slot];
        if (cached.str() != s) cached = XmlName(s);
        return cached;
    }

    // Index of each attribute key of an element with prefixed attributes; kept for its capacity.
    std::unordered_map<std::string_view, size_t> attr_index;

    // General entities declared in the document and the entities each one's text refers to.
    std::unordered_map<std::string, std::vector<std::string>> entity_refs;

    std::optional<XmlReadError> error;

    // Elements this builder may nest; less than the limit when it reads a part lying deeper.
    size_t max_depth = static_cast<size_t>(kMaxDepth);

    explicit Builder(std::string_view t) : text(t) {}

    // Records a failure at the current event and stops expat.
    void fail_here(std::string_view message) {
        if (error) return;
        if (base == 0) {
            error = malformed(XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1, message);
        } else {
            auto [row, col] = position_of(text, base + static_cast<size_t>(XML_GetCurrentByteIndex(parser)));
            error = malformed(row, col, message);
        }
        XML_StopParser(parser, XML_FALSE);
    }

    void fail_cannot_parse() {
        if (error) return;
        error = cannot_parse();
        XML_StopParser(parser, XML_FALSE);
    }

    std::vector<XmlChild>& kids_of_open() { return scratch[open.size() - 1]; }

    // Moves the gathered children into the innermost open element and closes it.
    void close_open() {
        auto& kids = kids_of_open();
        if (!kids.empty()) {
            auto& dest = open.back()->children;
            dest.reserve(kids.size());
            std::move(kids.begin(), kids.end(), std::back_inserter(dest));
            kids.clear();
        }
        open.pop_back();
    }

    void flush_text() {
        if (pending.empty()) return;
        if (pending_has_text) {
            kids_of_open().emplace_back(XmlText{std::move(pending)});
            pending_has_text = false;
        }
        pending.clear();
    }

    // The scope of the element just opened: a new one only where it declares something.
    void enter_scope() {
        if (ns_pending.empty()) return;
        ns_saved.emplace_back(open.size(), ns_current);
        XmlNsScopeRef scope = XmlNsScopeRef::make(ns_current, std::move(ns_pending));
        ns_pending.clear();
        ns_current = scope->size() ? std::move(scope) : nullptr;
    }

    void leave_scope() {
        if (ns_saved.empty() || ns_saved.back().first != open.size()) return;
        ns_current = std::move(ns_saved.back().second);
        ns_saved.pop_back();
    }

    void read_attributes(XmlElement& el, const XML_Char** atts);
};

Builder& B(void* ud) { return *static_cast<Builder*>(ud); }

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
    Builder& b = B(ud);
    if (b.open.size() >= b.max_depth) {
        b.fail_here("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    XmlElement* el;
    if (b.open.empty()) {
        b.root.emplace();
        el = &*b.root;
        b.root_start_end = static_cast<size_t>(XML_GetCurrentByteIndex(b.parser)) +
                           static_cast<size_t>(XML_GetCurrentByteCount(b.parser));
    } else {
        b.flush_text();
        auto& kids = b.kids_of_open();
        kids.emplace_back(XmlElement());
        el = kids.back().element();
    }
    b.open.push_back(el);
    if (b.scratch.size() < b.open.size()) b.scratch.emplace_back();

    QName q = split_name(name);
    el->name = b.name_of(q.local);
    if (q.has_uri) el->set_ns(q.uri);
    if (q.has_prefix) el->set_prefix(q.prefix);
    b.enter_scope();
    if (b.ns_current) el->set_ns_bindings(b.ns_current);
    if (atts[0]) b.read_attributes(*el, atts);
}

void Builder::read_attributes(XmlElement& el, const XML_Char** atts) {
    size_t n = 0;
    bool any_ns = false;
    for (; atts[n]; n += 2)
        if (!any_ns && std::strchr(atts[n], kNsSep)) any_ns = true;
    el.attributes.reserve(n / 2);
    if (!any_ns) {
        for (size_t i = 0; i < n; i += 2) el.attributes.emplace_back(name_of(atts[i]), atts[i + 1]);
        return;
    }
    // Local names can only repeat when some attribute had a prefix; the later one wins, with
    // its own prefix or none.
    std::vector<QName> names;
    names.reserve(n / 2);
    attr_index.clear();
    for (size_t i = 0; i < n; i += 2) {
        QName a = split_name(atts[i]);
        auto [it, fresh] = attr_index.try_emplace(a.local, names.size());
        if (fresh) {
            names.push_back(a);
            el.attributes.emplace_back(name_of(a.local), std::string(atts[i + 1]));
        } else {
            names[it->second] = a;
            el.attributes[it->second].second.assign(atts[i + 1]);
        }
    }
    std::vector<XmlAttrNs> ns;
    for (const QName& a : names)
        if (a.has_prefix) ns.push_back(XmlAttrNs{std::string(a.local), std::string(a.prefix), std::string(a.uri)});
    if (!ns.empty()) el.set_attr_ns(std::move(ns));
}

void XMLCALL on_end(void* ud, const XML_Char*) {
    Builder& b = B(ud);
    b.flush_text();
    b.leave_scope();
    b.close_open();
    if (!b.open.empty()) return;
    // The root is closed: hand what follows to a child parser, which accepts further elements.
    int count = XML_GetCurrentByteCount(b.parser);
    b.after_root = count > 0 ? static_cast<size_t>(XML_GetCurrentByteIndex(b.parser)) + static_cast<size_t>(count)
                             : b.root_start_end;
    b.root_closed = true;
    XML_StopParser(b.parser, XML_TRUE);
}

void XMLCALL on_chars(void* ud, const XML_Char* s, int len) {
    Builder& b = B(ud);
    if (b.in_cdata) {
        b.cdata.append(s, static_cast<size_t>(len));
        return;
    }
    if (!b.pending_has_text) b.pending_has_text = !all_space(std::string_view(s, static_cast<size_t>(len)));
    b.pending.append(s, static_cast<size_t>(len));
}

void XMLCALL on_cdata_start(void* ud) {
    Builder& b = B(ud);
    b.flush_text();
    b.in_cdata = true;
    b.cdata.clear();
}

void XMLCALL on_cdata_end(void* ud) {
    Builder& b = B(ud);
    b.in_cdata = false;
    b.kids_of_open().emplace_back(XmlCData{std::move(b.cdata)});
    b.cdata.clear();
}

void XMLCALL on_comment(void* ud, const XML_Char* data) {
    Builder& b = B(ud);
    if (b.open.empty()) return;
    b.flush_text();
    b.kids_of_open().emplace_back(XmlComment{std::string(data)});
}

void XMLCALL on_pi(void* ud, const XML_Char* target, const XML_Char* data) {
    Builder& b = B(ud);
    if (b.open.empty()) return;
    b.flush_text();
    XmlPi pi{std::string(target), std::nullopt};
    if (data && *data) pi.data.emplace(data);
    b.kids_of_open().emplace_back(std::move(pi));
}

void XMLCALL on_ns_start(void* ud, const XML_Char* prefix, const XML_Char* uri) {
    std::string_view p = prefix ? prefix : "";
    if (p == "xml") return;
    B(ud).ns_pending.emplace_back(p, uri ? uri : "");
}

void XMLCALL on_entity_decl(void* ud, const XML_Char* name, int is_parameter, const XML_Char* value, int length,
                            const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    if (is_parameter || !value) return;
    std::vector<std::string> refs;
    std::string_view v(value, static_cast<size_t>(length));
    for (size_t at = v.find('&'); at != std::string_view::npos; at = v.find('&', at + 1)) {
        size_t end = v.find(';', at);
        if (end == std::string_view::npos) break;
        if (v[at + 1] != '#') refs.emplace_back(v.substr(at + 1, end - at - 1));
    }
    // The first declaration of a name is the one that counts.
    B(ud).entity_refs.try_emplace(name, std::move(refs));
}

// Refuses entity chains deeper than expat can expand safely; walks without recursion.
void XMLCALL on_doctype_end(void* ud) {
    Builder& b = B(ud);
    const auto& refs_of = b.entity_refs;
    using It = std::unordered_map<std::string, std::vector<std::string>>::const_iterator;
    std::unordered_map<const std::string*, int> depth;  // 0 while on the path
    struct Step {
        It entity;
        size_t next;
    };
    for (It start = refs_of.begin(); start != refs_of.end(); ++start) {
        if (depth.count(&start->first)) continue;
        std::vector<Step> path{{start, 0}};
        depth[&start->first] = 0;
        while (!path.empty()) {
            Step& step = path.back();
            const auto& refs = step.entity->second;
            if (step.next < refs.size()) {
                It r = refs_of.find(refs[step.next++]);
                // Undeclared and cyclic references are expat's to report when they are used.
                if (r == refs_of.end() || depth.count(&r->first)) continue;
                depth[&r->first] = 0;
                path.push_back({r, 0});
                continue;
            }
            int d = 1;
            for (const auto& name : refs)
                if (It r = refs_of.find(name); r != refs_of.end()) d = std::max(d, depth[&r->first] + 1);
            depth[&step.entity->first] = d;
            path.pop_back();
            if (d > kMaxEntityDepth) {
                b.fail_here("entity references nested deeper than " + std::to_string(kMaxEntityDepth) + " levels");
                return;
            }
        }
    }
}

// With an external DTD named, expat skips undeclared references; we never read outside
// declarations, so such a document cannot be read faithfully.
int XMLCALL on_not_standalone(void*) { return 0; }

void XMLCALL on_skipped_entity(void* ud, const XML_Char* name, int is_parameter) {
    B(ud).fail_here(std::string("undefined entity ") + (is_parameter ? "%" : "&") + name + ";");
}

// Without this handler expat would silently drop a reference to an external entity.
int XMLCALL on_external_entity(XML_Parser p, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    Builder& b = B(XML_GetUserData(p));
    b.fail_here("reference to an external entity, which is never loaded");
    return XML_STATUS_ERROR;
}

// The source text of the current event; inside an internal entity that is the reference.
std::string_view raw_event(const Builder& b) {
    int count = XML_GetCurrentByteCount(b.parser);
    size_t at = b.base + static_cast<size_t>(XML_GetCurrentByteIndex(b.parser));
    if (count <= 0 || at + static_cast<size_t>(count) > b.text.size()) return {};
    return b.text.substr(at, static_cast<size_t>(count));
}

// After the root: elements are checked for well-formedness and dropped; text must be white space.
void XMLCALL ep_start(void* ud, const XML_Char*, const XML_Char**) {
    Builder& b = B(ud);
    if (b.epilog_depth == 0 && raw_event(b).substr(0, 1) != "<") {
        b.fail_here("Unexpected reference outside the root element");
        return;
    }
    if (b.epilog_depth >= kMaxDepth) {
        b.fail_here("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    ++b.epilog_depth;
}

void XMLCALL ep_end(void* ud, const XML_Char*) {
    Builder& b = B(ud);
    if (b.epilog_depth == 0) {
        b.fail_cannot_parse();
        return;
    }
    --b.epilog_depth;
}

void XMLCALL ep_chars(void* ud, const XML_Char*, int) {
    Builder& b = B(ud);
    if (b.epilog_depth > 0) return;
    // Judge the source text, so that a reference to a space counts as a reference.
    std::string_view raw = raw_event(b);
    if (!raw.empty() && all_space(raw)) return;
    if (raw.empty() || raw.front() == '&')
        b.fail_here("Unexpected reference outside the root element");
    else
        b.fail_here("Unexpected characters outside the root element");
}

void XMLCALL ep_cdata_start(void* ud) {
    Builder& b = B(ud);
    if (b.epilog_depth == 0) b.fail_here("Unexpected CDATA section outside the root element");
}

enum class Fed { Done, Suspended, Failed };

// Feeds text[from..] through expat's own buffer. A chunk never ends right after a carriage
// return: expat would then count the line break twice.
// With `last` false more text follows in another call, and the end of this text is not the end.
Fed feed(XML_Parser p, std::string_view text, size_t from, bool last = true) {
    size_t pos = from;
    const size_t n = text.size();
    for (;;) {
        size_t len = std::min(kChunk, n - pos);
        while (pos + len < n && len > 0 && text[pos + len - 1] == '\r') ++len;
        const bool end = pos + len == n;
        const bool final = last && end;
        XML_Status st;
        if (len > 0) {
            void* buf = XML_GetBuffer(p, static_cast<int>(len));
            if (!buf) return Fed::Failed;
            std::memcpy(buf, text.data() + pos, len);
            st = XML_ParseBuffer(p, static_cast<int>(len), final);
        } else {
            st = XML_Parse(p, "", 0, final);
        }
        switch (st) {
        case XML_STATUS_ERROR: return Fed::Failed;
        case XML_STATUS_SUSPENDED: return Fed::Suspended;
        default: break;
        }
        pos += len;
        if (end) return Fed::Done;
    }
}

// The display text for a failure of `p`, which read text[base..].
XmlReadError failure_text(Builder& b, XML_Parser p, size_t base, bool epilog) {
    if (b.error) return *b.error;
    XML_Error code = XML_GetErrorCode(p);
    if (code == XML_ERROR_TAG_MISMATCH) return cannot_parse();
    unsigned long row, col;
    if (base == 0) {
        row = XML_GetCurrentLineNumber(p);
        col = XML_GetCurrentColumnNumber(p) + 1;
    } else {
        std::tie(row, col) = position_of(b.text, base + static_cast<size_t>(XML_GetCurrentByteIndex(p)));
    }
    std::string_view message;
    if (code == XML_ERROR_NO_ELEMENTS && !epilog) {
        message = b.root ? "Unexpected end of stream: still inside the root element"
                         : "Unexpected end of stream: no root element found";
    } else if ((code == XML_ERROR_ASYNC_ENTITY || code == XML_ERROR_NO_ELEMENTS) && epilog) {
        // The child parser reports an unclosed element at the end this way.
        if (b.epilog_depth == 0) return cannot_parse();
        message = "Unexpected end of stream: still inside an element after the root element";
    } else if (code == XML_ERROR_NOT_STANDALONE) {
        message = "document refers to external declarations, which are never read";
    } else if (code == XML_ERROR_NO_MEMORY) {
        message = "out of memory";
    } else {
        const XML_LChar* s = XML_ErrorString(code);
        message = s ? s : "unknown error";
    }
    return malformed(row, col, message);
}

// Checks the text after the root element: whitespace, comments, processing instructions and
// further well-formed elements are allowed and dropped.
std::optional<XmlReadError> check_epilog(Builder& b, XML_Parser main) {
    std::string_view rest = b.text.substr(b.after_root);
    if (all_space(rest)) return std::nullopt;
    // The child parser would take these as the start of an entity; in the epilog they are faults.
    if (rest.size() >= 6 && rest.substr(0, 5) == "<?xml" && is_xml_space(rest[5])) {
        auto [row, col] = position_of(b.text, b.after_root);
        return malformed(row, col, "XML or text declaration not at start of entity");
    }
    if (rest.size() >= 3 && rest.substr(0, 3) == "\xEF\xBB\xBF") {
        auto [row, col] = position_of(b.text, b.after_root);
        return malformed(row, col, "Unexpected characters outside the root element");
    }

    ParserPtr child(XML_ExternalEntityParserCreate(main, "", "UTF-8"));
    if (!child) {
        auto [row, col] = position_of(b.text, b.after_root);
        return malformed(row, col, "out of memory");
    }
    XML_Parser c = child.get();
    XML_SetUserData(c, &b);
    XML_SetElementHandler(c, ep_start, ep_end);
    XML_SetCharacterDataHandler(c, ep_chars);
    XML_SetCdataSectionHandler(c, ep_cdata_start, nullptr);
    XML_SetCommentHandler(c, nullptr);
    XML_SetProcessingInstructionHandler(c, nullptr);
    XML_SetNamespaceDeclHandler(c, nullptr, nullptr);
    b.parser = c;
    b.base = b.after_root;
    if (feed(c, b.text, b.after_root) == Fed::Done) return std::nullopt;
    return failure_text(b, c, b.after_root, true);
}

void set_handlers(XML_Parser p, Builder& b) {
    b.parser = p;
    XML_SetUserData(p, &b);
    XML_SetReturnNSTriplet(p, 1);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_chars);
    XML_SetCdataSectionHandler(p, on_cdata_start, on_cdata_end);
    XML_SetCommentHandler(p, on_comment);
    XML_SetProcessingInstructionHandler(p, on_pi);
    XML_SetNamespaceDeclHandler(p, on_ns_start, nullptr);
    XML_SetNotStandaloneHandler(p, on_not_standalone);
    XML_SetSkippedEntityHandler(p, on_skipped_entity);
    XML_SetExternalEntityRefHandler(p, on_external_entity);
    XML_SetEntityDeclHandler(p, on_entity_decl);
    XML_SetEndDoctypeDeclHandler(p, on_doctype_end);
}

}  // namespace

namespace detail {

Expected<XmlElement, XmlReadError> parse_whole(std::string_view text) {
    // A UTF-16 mark would override the encoding we force.
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        return malformed(1, 1, "UTF-16 byte order mark: the text must be UTF-8");

    ParserPtr main(XML_ParserCreateNS("UTF-8", kNsSep));
    if (!main) return malformed(1, 1, "out of memory");
    XML_Parser p = main.get();
    Builder b(text);
    set_handlers(p, b);

    Fed fed = feed(p, text, 0);
    if (fed == Fed::Failed) return failure_text(b, p, 0, false);
    if (fed != Fed::Suspended || !b.root_closed)
        return malformed(1, 1, "Unexpected end of stream: no root element found");
    if (auto err = check_epilog(b, p)) return *err;
    return std::move(*b.root);
}

// The children read from a run of an element's content, or none when it does not read on its own.
std::optional<XmlChildren> parse_content(std::string_view content, size_t max_depth) {
    ParserPtr parser(XML_ParserCreateNS("UTF-8", kNsSep));
    if (!parser) return std::nullopt;
    XML_Parser p = parser.get();
    Builder b(content);
    b.max_depth = max_depth;
    set_handlers(p, b);
    if (XML_Parse(p, "<w>", 3, XML_FALSE) != XML_STATUS_OK) return std::nullopt;
    if (feed(p, content, 0, false) != Fed::Done || b.error) return std::nullopt;
    if (XML_Parse(p, "</w>", 4, XML_TRUE) != XML_STATUS_SUSPENDED || !b.root_closed || b.error) return std::nullopt;
    return std::move(b.root->children);
}

}  // namespace detail

Expected<XmlElement, XmlReadError> parse_xml_string(std::string_view text) {
    if (std::optional<XmlElement> tree = detail::parse_in_parts(text)) return std::move(*tree);
    return detail::parse_whole(text);
}

}  // namespace xml_utils
