#include "base/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// 0: written as it is; otherwise the letter of a two-character escape, or 'u' for \u00XX.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

void JsonWriter::append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        char e = kEscape[static_cast<unsigned char>(text[i])];
        if (e == 0) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (e == 'u') {
            unsigned c = static_cast<unsigned char>(text[i]);
            char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(u, sizeof u);
        } else {
            char esc[2] = {'\\', e};
            out.append(esc, sizeof esc);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

namespace {

bool needs_escape(std::string_view text) {
    for (char c : text)
        if (kEscape[static_cast<unsigned char>(c)]) return true;
    return false;
}

}  // namespace

// Most keys and texts are short and need no escape: those go out in one append with their
// separator and quotes instead of four.
bool JsonWriter::write_short_string(std::string_view text, bool is_key) {
    if (text.size() > kShortString || needs_escape(text)) return false;
    char buf[kShortString + 4];
    char* p = buf;
    if (need_comma_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    if (is_key) *p++ = ':';
    out_.append(buf, static_cast<size_t>(p - buf));
    need_comma_ = !is_key;
    return true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    if (write_short_string(name, true)) return *this;
    separate();
    append_string(out_, name);
    out_ += ':';
    need_comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    if (write_short_string(text, false)) return *this;
    separate();
    append_string(out_, text);
    need_comma_ = true;
    return *this;
}

template <class T>
JsonWriter& JsonWriter::write_number(T n) {
    char buf[40];
    char* p = buf;
    if (need_comma_) *p++ = ',';
    auto r = std::to_chars(p, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    need_comma_ = true;
    return *this;
}

char* JsonWriter::write_double(char* first, double d) {
    char* last = first + kMaxNumber;
    if (!std::isfinite(d)) {
        std::memcpy(first, "null", 4);
        return first + 4;
    }
    // Whole coordinates are common and the shortest-float search is the writer's main cost;
    // below 2^53 the integer digits read back to the same double. -0 keeps its sign this way.
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 && !(d == 0 && std::signbit(d)))
        return std::to_chars(first, last, static_cast<int64_t>(d)).ptr;
    return std::to_chars(first, last, d).ptr;
}

JsonWriter& JsonWriter::value(double d) {
    char buf[kMaxNumber + 1];
    char* p = buf;
    if (need_comma_) *p++ = ',';
    p = write_double(p, d);
    out_.append(buf, p);
    need_comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::write_signed(int64_t n) { return write_number(n); }
JsonWriter& JsonWriter::write_unsigned(uint64_t n) { return write_number(n); }
