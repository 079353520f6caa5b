// Work that runs beside the caller on a large document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <future>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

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

// What counts as large: the sizes from which work is split across threads. Below them starting
// threads costs more than it saves.
//
// A tree of this many elements is written in runs and its snapshot compressed by workers; a copy
// into it has the snapshot written beside the change, and a store frees it in the background.
inline constexpr size_t kLargeTreeElements = 200000;
// A text of this many bytes is read in parts of about kTextPartBytes each.
inline constexpr size_t kLargeTextBytes = 4 << 20;
inline constexpr size_t kTextPartBytes = 1 << 20;
// A document's payload is read side by side in parts of this many layers.
inline constexpr size_t kLayersPerPart = 4000;
// A screen list is validated side by side in parts of this many screens.
inline constexpr size_t kScreensPerPart = 256;

// Threads worth starting for one piece of work on this machine.
inline size_t workers() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

// Into how many parts of at least `grain` items `n` items are best split on this machine.
inline size_t parts_for(size_t n, size_t grain) {
    return std::clamp<size_t>(n / std::max<size_t>(grain, 1), 1, workers());
}

// Runs parts 0 .. n-1 side by side, part 0 here and each other on a thread of its own, and gives
// their results in part order (nothing for parts without one). Every part started is finished
// before this returns or throws, so `part` may refer to anything that outlives the call. A part
// that throws makes this throw: part 0's exception first, then the others' in part order.
template <class F>
auto in_parts(size_t n, F part) {
    using R = decltype(part(size_t(0)));
    // Dropping a started part waits for it (see start), so the parts are joined however this is
    // left; `others` goes before `part` does.
    std::vector<std::future<R>> others;
    others.reserve(n > 1 ? n - 1 : 0);
    for (size_t i = 1; i < n; ++i) others.push_back(start([&part, i] { return part(i); }));
    if constexpr (std::is_void_v<R>) {
        if (n > 0) part(0);
        for (auto& f : others) f.get();
    } else {
        std::vector<R> out;
        out.reserve(n);
        if (n > 0) out.push_back(part(0));
        for (auto& f : others) out.push_back(f.get());
        return out;
    }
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
