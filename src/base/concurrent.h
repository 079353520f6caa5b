// Work that runs beside the caller on a large document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <system_error>
#include <thread>

namespace concurrent {

// Starts `f` on a thread of its own; when no thread can be had, it runs in the caller when its
// result is asked for. The future waits for the work when it is dropped, so what `f` refers to
// must outlive the future, not only the call.
template <class F>
auto start(F f) {
    try {
        return std::async(std::launch::async, f);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, f);
    }
}

// Threads worth starting for one piece of work on this machine.
inline size_t workers() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Into how many parts of at least `grain` items `n` items are best split on this machine.
inline size_t parts_for(size_t n, size_t grain) {
    return std::clamp<size_t>(n / std::max<size_t>(grain, 1), 1, workers());
}

}  // namespace concurrent
