// The run's worker threads, made once and shared by everything that works
// in parallel: the pictures prepared ahead and the strips of one picture.
//
// Work is handed out in groups. A group's tasks are taken in the order they
// were given, urgent groups' before the others (a picture's strips before
// the next picture), and a group waits for its own tasks only: the ones no
// worker took yet are withdrawn, so a thread that waits for its group never
// waits for a busy pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace platform {

class TaskGroup;

class WorkPool {
public:
    // Starts `threads` workers; fewer when the system makes fewer.
    explicit WorkPool(int threads);
    // Waits for the tasks being run; those still queued are dropped (each
    // group waits for its own before it goes, so none should be left).
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The workers that started.
    int Threads() const { return static_cast<int>(threads_.size()); }
    // The workers waiting for a task at this moment (a hint: it changes as
    // soon as it is read).
    int Idle() const { return idle_.load(std::memory_order_relaxed); }

private:
    friend class TaskGroup;
    struct Task {
        TaskGroup* group;
        std::function<void()> body;
    };

    static void Work(void* self);
    void Add(TaskGroup* group, std::function<void()> body, bool urgent);
    void Withdraw(TaskGroup* group);

    std::vector<std::unique_ptr<Thread>> threads_;
    std::atomic<int> idle_{0};
    std::mutex mutex_;
    std::condition_variable added_;
    // Guarded by mutex_:
    std::deque<Task> urgent_;
    std::deque<Task> waiting_;
    bool ending_ = false;
};

// Tasks handed to a pool that one owner waits for. Without a pool (null, or
// one whose workers could not start) nothing is handed out: Add returns
// false and the owner does the work itself.
class TaskGroup {
public:
    TaskGroup(WorkPool* pool, bool urgent);
    // Waits, as Wait does.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Whether tasks may be handed out at all.
    bool HasWorkers() const { return pool_ != nullptr; }
    int Workers() const { return pool_ ? pool_->Threads() : 0; }
    // Queues `body` for a worker; false when there is none.
    bool Add(std::function<void()> body);
    // Withdraws the tasks no worker took and waits for those being run.
    void Wait();

private:
    friend class WorkPool;
    void Started();
    void Ended();

    WorkPool* pool_;
    bool urgent_;
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;  // guarded by mutex_
};

}  // namespace platform
