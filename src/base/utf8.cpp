/*
 * Validates and decodes UTF-8 through sequence_length, which checks the lead byte and then the
 * allowed range of each following byte. decode_at, is_valid and to_valid_lossy all step through
 * text by the lengths it returns. A negative result is the length of the maximal ill-formed
 * prefix, which the lossy copy replaces with one U+FFFD before moving past it. The input to
 * sequence_length must not be empty.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace utf8 {

int sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    int len;
    // The second byte's range excludes overlongs (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1, F5 to FF and lone continuation bytes match no branch and give -1.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2;
    else if (b0 == 0xE0) {
        len = 3;
        lo = 0xA0;
    } else if (b0 == 0xED) {
        len = 3;
        hi = 0x9F;
    } else if (b0 >= 0xE1 && b0 <= 0xEF)
        len = 3;
    else if (b0 == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (b0 == 0xF4) {
        len = 4;
        hi = 0x8F;
    } else if (b0 >= 0xF1 && b0 <= 0xF3)
        len = 4;
    else
        return -1;
    for (int k = 1; k < len; ++k) {
        // A missing or out-of-range byte at index k makes the first k bytes the ill-formed prefix:
        // E2 41 gives -1, so the 41 is read again as its own character.
        if (static_cast<size_t>(k) >= s.size()) return -k;
        const auto b = static_cast<unsigned char>(s[k]);
        const unsigned char want_lo = k == 1 ? lo : 0x80;
        const unsigned char want_hi = k == 1 ? hi : 0xBF;
        if (b < want_lo || b > want_hi) return -k;
    }
    return len;
}

std::optional<CodePoint> decode_at(std::string_view text, size_t i) {
    const std::string_view s = text.substr(i);
    const int n = sequence_length(s);
    if (n < 0) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // Keeps the payload bits of the lead byte: for n = 3, 0x7F >> 3 = 0x0F, the low four bits of
    // an E-byte.
    uint32_t cp = n == 1 ? b0 : b0 & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return CodePoint{cp, static_cast<size_t>(n)};
}

bool is_valid(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        // Documents are mostly ASCII; those bytes skip the sequence check, eight at a time.
        if (bytes.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int n = sequence_length(bytes.substr(i));
        if (n < 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string to_valid_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_length(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            // U+FFFD encoded in UTF-8.
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

}  // namespace utf8
