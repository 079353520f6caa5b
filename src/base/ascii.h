// ASCII character tests for the format's and the command line's keywords, independent of the locale.
#pragma once

#include <string_view>

namespace ascii {

// '0' to '9'.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A-Z as a-z; every other byte unchanged.
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the text equals the lower-case word with A-Z read as a-z.
inline bool equals_lower(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (to_lower(text[i]) != lower_word[i]) return false;
    return true;
}

}  // namespace ascii
