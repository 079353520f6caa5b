#include "frames.h"

#include <charconv>
#include <cstring>
#include <algorithm>
#include <new>
#include <unordered_map>

#include <zstd.h>

#include "base/concurrent.h"

namespace desktop {

namespace {

using Range = std::pair<std::size_t, std::size_t>;

// Our own writer's texts nest a few levels; anything deeper is not a payload.
constexpr int deepest = 256;

// A forward reader of JSON structure that checks only what it needs to find the parts; a text
// it cannot follow is simply not framed.
struct Scan {
    std::string_view t;
    std::size_t i = 0;

    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r')) ++i;
    }
    bool at(char c) {
        ws();
        return i < t.size() && t[i] == c;
    }
    bool take(char c) {
        if (!at(c)) return false;
        ++i;
        return true;
    }
    // A string's raw text between its quotes, escapes as written. A quote ends it unless an odd
    // run of backslashes stands before it.
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        std::size_t begin = i;
        for (;;) {
            const void* q = std::memchr(t.data() + i, '"', t.size() - i);
            if (!q) return std::nullopt;
            std::size_t at = static_cast<const char*>(q) - t.data();
            std::size_t slashes = 0;
            while (at - slashes > begin && t[at - slashes - 1] == '\\') ++slashes;
            i = at + 1;
            if (slashes % 2 == 0) return t.substr(begin, at - begin);
        }
    }
    // Any value; an object or an array is passed over by its brackets alone, which is all the
    // framing needs of what lies inside an element.
    bool value(int depth) {
        if (depth > deepest) return false;
        ws();
        if (i >= t.size()) return false;
        if (t[i] == '"') return string().has_value();
        if (t[i] == '{' || t[i] == '[') return nested();
        std::size_t begin = i;
        while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ' ') ++i;
        return i > begin;
    }
    bool nested() {
        static constexpr auto kinds = [] {
            std::array<char, 256> k{};
            for (char c : {'"', '{', '[', '}', ']'}) k[static_cast<unsigned char>(c)] = c;
            return k;
        }();
        int open = 0;
        while (i < t.size()) {
            char c = kinds[static_cast<unsigned char>(t[i])];
            if (c == 0) {
                ++i;
            } else if (c == '"') {
                if (!string()) return false;
            } else if (c == '{' || c == '[') {
                if (++open > deepest) return false;
                ++i;
            } else {
                ++i;
                if (--open == 0) return true;
            }
        }
        return false;
    }
    // An object, with each member's value read by `member(key)`.
    template <class Member>
    bool members(int depth, Member&& member) {
        if (depth > deepest || !take('{')) return false;
        if (take('}')) return true;
        do {
            auto key = string();
            if (!key || !take(':') || !member(*key)) return false;
        } while (take(','));
        return take('}');
    }
    // An array, with each item read by `item(begin)`.
    template <class Item>
    bool items(Item&& item) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            ws();
            if (!item(i)) return false;
        } while (take(','));
        return take(']');
    }
    // An array whose items' ranges are collected.
    bool ranges(int depth, std::vector<Range>& out) {
        return items([&](std::size_t begin) {
            if (!value(depth + 1)) return false;
            out.emplace_back(begin, i);
            return true;
        });
    }
};

struct Found {
    std::optional<std::string> side;
    std::optional<std::vector<Range>> tree, screens;
    bool complete() const { return side && tree && screens; }
};

// A payload object's members; `target` is read as the payload when it is allowed there.
bool read_payload(Scan& s, int depth, Found& found, Found* target) {
    return s.members(depth, [&](std::string_view key) {
        if (key == "side" && s.at('"')) {
            auto side = s.string();
            if (!side) return false;
            found.side = std::string(*side);
            return true;
        }
        if (key == "tree" && s.at('[')) return s.ranges(depth + 1, found.tree.emplace());
        if (key == "preview" && s.at('{')) {
            return s.members(depth + 1, [&](std::string_view inner) {
                if (inner == "screens" && s.at('[')) return s.ranges(depth + 2, found.screens.emplace());
                return s.value(depth + 2);
            });
        }
        if (key == "target" && target && s.at('{')) return read_payload(s, depth + 1, *target, nullptr);
        return s.value(depth + 1);
    });
}

int side_index(std::string_view side) { return side == "left" ? 0 : side == "right" ? 1 : -1; }

