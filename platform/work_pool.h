// The run's worker threads, made once and shared by everything that works
// in parallel: the pictures prepared ahead and, as an Executor, the strips
// of one picture.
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

// What runs a sequence of independent tasks for a caller that takes their
// results in order: the run's work pool, whose free workers make results
// beside the caller, or the inline executor, the caller alone (one worker).
// The caller always makes results too, so a sequence never waits for a
// thread that is busy elsewhere: it ends even when every other thread is.
class Executor {
public:
    // Calls make(i) once for every i below `count`, on the calling thread
    // and on free threads at once, and use(i) on the calling thread in index
    // order, each once make(i) has returned. At most `ahead` results are
    // made and not yet used at any time (the caller's buffers for them).
    // When use returns false no make starts any more; the call returns once
    // those being run have returned, with false.
    virtual bool RunInOrder(uint32_t count, uint32_t ahead, const std::function<void(uint32_t)>& make,
                            const std::function<bool(uint32_t)>& use) = 0;
    // The most threads that may make results of one sequence at once, the
    // caller included: 1 for the inline executor.
    virtual int32_t MaxThreads() const = 0;
    // Those that would take part at this moment, the caller included (a
    // hint: it changes as soon as it is read).
    virtual int32_t FreeThreads() const = 0;

protected:
    ~Executor() = default;
};

// Makes and uses each result at once, one after the other, on the calling
// thread.
class InlineExecutor final : public Executor {
public:
    bool RunInOrder(uint32_t count, uint32_t ahead, const std::function<void(uint32_t)>& make,
                    const std::function<bool(uint32_t)>& use) override;
    int32_t MaxThreads() const override { return 1; }
    int32_t FreeThreads() const override { return 1; }
};

// An inline executor for callers that have no other (it holds no state).
InlineExecutor& Inline();

class WorkPool final : public Executor {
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

    // Workers take part in a sequence ahead of other work (a picture's
    // strips before the next picture), as many as leave two places to each
    // thread taking part, the caller included. The caller makes results too
    // while the next one to use is not there; the workers' turns that none
    // took when the sequence ends are withdrawn.
    bool RunInOrder(uint32_t count, uint32_t ahead, const std::function<void(uint32_t)>& make,
                    const std::function<bool(uint32_t)>& use) override;
    int32_t MaxThreads() const override { return 1 + Threads(); }
    int32_t FreeThreads() const override { return 1 + Idle(); }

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
