// A small streaming writer of compact JSON text, appending to a caller's string.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Tokens are appended as they are called; commas between members and elements are placed
// by the writer. The caller keeps the nesting right: a key before every member value,
// one end_* per begin_*. Page payloads run to many megabytes, so nothing is built in between.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& begin_object() {
        separate();
        out_ += '{';
        need_comma_ = false;
        return *this;
    }
    JsonWriter& end_object() {
        out_ += '}';
        need_comma_ = true;
        return *this;
    }
    JsonWriter& begin_array() {
        separate();
        out_ += '[';
        need_comma_ = false;
        return *this;
    }
    JsonWriter& end_array() {
        out_ += ']';
        need_comma_ = true;
        return *this;
    }

    // A member name; the next call writes its value.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool b) {
        separate();
        out_ += b ? "true" : "false";
        need_comma_ = true;
        return *this;
    }
    // Shortest text that reads back to the same value; null when infinite or not a number.
    JsonWriter& value(double d);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) JsonWriter& value(T n) {
        if constexpr (std::is_signed_v<T>)
            return write_signed(static_cast<int64_t>(n));
        else
            return write_unsigned(static_cast<uint64_t>(n));
    }
    template <class T>
    JsonWriter& value(const std::optional<T>& v) {
        return v ? value(*v) : null();
    }
    JsonWriter& null() {
        separate();
        out_ += "null";
        need_comma_ = true;
        return *this;
    }

    // Text that is already one complete JSON value, such as another record's to_json.
    JsonWriter& raw(std::string_view json) {
        separate();
        out_ += json;
        need_comma_ = true;
        return *this;
    }

    // Writes the text of value(double) into the buffer, which must hold kMaxNumber characters;
    // gives the end. For callers that assemble small records in one piece and pass them to raw().
    static constexpr size_t kMaxNumber = 32;
    static char* write_double(char* first, double d);

    // Appends `text` as a JSON string literal: quotation mark, backslash and control
    // characters escaped, every other byte as it is.
    static void append_string(std::string& out, std::string_view text);

private:
    void separate() {
        if (need_comma_) out_ += ',';
    }
    static constexpr size_t kShortString = 120;
    bool write_short_string(std::string_view text, bool is_key);
    template <class T>
    JsonWriter& write_number(T n);
    JsonWriter& write_signed(int64_t n);
    JsonWriter& write_unsigned(uint64_t n);

    std::string& out_;
    bool need_comma_ = false;
};
