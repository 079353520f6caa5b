/*
 * Trims Unicode white space from both ends of UTF-8 text. It decodes forward from the front and
 * backward from the back, and stops at the first ill-formed or non-space code point. The result is
 * a view into the input.
 */
#include "base/unicode_trim.h"

#include <cstdint>

#include "base/utf8.h"

namespace unicode_trim {
namespace {

bool is_white_space(uint32_t cp) {
    if (cp <= 0x7F) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const auto cp = utf8::decode_at(text, begin);
        if (!cp || !is_white_space(cp->value)) break;
        begin += cp->length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back over continuation bytes to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto cp = utf8::decode_at(text, start);
        // Stops unless the bytes from start to end are exactly one code point; stray continuation
        // bytes after a full sequence decode shorter and end the trim.
        if (!cp || cp->length != end - start || !is_white_space(cp->value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace unicode_trim
