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
    // Bare slices hold only a name and an input rectangle (no output rectangle, no mask): little
    // tree for each record the page gets, so that the reply outweighs the text.
    enum class Slices { Full, Bare } slices = Slices::Full;
};

// A Quorvane document of every element kind, written in the writer's own layout (so that
// reading and writing it again gives the same text). 3000 screens of 20 layers is about
// 60 MB. The same arguments always give the same text; uniqueId and idHash values are unique.
std::string large_document(const LargeDocShape& shape);
// The document the out-of-memory tests load, about 100 MB: its tree does not fit in 400 MB of
// address space, and in 650 MB the tree fits but its reply for the page does not.
inline constexpr LargeDocShape kOutOfMemoryShape{
    .screens = 60000, .layers_per_screen = 3, .slices = LargeDocShape::Slices::Bare};

inline std::string large_document(int screens = 3000, int layers_per_screen = 20) {
    return large_document(LargeDocShape{.screens = screens, .layers_per_screen = layers_per_screen});
}

}  // namespace qvtest
