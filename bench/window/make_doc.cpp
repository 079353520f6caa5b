// Writes the benchmarks' large generated document to a file, for the window benchmark.
//
//   qv_make_doc OUT [SCREENS [LAYERS]]
//
// The defaults give the large document of the window figures: 62 MB, 1,600 screens of 29 layers
// (46,400 slices, masks and DMX slices); 160 screens give a tenth of it.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "support/large_doc.h"

namespace {

bool count(const char* text, int& out) {
    std::string_view s(text);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    int screens = 1600, layers = 29;
    if (argc < 2 || argc > 4 || (argc > 2 && !count(argv[2], screens)) || (argc > 3 && !count(argv[3], layers))) {
        std::fprintf(stderr, "usage: qv_make_doc OUT [SCREENS [LAYERS]]\n");
        return 2;
    }
    const std::string text = qvtest::large_document(screens, layers);
    const std::string tmp = std::string(argv[1]) + ".part";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "qv_make_doc: cannot write %s\n", tmp.c_str());
            std::remove(tmp.c_str());
            return 1;
        }
    }
    // Renamed into place, so an interrupted run leaves no half document under the asked name.
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "qv_make_doc: cannot write %s\n", argv[1]);
        std::remove(tmp.c_str());
        return 1;
    }
    std::printf("%s: %d screens of %d layers, %zu bytes\n", argv[1], screens, layers, text.size());
    return 0;
}
