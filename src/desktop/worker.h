// One thread that runs the page's native commands off the main thread, in the order they came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "shell.h"

namespace desktop {

class CommandWorker {
public:
    // Produces a command's answer; runs on the worker thread.
    using Job = std::function<Answer()>;
    // Runs a function on the main thread, later; must be callable from any thread.
    using Post = std::function<void(std::function<void()>)>;

    explicit CommandWorker(Post post);
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    // Main thread. Queues the job behind those already queued; respond gets its answer on the
    // main thread. After stop the job is refused at once.
    void submit(Job job, Respond respond);

    // Main thread. Drops the jobs not yet started, waits for the running one, joins the thread
    // and drops every answer not yet delivered together with its responder. Idempotent.
    void stop();

    // Main thread: jobs submitted whose answer has not been delivered yet.
    std::size_t pending() const;

private:
    // Responders waiting for their answers; touched only on the main thread.
    struct Inbox {
        std::map<std::uint64_t, Respond> waiting;
    };
    static void deliver(const std::weak_ptr<Inbox>& inbox, std::uint64_t id, Answer answer);
    void loop();

    Post post_;
    std::shared_ptr<Inbox> inbox_;
    const std::weak_ptr<Inbox> inbox_ref_;  // what the worker thread hands to its deliveries
    std::uint64_t next_id_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::uint64_t, Job>> queue_;  // guarded by mutex_
    bool stopping_ = false;                            // guarded by mutex_
    std::thread thread_;
};

}  // namespace desktop
