#include "base/unicode_trim.h"

#include <cstdint>
#include <utility>

namespace unicode_trim {
namespace {

bool is_white_space(uint32_t cp) {
    if (cp <= 0x7F) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Code point starting at text[i] and its length; length 0 for a malformed sequence.
std::pair<uint32_t, size_t> decode_at(std::string_view text, size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return {0, 0};
    uint32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

}  // namespace

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = decode_at(text, begin);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back over continuation bytes to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [cp, len] = decode_at(text, start);
        if (len != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace unicode_trim
