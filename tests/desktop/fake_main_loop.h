#pragma once
// Stands in for the GTK main loop: tasks posted from any thread run on the test's thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "desktop/worker.h"

struct FakeMainLoop {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> tasks;

    desktop::CommandWorker::Post poster() {
        return [this](std::function<void()> task) {
            {
                std::lock_guard lock(mutex);
                tasks.push_back(std::move(task));
            }
            posted.notify_one();
        };
    }
    // Waits for the next task and runs it.
    void run_one() {
        std::unique_lock lock(mutex);
        posted.wait(lock, [this] { return !tasks.empty(); });
        auto task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
    }
    // Runs the main loop until the worker has delivered every answer.
    void settle(const desktop::CommandWorker& worker) {
        while (worker.pending() > 0) run_one();
    }
};
