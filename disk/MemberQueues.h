#pragma once
// One worker thread per array member, each with a bounded queue of reads, so that a request
// spanning several members reads them all at once: each disk is kept busy with its own
// reads, in the order they were given, while the others serve theirs.
//
// run() hands every task to its member's worker and waits until all are done; a batch that
// touches a single member runs on the caller's thread (no hand-off for small reads). A worker
// starts with the first task for its member and stops when the queues are destroyed, after
// the tasks given to it. Safe to call from several threads at once: a full queue only makes
// the caller wait for its worker, and a worker never waits for a caller. A task that throws
// has its exception rethrown by run() once the whole batch is done.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlow::disk {

class MemberQueues {
public:
    // `members` queues, each holding at most `depth` tasks not yet started.
    explicit MemberQueues(size_t members, size_t depth = 8);
    ~MemberQueues();
    MemberQueues(const MemberQueues&) = delete;
    MemberQueues& operator=(const MemberQueues&) = delete;

    struct Task {
        size_t member;
        std::function<void()> work;
    };
    // Runs every task on its member's worker and returns when all have ended.
    void run(std::vector<Task>& tasks);

private:
    struct Batch;
    struct Queued {
        std::function<void()>* work;
        Batch* batch;
    };
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;  // a task queued or taken, or stopping
        std::deque<Queued> tasks;
        bool stopping = false;
        std::thread worker;  // started with the first task
    };
    // Queues `task`, waiting while the queue is full; false when no worker could be started.
    bool submit(Queue& queue, Queued task);
    void serve(Queue& queue);

    size_t depth_;
    std::vector<std::unique_ptr<Queue>> queues_;
};

}  // namespace quenlow::disk
