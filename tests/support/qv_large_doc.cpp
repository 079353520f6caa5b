// Writes a generated large document to a file, for the shell tests:
// qv_large_doc OUT [SCREENS LAYERS | out-of-memory]
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "support/large_doc.h"

namespace {

// Accepts only a whole non-negative decimal: from_chars takes no leading '+' or space, any
// trailing text fails the end check, and "-3" parses but fails n >= 0.
bool count(std::string_view s, int& n) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && n >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    qvtest::LargeDocShape shape;
    // With OUT alone, the defaults apply: 3000 screens of 20 layers.
    bool usable = argc == 2;
    if (argc == 3 && std::string_view(argv[2]) == "out-of-memory") {
        shape = qvtest::kOutOfMemoryShape;
        usable = true;
    } else if (argc == 4) {
        usable = count(argv[2], shape.screens) && count(argv[3], shape.layers_per_screen);
    }
    if (!usable) {
        std::fprintf(stderr, "usage: qv_large_doc OUT [SCREENS LAYERS | out-of-memory]\n");
        return 2;
    }
    const std::string text = qvtest::large_document(shape);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check makes a failed final flush count, as well as a failed open or
    // write.
    out.close();
    if (!out) {
        std::fprintf(stderr, "qv_large_doc: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
