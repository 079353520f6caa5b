#include "worker.h"

#include <exception>
#include <new>
#include <string>

namespace desktop {

namespace {

Answer internal_error(const char* what) {
    return {Answer::Kind::Rejection, std::string("qvManager: internal error: ") + what};
}

// A job's answer; an exception escaping it is a bug, but the call still gets its one answer.
// Memory may run out in the job, or again in making its answer: neither may end the thread.
Answer run_job(const CommandWorker::Job& job) {
    try {
        try {
            return job();
        } catch (const std::bad_alloc&) {
            return {Answer::Kind::Rejection, "qvManager: out of memory"};
        } catch (const std::exception& e) {
            return internal_error(e.what());
        } catch (...) {
            return internal_error("unknown exception");
        }
    } catch (const std::bad_alloc&) {
        return {Answer::Kind::Rejection, "Out of memory"};  // short enough to need no memory
    }
}

}  // namespace

CommandWorker::CommandWorker(Post post)
    : post_(std::move(post)), inbox_(std::make_shared<Inbox>()), inbox_ref_(inbox_), thread_([this] { loop(); }) {}

CommandWorker::~CommandWorker() { stop(); }

void CommandWorker::submit(Job job, Respond respond) {
    if (!inbox_) return respond({Answer::Kind::Rejection, "qvManager: the program is closing"});
    std::uint64_t id = next_id_++;
    inbox_->waiting.emplace(id, std::move(respond));
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(id, std::move(job));
    }
    wake_.notify_one();
}

void CommandWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    // Deliveries still on their way find the inbox gone and drop their answers.
    inbox_.reset();
}

std::size_t CommandWorker::pending() const { return inbox_ ? inbox_->waiting.size() : 0; }

void CommandWorker::deliver(const std::weak_ptr<Inbox>& inbox, std::uint64_t id, Answer answer) {
    auto alive = inbox.lock();
    if (!alive) return;
    auto it = alive->waiting.find(id);
    if (it == alive->waiting.end()) return;
    Respond respond = std::move(it->second);
    alive->waiting.erase(it);
    respond(std::move(answer));
}

void CommandWorker::loop() {
    for (;;) {
        std::pair<std::uint64_t, Job> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        Answer answer = run_job(next.second);
        next.second = nullptr;
        // Only plain data crosses back: the responders never leave the main thread.
        try {
            post_([inbox = inbox_ref_, id = next.first, answer = std::move(answer)]() mutable {
                deliver(inbox, id, std::move(answer));
            });
        } catch (...) {
            // Undeliverable: the responder is answered when stop() drops it.
        }
    }
}

}  // namespace desktop
