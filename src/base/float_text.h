// The one strict, locale-free reading of decimal floats that coordinates and flags use.
#pragma once

#include <optional>
#include <string_view>

namespace float_text {

// Whole-text decimal float: sign, digits with optional point and exponent, or inf/infinity/nan in
// any case. No white space. Overflow reads as infinity, underflow as zero, subnormals as they are.
std::optional<double> parse_f64(std::string_view text);

}  // namespace float_text
