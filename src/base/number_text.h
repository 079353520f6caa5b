// The one strict, locale-free reading of unsigned decimal integers.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace number_text {

// Why a text is not an unsigned number.
enum class UnsignedError : uint8_t { Empty, InvalidDigit, TooLarge };

// Whole text: an optional "+", then digits only, at most max. A lone "+" is an invalid digit, and a
// non-digit anywhere wins over a value that is too large.
Expected<uint64_t, UnsignedError> parse_unsigned(std::string_view text,
                                                 uint64_t max = std::numeric_limits<uint64_t>::max());

// The same for one unsigned type, for callers that only need to know whether it read.
template <std::unsigned_integral T>
std::optional<T> parse(std::string_view text) {
    auto n = parse_unsigned(text, std::numeric_limits<T>::max());
    if (!n) return std::nullopt;
    return static_cast<T>(*n);
}

}  // namespace number_text
