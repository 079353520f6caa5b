#include "base/debug_quote.h"

#include <cinttypes>
#include <cstdio>

#include "base/utf8.h"

namespace debug_quote {

namespace {

// Controls, C1 controls, line and paragraph separators, and the common format characters
// (zero-width, bidirectional marks, BOM).
bool is_invisible(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return true;
    if (cp >= 0x200B && cp <= 0x200F) return true;
    if (cp >= 0x202A && cp <= 0x202E) return true;
    if (cp >= 0x2060 && cp <= 0x206F) return true;
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
    return false;
}

// AsciiControls spells out only C0 controls and DEL; Invisible adds the C1 controls and format
// characters of is_invisible.
bool spelled_out(uint32_t cp, Escapes escapes) {
    if (escapes == Escapes::AsciiControls) return cp < 0x20 || cp == 0x7F;
    return is_invisible(cp);
}

}  // namespace

std::string quote(std::string_view text, Escapes escapes) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const auto decoded = utf8::decode_at(text, i);
        if (!decoded) {
            // The bad run's length comes back from sequence_length negated; Invisible mode puts
            // one U+FFFD in place of the whole run.
            const auto bad = static_cast<size_t>(-utf8::sequence_length(text.substr(i)));
            if (escapes == Escapes::Invisible)
                out += "\xEF\xBF\xBD";
            else
                out.append(text, i, bad);
            i += bad;
            continue;
        }
        const size_t start = i;
        const uint32_t cp = decoded->value;
        i += decoded->length;
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case 0:
            if (escapes == Escapes::Invisible) {
                out += "\\0";
                continue;
            }
            break;
        default: break;
        }
        if (spelled_out(cp, escapes)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%" PRIx32 "}", cp);
            out += buf;
        } else {
            out.append(text, start, i - start);
        }
    }
    out += '"';
    return out;
}

}  // namespace debug_quote
