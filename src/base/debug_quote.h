// Quoted texts for diagnostics: double quotes, backslash escapes, and \u{hex} for what would not show.
#pragma once

#include <string>
#include <string_view>

namespace debug_quote {

// Which characters a quoted text spells out as \u{hex}; \" \\ \t \r \n are escaped in both.
enum class Escapes {
    // Bytes below 0x20 and 0x7F, NUL included; every other byte stays as it is, well-formed or not.
    AsciiControls,
    // Code points that do not show (controls, separators, format characters), NUL as \0; ill-formed
    // UTF-8 is read as U+FFFD first.
    Invisible,
};

// The text between double quotes with the given escapes.
std::string quote(std::string_view text, Escapes escapes);

}  // namespace debug_quote
