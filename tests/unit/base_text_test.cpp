/*
 * Table-driven checks of the text helpers: UTF-8 decoding and validation, strict unsigned decimal
 * parsing, and quoting for debug output. Each row holds one input and its expected results, and
 * the loop puts that input through every helper that handles it, so one row checks decode_at,
 * sequence_length and is_valid together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/debug_quote.h"
#include "base/number_text.h"
#include "base/utf8.h"

namespace {

TEST(Utf8, DecodesWellFormedSequencesOnly) {
    struct Case {
        std::string bytes;
        std::optional<uint32_t> code_point;
        size_t length;  // of the sequence, or of the ill-formed prefix one U+FFFD stands for
    };
    // The first eight rows decode. In the others, length is the number of bytes one replacement
    // stands for: 1 where the lead byte is refused, more where a sequence is cut short.
    const Case cases[] = {
        {"A", 0x41, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\xA0", std::nullopt, 1},          // overlong space
        {"\xE0\x80\xA0", std::nullopt, 1},      // overlong, three bytes
        {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1},  // past U+10FFFF
        {"\xF5\x80", std::nullopt, 1},
        {"\x80", std::nullopt, 1},
        {"\xE2\x82", std::nullopt, 2},  // cut short
        {"\xF0\x9F\x98", std::nullopt, 3},
        {"\xE2\x28\xA1", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto decoded = utf8::decode_at(c.bytes, 0);
        // For a well-formed sequence sequence_length gives its length, and otherwise the
        // ill-formed prefix's length negated, e.g. -2 for the first row commented as cut short.
        const int n = utf8::sequence_length(c.bytes);
        if (c.code_point) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->value, *c.code_point);
            EXPECT_EQ(decoded->length, c.length);
            EXPECT_EQ(n, static_cast<int>(c.length));
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_EQ(n, -static_cast<int>(c.length));
        }
        // is_valid holds only for rows that decode and use every byte.
        EXPECT_EQ(utf8::is_valid(c.bytes), c.code_point.has_value() && c.length == c.bytes.size());
    }
    // decode_at reads from the given byte offset, here just past a leading ASCII letter.
    EXPECT_EQ(utf8::decode_at("a\xC3\xA9", 1)->value, 0xE9u);
}

// ASCII is checked several bytes at a time: a sequence or a bad byte at any place between such
// runs, and texts ending at every length, are judged as byte by byte.
TEST(Utf8, ValidityIsTheSameAtEveryOffset) {
    // Prefixes of 0 to 19 letters and suffixes of 0 to 11 put the sequence at every offset up to
    // 19, in texts of up to 34 bytes.
    for (size_t lead = 0; lead < 20; ++lead)
        for (const std::string seq : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82", "\x80"}) {
            // A text is expected to be valid exactly when the sequence alone is one whole
            // well-formed sequence.
            const bool good = utf8::sequence_length(seq) == static_cast<int>(seq.size());
            for (size_t tail = 0; tail < 12; ++tail) {
                const std::string text = std::string(lead, 'a') + seq + std::string(tail, 'b');
                EXPECT_EQ(utf8::is_valid(text), good) << lead << " " << tail;
                // Only the part the view covers counts, whatever lies past it.
                EXPECT_TRUE(utf8::is_valid(std::string_view(text).substr(0, lead)));
            }
        }
}

TEST(NumberText, StrictUnsignedDecimal) {
    using number_text::UnsignedError;
    struct Case {
        const char* text;
        std::optional<uint64_t> u64;
        std::optional<uint32_t> u32;
    };
    // parse accepts one leading '+' and leading zeros. The uint32_t results fail past 4294967295,
    // and both fail past 18446744073709551615.
    const Case cases[] = {
        {"0", 0, 0},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967296u, std::nullopt},
        {"18446744073709551615", UINT64_MAX, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"\xD9\xA1", std::nullopt, std::nullopt},  // a digit outside ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text::parse<uint64_t>(c.text), c.u64) << "'" << c.text << "'";
        EXPECT_EQ(number_text::parse<uint32_t>(c.text), c.u32) << "'" << c.text << "'";
    }
    // Callers that report why: a non-digit is named before an overflow, a lone "+" is a bad digit.
    EXPECT_EQ(number_text::parse_unsigned("").error(), UnsignedError::Empty);
    EXPECT_EQ(number_text::parse_unsigned("+").error(), UnsignedError::InvalidDigit);
    EXPECT_EQ(number_text::parse_unsigned("99999999999999999999x").error(), UnsignedError::InvalidDigit);
    EXPECT_EQ(number_text::parse_unsigned("99999999999999999999").error(), UnsignedError::TooLarge);
    // The second argument sets the upper limit: with 255, the text "256" is TooLarge.
    EXPECT_EQ(number_text::parse_unsigned("256", 255).error(), UnsignedError::TooLarge);
}

TEST(DebugQuote, TheTwoEscapeSets) {
    using debug_quote::Escapes;
    struct Case {
        std::string text;
        const char* ascii_controls;
        const char* invisible;
    };
    const Case cases[] = {
        {"plain é", "\"plain é\"", "\"plain é\""},
        {"\"\\\t\r\n", R"("\"\\\t\r\n")", R"("\"\\\t\r\n")"},
        {std::string("a\0b", 3), R"("a\u{0}b")", R"("a\0b")"},
        {"\x01\x7F", R"("\u{1}\u{7f}")", R"("\u{1}\u{7f}")"},
        {"\xC2\x85\xE2\x80\x8B\xEF\xBB\xBF", "\"\xC2\x85\xE2\x80\x8B\xEF\xBB\xBF\"", R"("\u{85}\u{200b}\u{feff}")"},
        {"\xFF"
         "ok\xE2\x82",
         "\"\xFF"
         "ok\xE2\x82\"",
         "\"\xEF\xBF\xBDok\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(debug_quote::quote(c.text, Escapes::AsciiControls), c.ascii_controls);
        EXPECT_EQ(debug_quote::quote(c.text, Escapes::Invisible), c.invisible);
    }
}

}  // namespace
