#pragma once
// One worker thread per array member, each with a bounded queue of reads, so that a request
// spanning several members reads them all at once: each disk is kept busy with its own
// reads, in the order they were given, while the others serve theirs.
//
// run() hands every task to its member's worker and waits until all are done, or until the
// caller's patience says to stop waiting for a member: a disk that stops answering leaves
// its worker stuck in the system for as long as it likes, and neither the caller nor the
// program's end waits for it. A task is read in two steps for that: read() into the worker's
// own scratch buffer, owning all else it touches (a task given up on may still run, or be
// stuck, after run() returned), then deliver() to the caller's places, which runs only while
// run() waits and never for a task given up on. A worker starts with the first task for its
// member and stops when the queues are destroyed; one stuck in a read then is left behind
// (detached), never joined.
//
// Safe to call from several threads at once: a full queue only makes the caller wait for its
// worker (as patiently as for its tasks), and a worker never waits for a caller. A task that
// throws has its exception rethrown by run() once the whole batch is done.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
        // Reads into `scratch`, the worker's own buffer (kept from task to task).
        std::function<void(std::vector<uint8_t>& scratch)> read;
        // Takes what read() left in `scratch` to the caller.
        std::function<void(const std::vector<uint8_t>& scratch)> deliver;
    };
    // Asked about every tenth of a second while a member's tasks are waited for: true to
    // stop waiting for them.
    using GiveUp = std::function<bool(size_t member)>;

    // Runs every task on its member's worker and returns when each has ended or been given
    // up on: for each task, whether it was given up on (not delivered).
    std::vector<bool> run(std::vector<Task>& tasks, const GiveUp& giveUp = {});

private:
    struct Batch;
    struct Item;
    struct Queue;
    // Queues `item`, waiting while the queue is full; false when it was given up on first, or
    // no worker could be started.
    bool submit(Queue& queue, const std::shared_ptr<Item>& item, const GiveUp& giveUp);
    static void serve(const std::shared_ptr<Queue>& queue);

    std::vector<std::shared_ptr<Queue>> queues_;
};

}  // namespace quenlow::disk