std::string pack(std::string_view text, const std::vector<Range>& elements) {
    struct Ctx {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        ~Ctx() { ZSTD_freeCCtx(c); }
    } ctx;
    if (!ctx.c) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_nbWorkers, 4);
    std::string out;
    std::string buffer(ZSTD_CStreamOutSize(), '\0');
    auto drive = [&](std::string_view piece, ZSTD_EndDirective mode) {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        for (;;) {
            ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
            std::size_t left = ZSTD_compressStream2(ctx.c, &o, &in, mode);
            if (ZSTD_isError(left)) throw std::bad_alloc();
            out.append(buffer.data(), o.pos);
            if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
        }
    };
    for (auto [begin, end] : elements) drive(text.substr(begin, end - begin), ZSTD_e_continue);
    drive({}, ZSTD_e_end);
    out.shrink_to_fit();
    return out;
}

// Calls `element(k, text)` with each element of a packed basis whose `wanted[k]` is set, from one
// pass of decompression through a small buffer: unpacked whole, the texts would take fresh
// memory as large as the reply, and touching that much fresh memory costs more than the rest.
template <class Element>
void each_packed(const std::string& packed, const std::vector<std::size_t>& ends, const std::vector<bool>& wanted,
                 Element&& element) {
    struct Ctx {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        ~Ctx() { ZSTD_freeDCtx(d); }
    } ctx;
    if (!ctx.d) throw std::bad_alloc();
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    std::string current;
    std::size_t k = 0, at = 0;  // the element at hand and where the unpacked bytes are
    ZSTD_inBuffer in{packed.data(), packed.size(), 0};
    while (k < ends.size()) {
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        std::size_t r = ZSTD_decompressStream(ctx.d, &out, &in);
        if (ZSTD_isError(r) || (out.pos == 0 && in.pos == in.size)) throw std::bad_alloc();
        std::string_view got(buffer.data(), out.pos);
        while (!got.empty() && k < ends.size()) {
            std::size_t n = std::min(got.size(), ends[k] - at);
            if (wanted[k]) current.append(got.substr(0, n));
            got.remove_prefix(n);
            at += n;
            if (at == ends[k]) {
                if (wanted[k]) element(k, std::string_view(current));
                current.clear();
                ++k;
            }
        }
    }
}

std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

