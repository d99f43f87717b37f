#include "disk/MemberQueues.h"

#include <exception>
#include <system_error>

namespace quenlow::disk {

struct MemberQueues::Batch {
    std::mutex mutex;
    std::condition_variable done;
    size_t pending = 0;
    std::exception_ptr error;

    void finish(std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure && !error) error = failure;
        if (--pending == 0) done.notify_all();
    }
};

MemberQueues::MemberQueues(size_t members, size_t depth) : depth_(depth == 0 ? 1 : depth) {
    queues_.reserve(members);
    for (size_t m = 0; m < members; ++m) queues_.push_back(std::make_unique<Queue>());
}

MemberQueues::~MemberQueues() {
    for (auto& q : queues_) {
        {
            std::lock_guard<std::mutex> lock(q->mutex);
            q->stopping = true;
        }
        q->changed.notify_all();
    }
    for (auto& q : queues_)
        if (q->worker.joinable()) q->worker.join();
}

void MemberQueues::run(std::vector<Task>& tasks) {
    if (tasks.empty()) return;
    bool oneMember = true;
    for (const Task& t : tasks) oneMember = oneMember && t.member == tasks.front().member;
    if (oneMember || queues_.empty()) {
        for (Task& t : tasks) t.work();
        return;
    }
    Batch batch;
    batch.pending = tasks.size();
    for (Task& t : tasks) {
        if (submit(*queues_[t.member % queues_.size()], {&t.work, &batch})) continue;
        // No thread could be started for that member: its task runs here.
        std::exception_ptr failure;
        try {
            t.work();
        } catch (...) {
            failure = std::current_exception();
        }
        batch.finish(failure);
    }
    std::unique_lock<std::mutex> lock(batch.mutex);
    batch.done.wait(lock, [&] { return batch.pending == 0; });
    if (batch.error) std::rethrow_exception(batch.error);
}

bool MemberQueues::submit(Queue& queue, Queued task) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (!queue.worker.joinable()) {
        try {
            queue.worker = std::thread([this, &queue] { serve(queue); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    queue.changed.wait(lock, [&] { return queue.tasks.size() < depth_; });
    queue.tasks.push_back(task);
    lock.unlock();
    queue.changed.notify_all();
    return true;
}

void MemberQueues::serve(Queue& queue) {
    for (;;) {
        Queued task{};
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.changed.wait(lock, [&] { return queue.stopping || !queue.tasks.empty(); });
            if (queue.tasks.empty()) return;  // stopping, nothing left
            task = queue.tasks.front();
            queue.tasks.pop_front();
        }
        queue.changed.notify_all();
        std::exception_ptr failure;
        try {
            (*task.work)();
        } catch (...) {
            failure = std::current_exception();
        }
        task.batch->finish(failure);
    }
}

}  // namespace quenlow::disk
