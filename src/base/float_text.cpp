#include "base/float_text.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/ascii.h"

namespace float_text {

namespace {

using ascii::is_digit;

// The decimal order of magnitude of a syntactically valid number without its sign (0 for zero),
// saturated so that absurdly long texts cannot overflow. Only its sign is used: it tells an
// overflow from an underflow when the conversion reports the value out of range.
int64_t decimal_order(std::string_view digits_text) {
    constexpr int64_t kCap = int64_t{1} << 40;
    size_t i = 0;
    int64_t int_digits = 0;
    bool seen_nonzero = false;
    int64_t leading_frac_zeros = 0;
    for (; i < digits_text.size() && is_digit(digits_text[i]); ++i) {
        if (digits_text[i] != '0') seen_nonzero = true;
        if (seen_nonzero && int_digits < kCap) ++int_digits;
    }
    if (i < digits_text.size() && digits_text[i] == '.') {
        ++i;
        for (; i < digits_text.size() && is_digit(digits_text[i]); ++i) {
            if (seen_nonzero) continue;
            if (digits_text[i] != '0')
                seen_nonzero = true;
            else if (leading_frac_zeros < kCap)
                ++leading_frac_zeros;
        }
    }
    int64_t exponent = 0;
    if (i < digits_text.size() && (digits_text[i] == 'e' || digits_text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (digits_text[i] == '+' || digits_text[i] == '-') negative = digits_text[i++] == '-';
        for (; i < digits_text.size(); ++i)
            if (exponent < kCap) exponent = exponent * 10 + (digits_text[i] - '0');
        if (negative) exponent = -exponent;
    }
    if (!seen_nonzero) return 0;
    return int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_frac_zeros - 1;
}

// Digits with an optional point (a digit on at least one side), then an optional exponent.
bool is_decimal_syntax(std::string_view s) {
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (ascii::equals_lower(body, "inf") || ascii::equals_lower(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii::equals_lower(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    if (!is_decimal_syntax(body)) return std::nullopt;

    // from_chars is locale-free and takes no "+", so it reads the unsigned body.
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = decimal_order(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace float_text