HeldPayloads read_held(std::string_view text) {
    HeldPayloads held;
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return {};
    auto number = [](std::string_view digits, std::uint64_t& out) {
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    if (!number(text.substr(0, comma), held.left) || !number(text.substr(comma + 1), held.right)) return {};
    return held;
}

std::optional<PayloadParts> payload_parts(std::string_view reply) {
    if (reply.find('\n') != std::string_view::npos) return std::nullopt;
    Scan s{reply};
    Found root, target;
    if (!read_payload(s, 0, root, &target)) return std::nullopt;
    s.ws();
    if (s.i != reply.size()) return std::nullopt;
    Found& payload = root.complete() ? root : target;
    if (!payload.complete() || side_index(*payload.side) < 0) return std::nullopt;
    // The page fills the tree, then the screens: the text must have them in that order.
    if (!payload.tree->empty() && !payload.screens->empty() &&
        payload.tree->back().second > payload.screens->front().first)
        return std::nullopt;
    PayloadParts parts{*payload.side, std::move(*payload.tree)};
    parts.elements.insert(parts.elements.end(), payload.screens->begin(), payload.screens->end());
    return parts;
}

std::vector<std::optional<std::size_t>> ReplyFramer::held_elements(
    std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& elements, const Basis& basis) {
    std::vector<std::optional<std::size_t>> named(elements.size());
    // Candidates by hash, each held element at most once; then every candidate is compared with
    // the held text byte for byte, and one that differs goes whole.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash;
    for (std::size_t k = basis.hashes.size(); k-- > 0;) by_hash[basis.hashes[k]].push_back(k);
    std::vector<std::size_t> candidate_of(basis.ends.size(), elements.size());
    std::vector<bool> wanted(basis.ends.size());
    for (std::size_t e = 0; e < elements.size(); ++e) {
        auto [begin, end] = elements[e];
        auto it = by_hash.find(text_hash(text.substr(begin, end - begin)));
        if (it == by_hash.end() || it->second.empty()) continue;
        std::size_t k = it->second.back();
        it->second.pop_back();
        candidate_of[k] = e;
        wanted[k] = true;
    }
    each_packed(basis.packed, basis.ends, wanted, [&](std::size_t k, std::string_view held_text) {
        std::size_t e = candidate_of[k];
        auto [begin, end] = elements[e];
        if (text.substr(begin, end - begin) == held_text) named[e] = k;
    });
    return named;
}

ReplyFramer::Basis ReplyFramer::make_basis(std::uint64_t token, std::string_view text,
                                           const std::vector<std::pair<std::size_t, std::size_t>>& elements) {
    try {
        Basis next{token, pack(text, elements), {}, {}};
        next.hashes.reserve(elements.size());
        next.ends.reserve(elements.size());
        std::size_t end = 0;
        for (auto [b, e] : elements) {
            next.hashes.push_back(text_hash(text.substr(b, e - b)));
            next.ends.push_back(end += e - b);
        }
        return next;
    } catch (const std::bad_alloc&) {
        return Basis{};  // the next reply for the side goes whole
    }
}

std::string ReplyFramer::frame(std::string reply, HeldPayloads held, Accepts accepts) {
    auto parts = payload_parts(reply);
    if (!parts) return pack_reply(std::move(reply), accepts);
    const int side = side_index(parts->side);
    Basis& basis = sides_[side];
    const std::uint64_t held_token = side == 0 ? held.left : held.right;
    const auto& elements = parts->elements;
    const std::uint64_t token = next_token_++;
    std::string head = std::string(frames_mark) + std::to_string(token) + ' ' + parts->side + '\n';

    std::vector<std::optional<std::size_t>> named;
    try {
        if (held_token != 0 && held_token == basis.token) named = held_elements(reply, elements, basis);
    } catch (const std::bad_alloc&) {
        named.clear();  // everything goes whole
    }

    bool made = false;  // the next basis
    if (accepts.gzip && reply.size() >= pack_from_bytes) {
        // Packed from the reply's pieces while the next basis is made beside it: both only read
        // the reply, and the framed text is never written out.
        std::optional<std::string> packed;
        try {
            std::vector<std::string> names(elements.size());
            std::vector<std::string_view> pieces;
            pieces.reserve(1 + 4 * elements.size() + 1);
            pieces.push_back(head);
            const std::string_view text = reply;
            std::size_t at = 0;
            for (std::size_t e = 0; e < elements.size(); ++e) {
                auto [begin, end] = elements[e];
                pieces.push_back(text.substr(at, begin - at));
                pieces.push_back("\n");
                if (e < named.size() && named[e]) {
                    names[e] = "=" + std::to_string(*named[e]);
                    pieces.push_back(names[e]);
                } else {
                    pieces.push_back(text.substr(begin, end - begin));
                }
                pieces.push_back("\n");
                at = end;
            }
            pieces.push_back(text.substr(at));
            auto making = concurrent::start([&] { return make_basis(token, reply, elements); });
            packed = gzip_in_parts(pieces);
            basis = making.get();
            made = true;
        } catch (const std::bad_alloc&) {
            packed.reset();
        }
        if (packed) return std::move(*packed);
    }
    if (!made) basis = make_basis(token, reply, elements);

    try {
        if (std::any_of(named.begin(), named.end(), [](const auto& k) { return k.has_value(); })) {
            std::string out = std::move(head);
            std::size_t at = 0;
            for (std::size_t e = 0; e < elements.size(); ++e) {
                auto [begin, end] = elements[e];
                out.append(reply, at, begin - at);
                out += '\n';
                if (named[e]) {
                    out += '=';
                    out += std::to_string(*named[e]);
                } else {
                    out.append(reply, begin, end - begin);
                }
                out += '\n';
                at = end;
            }
            out.append(reply, at);
            return out;
        }
        // Whole: the line breaks go in where the reply stands, its text moved once from the back.
        const std::size_t old_size = reply.size();
        reply.resize(old_size + head.size() + 2 * elements.size());
        char* d = reply.data();
        std::size_t to = reply.size(), from = old_size;
        for (std::size_t e = elements.size(); e-- > 0;) {
            auto [begin, end] = elements[e];
            to -= from - end;
            std::memmove(d + to, d + end, from - end);
            d[--to] = '\n';
            to -= end - begin;
            std::memmove(d + to, d + begin, end - begin);
            d[--to] = '\n';
            from = begin;
        }
        std::memmove(d + head.size(), d, from);
        std::memcpy(d, head.data(), head.size());
        return reply;
    } catch (const std::bad_alloc&) {
        // The command has made its change: its answer must still get through, whole and unframed.
        // (Growing the reply fails before it changes it.)
        basis = Basis{};
        return reply;
    }
}

std::pair<std::uint64_t, std::size_t> ReplyFramer::kept(std::string_view side) const {
    int i = side_index(side);
    if (i < 0) return {0, 0};
    return {sides_[i].token, sides_[i].ends.size()};
}

}  // namespace desktop
