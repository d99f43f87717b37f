#include "disk/MemberQueues.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

namespace quenlow::disk {

namespace {

// How often a caller waiting for a member asks whether to go on waiting.
constexpr std::chrono::milliseconds kTick{100};
// How long closing the queues waits for a worker still on a task before leaving it behind.
constexpr std::chrono::milliseconds kCloseWait{500};

}  // namespace

struct MemberQueues::Batch {
    std::mutex mutex;
    std::condition_variable done;
    size_t pending = 0;
    std::exception_ptr error;
};

struct MemberQueues::Item {
    enum class State { Queued, Reading, Delivering, Done, GivenUp };
    Task task;
    std::shared_ptr<Batch> batch;
    State state = State::Queued;  // under the batch's mutex

    // Ends the item (under the batch's mutex), unless it was given up on.
    void finish(std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(batch->mutex);
        if (state == State::GivenUp) return;
        state = State::Done;
        if (failure && !batch->error) batch->error = failure;
        if (--batch->pending == 0) batch->done.notify_all();
    }
    // Reads and delivers the task; `scratch` is the reading thread's buffer.
    void perform(std::vector<uint8_t>& scratch) {
        {
            std::lock_guard<std::mutex> lock(batch->mutex);
            if (state == State::GivenUp) return;
            state = State::Reading;
        }
        std::exception_ptr failure;
        try {
            task.read(scratch);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(batch->mutex);
            if (state == State::GivenUp) return;
            state = State::Delivering;  // the caller waits for it now, however long
        }
        if (!failure) {
            try {
                task.deliver(scratch);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        finish(failure);
    }
};

struct MemberQueues::Queue {
    std::mutex mutex;
    std::condition_variable changed;  // a task queued or taken, or stopping
    std::deque<std::shared_ptr<Item>> tasks;
    size_t depth = 1;
    bool stopping = false;
    bool busy = false;  // the worker is on a task
    std::thread worker;  // started with the first task
};

MemberQueues::MemberQueues(size_t members, size_t depth) {
    queues_.reserve(members);
    for (size_t m = 0; m < members; ++m) {
        queues_.push_back(std::make_shared<Queue>());
        queues_.back()->depth = depth == 0 ? 1 : depth;
    }
}

MemberQueues::~MemberQueues() {
    for (auto& q : queues_) {
        bool stuck = false;
        {
            std::unique_lock<std::mutex> lock(q->mutex);
            q->stopping = true;
            q->tasks.clear();  // no caller waits for them any more
            // A worker whose task has just been delivered is a moment from idle: it is
            // waited for, or it would run on into the program's end holding the members.
            stuck = !q->changed.wait_for(lock, kCloseWait, [&] { return !q->busy; });
        }
        q->changed.notify_all();
        if (!q->worker.joinable()) continue;
        // A worker still on a task has one no caller waits for: it may be stuck in a disk
        // that stopped answering. It keeps its queue alive and ends on its own, if ever.
        if (stuck)
            q->worker.detach();
        else
            q->worker.join();
    }
}

std::vector<bool> MemberQueues::run(std::vector<Task>& tasks, const GiveUp& giveUp) {
    std::vector<bool> givenUp(tasks.size(), false);
    if (tasks.empty()) return givenUp;
    auto batch = std::make_shared<Batch>();
    std::vector<std::shared_ptr<Item>> items;
    items.reserve(tasks.size());
    for (Task& t : tasks) {
        auto item = std::make_shared<Item>();
        item->task = std::move(t);
        item->batch = batch;
        items.push_back(std::move(item));
    }
    batch->pending = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        const std::shared_ptr<Item>& item = items[i];
        const size_t m = item->task.member;
        if (!queues_.empty() && submit(*queues_[m % queues_.size()], item, giveUp)) continue;
        // No thread could be started for that member: its task runs here.
        std::vector<uint8_t> scratch;
        item->perform(scratch);
    }

    std::unique_lock<std::mutex> lock(batch->mutex);
    while (batch->pending > 0) {
        if (batch->done.wait_for(lock, kTick, [&] { return batch->pending == 0; }) || !giveUp) continue;
        // The members whose tasks are still read or waiting, asked without the lock (the
        // answer may take a member's reads away for good, and say so).
        auto unfinished = [](const Item& item) {
            return item.state == Item::State::Queued || item.state == Item::State::Reading;
        };
        std::vector<size_t> waiting;
        for (const auto& item : items)
            if (unfinished(*item) && std::find(waiting.begin(), waiting.end(), item->task.member) == waiting.end())
                waiting.push_back(item->task.member);
        lock.unlock();
        std::vector<size_t> stop;
        for (const size_t m : waiting)
            if (giveUp(m)) stop.push_back(m);
        lock.lock();
        for (size_t i = 0; i < items.size(); ++i) {
            Item& item = *items[i];
            if (std::find(stop.begin(), stop.end(), item.task.member) == stop.end() || !unfinished(item)) continue;
            item.state = Item::State::GivenUp;
            givenUp[i] = true;
            --batch->pending;
        }
    }
    for (size_t i = 0; i < items.size(); ++i) givenUp[i] = items[i]->state == Item::State::GivenUp;
    if (batch->error) std::rethrow_exception(batch->error);
    return givenUp;
}

bool MemberQueues::submit(Queue& queue, const std::shared_ptr<Item>& item, const GiveUp& giveUp) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (!queue.worker.joinable()) {
        try {
            // The worker holds its queue: a worker left behind outlives these queues.
            std::shared_ptr<Queue> held;
            for (const auto& q : queues_)
                if (q.get() == &queue) held = q;
            // Signals go to the other threads: a worker stuck in a disk could take a signal
            // meant for the program (Ctrl-C) and never act on it.
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &before);
            try {
                queue.worker = std::thread([held] { serve(held); });
            } catch (...) {
                pthread_sigmask(SIG_SETMASK, &before, nullptr);
                throw;
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        } catch (const std::system_error&) {
            return false;
        }
    }
    while (queue.tasks.size() >= queue.depth) {
        if (queue.changed.wait_for(lock, kTick, [&] { return queue.tasks.size() < queue.depth; })) break;
        if (!giveUp) continue;
        lock.unlock();
        const bool stop = giveUp(item->task.member);
        lock.lock();
        if (!stop) continue;
        std::lock_guard<std::mutex> batchLock(item->batch->mutex);
        item->state = Item::State::GivenUp;
        --item->batch->pending;
        return true;
    }
    queue.tasks.push_back(item);
    lock.unlock();
    queue.changed.notify_all();
    return true;
}

void MemberQueues::serve(const std::shared_ptr<Queue>& queue) {
    std::vector<uint8_t> scratch;
    for (;;) {
        std::shared_ptr<Item> item;
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->busy = false;
            queue->changed.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            if (queue->tasks.empty()) return;  // stopping, nothing left
            item = std::move(queue->tasks.front());
            queue->tasks.pop_front();
            queue->busy = true;
        }
        queue->changed.notify_all();
        item->perform(scratch);
        {
            // Done with it: whoever closes the queues waits for this worker now.
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->busy = false;
        }
        queue->changed.notify_all();
    }
}

}  // namespace quenlow::disk
