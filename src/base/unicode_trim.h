// Trimming by the Unicode White_Space property, for UTF-8 text.
#pragma once

#include <string_view>

namespace unicode_trim {

// The text without Unicode white space at either end; inner white space stays.
std::string_view trim(std::string_view text);

}  // namespace unicode_trim
