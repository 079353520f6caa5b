/*
 * Checks that concurrent::in_parts calls its callable once per index below n and returns the
 * results as a vector in index order. It also checks that in_parts waits for every part even when
 * one throws, and that it rethrows the exception of the lowest-numbered failing part, whatever its
 * type or when it was thrown.
 */
#include "base/concurrent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(InParts, GivesEveryPartsResultInPartOrder) {
    // Zero parts must give an empty vector and run nothing.
    for (size_t n : {0, 1, 2, 7}) {
        std::vector<size_t> want;
        for (size_t i = 0; i < n; ++i) want.push_back(i * i);
        EXPECT_EQ(concurrent::in_parts(n, [](size_t i) { return i * i; }), want) << n;
        // Atomic, since parts may run on different threads at the same time.
        std::vector<std::atomic<int>> ran(n);
        concurrent::in_parts(n, [&ran](size_t i) { ++ran[i]; });
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(ran[i], 1) << n << " " << i;
    }
}

// The parts refer to the caller's locals, so a throw must not leave one running; the exception
// the caller sees is the first in part order, wherever it was thrown.
TEST(InParts, JoinsEveryPartAndPassesTheFirstExceptionOn) {
    std::atomic<int> finished = 0;
    EXPECT_THROW(concurrent::in_parts(4,
                                      [&finished](size_t i) {
                                          if (i == 0) throw std::runtime_error("here");
                                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                          ++finished;
                                      }),
                 std::runtime_error);
    // Part 0 throws at once, yet the three sleeping parts must all have finished before the throw
    // reaches the caller.
    EXPECT_EQ(finished, 3);

    auto which = [](auto part) -> std::string {
        try {
            concurrent::in_parts(4, part);
        } catch (const std::bad_alloc&) {
            return "bad_alloc";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "none";
    };
    // A bad_alloc reaches the caller as itself, not wrapped in another exception type.
    EXPECT_EQ(which([](size_t i) {
                  if (i == 2) throw std::bad_alloc();
              }),
              "bad_alloc");
    EXPECT_EQ(which([](size_t i) {
                  if (i >= 1) throw std::runtime_error("part " + std::to_string(i));
              }),
              "part 1");
    // Part 3 is tested first in the body and may throw first in time, yet part 0's exception wins.
    EXPECT_EQ(which([](size_t i) {
                  if (i == 3) throw std::runtime_error("part 3");
                  if (i == 0) throw std::runtime_error("part 0");
              }),
              "part 0");
    EXPECT_EQ(which([](size_t i) { return i; }), "none");
}

}  // namespace
