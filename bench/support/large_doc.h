// Large synthetic documents for the benchmarks.
#pragma once

#include <string>

namespace bench_support {

// A Quorvane document of every element kind, written in the writer's own layout (so that
// reading and writing it again gives the same text). 3000 screens of 20 layers is about
// 60 MB. The same arguments always give the same text; uniqueId and idHash values are unique.
std::string large_document(int screens = 3000, int layers_per_screen = 20);

}  // namespace bench_support
