/*
 * Reads a whole text as an unsigned decimal; every character is checked as a digit before any
 * arithmetic is done.
 */
#include "base/number_text.h"

#include "base/ascii.h"

namespace number_text {

Expected<uint64_t, UnsignedError> parse_unsigned(std::string_view text, uint64_t max) {
    if (text.empty()) return UnsignedError::Empty;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return UnsignedError::InvalidDigit;
    for (char c : digits)
        if (!ascii::is_digit(c)) return UnsignedError::InvalidDigit;
    uint64_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<uint64_t>(c - '0');
        // The bound is tested before multiplying: with max 255, value 25 and digit 6 give (255 -
        // 6) / 10 = 24 < 25, so TooLarge, while digit 5 gives 25 and 255 reads.
        if (value > (max - d) / 10) return UnsignedError::TooLarge;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace number_text
