// Large synthetic documents for the tests and the benchmarks.
#pragma once

#include <string>
#include <string_view>

namespace qvtest {

// What a generated document holds beyond its size.
struct LargeDocShape {
    int screens = 3000;
    int layers_per_screen = 20;
    // Written into the root's start tag as it is, e.g. " xmlns:p=\"urn:p\"".
    std::string_view root_attributes = {};
    // Slices without an output rectangle give the reader a preview warning each.
    enum class OutputRects { Written, LeftOut } slice_output_rects = OutputRects::Written;
};

// A Quorvane document of every element kind, written in the writer's own layout (so that
// reading and writing it again gives the same text). 3000 screens of 20 layers is about
// 60 MB. The same arguments always give the same text; uniqueId and idHash values are unique.
std::string large_document(const LargeDocShape& shape);
inline std::string large_document(int screens = 3000, int layers_per_screen = 20) {
    return large_document(LargeDocShape{.screens = screens, .layers_per_screen = layers_per_screen});
}

}  // namespace qvtest
