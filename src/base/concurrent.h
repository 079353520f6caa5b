// Work that runs beside the caller on a large document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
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

// Makes pieces 0 .. n-1 side by side, a few more than there are workers at a time, and hands each
// to `take` in order as soon as those before it are taken. Only the pieces in flight exist at
// once, so making many small pieces holds little more than one. `take` returns false to stop;
// pieces already started are then finished and dropped.
template <class Make, class Take>
void in_order(size_t n, Make make, Take take) {
    using Piece = decltype(make(size_t(0)));
    const size_t width = workers() + 2;
    std::deque<std::future<Piece>> running;
    size_t next = 0;
    auto launch = [&] {
        const size_t i = next++;
        running.push_back(start([&make, i] { return make(i); }));
    };
    while (next < n && running.size() < width) launch();
    while (!running.empty()) {
        Piece piece = running.front().get();
        running.pop_front();
        if (next < n) launch();
        if (!take(std::move(piece))) return;
    }
}

}  // namespace concurrent
