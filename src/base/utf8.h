// The one UTF-8 decoder: well-formed sequences only (no overlongs, surrogates or values past U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

// Bytes of the well-formed sequence that starts s (not empty), or minus the length of its maximal
// ill-formed prefix, the part that one U+FFFD replaces.
int sequence_length(std::string_view s);

// A decoded code point and the number of bytes it took.
struct CodePoint {
    uint32_t value = 0;
    size_t length = 0;
};

// The code point starting at text[i] (i < size); none when the bytes there are ill-formed.
std::optional<CodePoint> decode_at(std::string_view text, size_t i);

// True when the bytes are well-formed UTF-8.
bool is_valid(std::string_view bytes);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD.
std::string to_valid_lossy(std::string_view bytes);

}  // namespace utf8
