// Benchmark helpers shared by the large-document benchmarks.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "support/large_doc.h"

namespace bench_support {

// The large generated document, made once per process.
inline const std::string& cached_large_document() {
    static const std::string doc = qvtest::large_document();
    return doc;
}

// heap:0 lets the allocator hand freed memory back after each round, so every round pays the
// kernel's page faults again, as a program that reads one document does (on a virtual machine that
// is most of a parse). heap:1 keeps freed memory in the process and shows the cost of the code itself.
class HeapMode {
public:
    explicit HeapMode(const benchmark::State& state) : keep_(state.range(0) != 0) {
        if (!keep_) return;
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
    }
    ~HeapMode() {
        if (!keep_) return;
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
    HeapMode(const HeapMode&) = delete;
    HeapMode& operator=(const HeapMode&) = delete;

private:
    bool keep_;
};

}  // namespace bench_support
