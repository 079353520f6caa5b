#include "xml/xml_utils.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <tuple>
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
    auto it = std::find_if(attributes.begin(), attributes.end(),
                           [&](const auto& kv) { return kv.first == key; });
    if (it == attributes.end()) return false;
    attributes.erase(it);
    if (attr_ns) {
        std::erase_if(*attr_ns, [&](const XmlAttrNs& a) { return a.name == key; });
        if (attr_ns->empty()) attr_ns.reset();
    }
    return true;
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

bool is_xml_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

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
        size_t slot = (s.size() * 31 + static_cast<unsigned char>(s.front()) * 7 + static_cast<unsigned char>(s.back())) & 255;
        XmlName& cached = recent_names[slot];
        if (cached.str() != s) cached = XmlName(s);
        return cached;
    }

    // Index of each attribute key of an element with prefixed attributes; kept for its capacity.
    std::unordered_map<std::string_view, size_t> attr_index;

    // General entities declared in the document and the entities each one's text refers to.
    std::unordered_map<std::string, std::vector<std::string>> entity_refs;

    std::optional<XmlReadError> error;

    explicit Builder(std::string_view t) : text(t) {}

    // Records a failure at the current event and stops expat.
    void fail_here(std::string_view message) {
        if (error) return;
        if (base == 0) {
            error = malformed(XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1,
                              message);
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
    if (b.open.size() >= static_cast<size_t>(kMaxDepth)) {
        b.fail_here("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    XmlElement* el;
    if (b.open.empty()) {
        b.root.emplace();
        el = &*b.root;
        b.root_start_end =
            static_cast<size_t>(XML_GetCurrentByteIndex(b.parser)) + static_cast<size_t>(XML_GetCurrentByteCount(b.parser));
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
    if (q.has_uri) el->ns.emplace(q.uri);
    if (q.has_prefix) el->prefix.emplace(q.prefix);
    b.enter_scope();
    if (b.ns_current) el->ns_bindings = b.ns_current;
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
    if (!ns.empty()) el.attr_ns = std::move(ns);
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
Fed feed(XML_Parser p, std::string_view text, size_t from) {
    size_t pos = from;
    const size_t n = text.size();
    for (;;) {
        size_t len = std::min(kChunk, n - pos);
        while (pos + len < n && len > 0 && text[pos + len - 1] == '\r') ++len;
        bool final = pos + len == n;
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
        if (final) return Fed::Done;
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
        size_t name = e->name.size() + (e->prefix ? e->prefix->size() + 1 : 0);
        total += 2 * level + name + 4;  // line break, indent, "<", name, "/>" or ">"
        if (!e->children.empty()) total += 2 * level + name + 4;
        for (const auto& [k, v] : e->attributes) total += k.size() + v.size() + 4;
        if (e->attr_ns)
            for (const auto& a : *e->attr_ns) total += a.prefix.size() + 1;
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
        if (cur && std::find(declared.begin() + static_cast<std::ptrdiff_t>(mark), declared.end(), prefix) !=
                       declared.end())
            return emitter_error("namespace prefix " + std::string(prefix) + " bound to two URIs on one element");
        declare(prefix, uri);
        if (realized)
            if (const std::string* in_scope = realized->find(prefix); in_scope && *in_scope != uri) realized = nullptr;
        return std::nullopt;
    }

    void qname(const XmlElement& e) {
        if (e.prefix) {
            out.append(*e.prefix);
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
        const XmlNsScope* s = e.ns_bindings.get();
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
        if (e.prefix) {
            if (*e.prefix != "xml") {
                if (e.ns && !e.ns->empty()) {
                    if (auto err = need(*e.prefix, *e.ns, mark, realized)) return err;
                } else if (!lookup(*e.prefix)) {
                    return emitter_error("namespace prefix " + *e.prefix + " is not bound");
                }
            }
            if (s) {
                std::string_view want = s->default_ns() ? std::string_view(*s->default_ns()) : std::string_view();
                if (default_ns() != want) declare("", want);
            }
        } else {
            std::string_view want = e.ns ? std::string_view(*e.ns) : std::string_view();
            if (default_ns() != want) declare("", want);
        }
        if (realized && default_ns() != (realized->default_ns() ? std::string_view(*realized->default_ns())
                                                                 : std::string_view()))
            realized = nullptr;

        if (e.attr_ns) return prefixed_attributes(e, mark, realized);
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
    std::optional<XmlWriteError> prefixed_attributes(const XmlElement& e, size_t mark, const XmlNsScope*& realized) {
        std::unordered_map<std::string_view, const XmlAttrNs*> by_name;
        by_name.reserve(e.attr_ns->size());
        for (const auto& a : *e.attr_ns) by_name.emplace(a.name, &a);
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

}  // namespace

Expected<XmlElement, XmlReadError> parse_xml_string(std::string_view text) {
    // A UTF-16 mark would override the encoding we force.
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
        return malformed(1, 1, "UTF-16 byte order mark: the text must be UTF-8");

    ParserPtr main(XML_ParserCreateNS("UTF-8", kNsSep));
    if (!main) return malformed(1, 1, "out of memory");
    XML_Parser p = main.get();
    Builder b(text);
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

    Fed fed = feed(p, text, 0);
    if (fed == Fed::Failed) return failure_text(b, p, 0, false);
    if (fed != Fed::Suspended || !b.root_closed) return malformed(1, 1, "Unexpected end of stream: no root element found");
    if (auto err = check_epilog(b, p)) return *err;
    return std::move(*b.root);
}

Expected<std::string, XmlWriteError> write_xml_string(const XmlElement& root) {
    Writer w;
    std::string& out = w.out;
    out.reserve(estimate_size(root));
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

    struct Frame {
        const XmlElement* el;
        size_t next;
        bool after_text;  // last thing written inside was a text or CDATA section
        size_t scope_mark;
        const XmlNsScope* realized;
    };
    std::vector<Frame> stack;

    // Opens an element already placed on its line; childless ones close at once.
    auto open = [&](const XmlElement& e) -> std::optional<XmlWriteError> {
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
    };

    out += '\n';
    if (auto err = open(root)) return *err;
    while (!stack.empty()) {
        Frame& f = stack.back();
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
            f.after_text = false;  // a child's end or self-closing tag is markup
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
    return std::move(w.out);
}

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

}  // namespace xml_utils
