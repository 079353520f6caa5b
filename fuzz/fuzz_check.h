// A broken property stops the fuzzer with a message; libFuzzer then saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Reports the location and the condition's source text, then the caller's message, and aborts; the
// first variadic argument must be a string literal, since it is joined to the indent at compile
// time.
#define FUZZ_CHECK(cond, ...)                                                                    \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, "  " __VA_ARGS__);                                              \
            std::fprintf(stderr, "\n");                                                          \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

// substr clips at the text's end: text "ab" with prefix "abc" compares "ab" with "abc" and fails.
inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
