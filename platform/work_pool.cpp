#include "platform/work_pool.h"

#include <algorithm>
#include <utility>

namespace {

// One sequence run on the pool: which results are claimed, made and used.
// Result i is made only once result i - ahead has been used, so that it
// has its place in the caller's buffers (place i mod ahead).
class InOrder {
public:
    InOrder(uint32_t count, uint32_t ahead, const std::function<void(uint32_t)>& make)
        : count_(count), ahead_(ahead), make_(make), made_(ahead, 0)
    {
    }

    // A worker's turn: makes results until none may be claimed any more,
    // waiting while the caller's places are all taken.
    void Help()
    {
        for (;;) {
            uint32_t i;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return halt_ || next_ >= count_ || next_ < used_ + ahead_; });
                if (!Claim(&i))
                    return;
            }
            Make(i);
        }
    }

    // The caller: waits for result i, making others meanwhile when it may.
    void WaitFor(uint32_t i)
    {
        for (;;) {
            uint32_t other;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (made_[i % ahead_])
                    return;
                if (!Claim(&other)) {
                    changed_.wait(lock);
                    continue;
                }
            }
            Make(other);
        }
    }

    // Result i has been used: its place is free. `halt`: claim nothing more.
    void Used(uint32_t i, bool halt)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        made_[i % ahead_] = 0;
        used_ = i + 1;
        halt_ = halt_ || halt;
        changed_.notify_all();
    }

    void Halt()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        halt_ = true;
        changed_.notify_all();
    }

private:
    // With the lock held: the next result to make, when one may be started.
    bool Claim(uint32_t* i)
    {
        if (halt_ || next_ >= count_ || next_ >= used_ + ahead_)
            return false;
        *i = next_++;
        return true;
    }

    void Make(uint32_t i)
    {
        make_(i);
        std::lock_guard<std::mutex> lock(mutex_);
        made_[i % ahead_] = 1;
        changed_.notify_all();
    }

    const uint32_t count_;
    const uint32_t ahead_;
    const std::function<void(uint32_t)>& make_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    std::vector<uint8_t> made_;  // per place: its result is made and not yet used
    uint32_t next_ = 0;          // the next result nobody makes yet
    uint32_t used_ = 0;          // results used
    bool halt_ = false;
};

}  // namespace

namespace platform {

WorkPool::WorkPool(int threads)
{
    for (int t = 0; t < threads; ++t) {
        auto thread = std::make_unique<Thread>();
        if (!thread->Start(Work, this))
            break;
        threads_.push_back(std::move(thread));
    }
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        added_.notify_all();
    }
    threads_.clear();  // joins them
}

void WorkPool::Work(void* self)
{
    auto& pool = *static_cast<WorkPool*>(self);
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(pool.mutex_);
            ++pool.idle_;
            pool.added_.wait(lock, [&] { return pool.ending_ || !pool.urgent_.empty() || !pool.waiting_.empty(); });
            --pool.idle_;
            if (pool.ending_)
                return;
            std::deque<Task>& from = pool.urgent_.empty() ? pool.waiting_ : pool.urgent_;
            task = std::move(from.front());
            from.pop_front();
            // Counted before the lock goes, so that a group withdrawing its
            // tasks then waits for this one.
            task.group->Started();
        }
        task.body();
        task.group->Ended();
    }
}

void WorkPool::Add(TaskGroup* group, std::function<void()> body, bool urgent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    (urgent ? urgent_ : waiting_).push_back({group, std::move(body)});
    added_.notify_one();
}

void WorkPool::Withdraw(TaskGroup* group)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::deque<Task>* queue : {&urgent_, &waiting_})
        queue->erase(std::remove_if(queue->begin(), queue->end(), [&](const Task& t) { return t.group == group; }),
                     queue->end());
}

bool InlineExecutor::RunInOrder(uint32_t count, uint32_t, const std::function<void(uint32_t)>& make,
                                const std::function<bool(uint32_t)>& use)
{
    for (uint32_t i = 0; i < count; ++i) {
        make(i);
        if (!use(i))
            return false;
    }
    return true;
}

InlineExecutor& Inline()
{
    static InlineExecutor executor;
    return executor;
}

bool WorkPool::RunInOrder(uint32_t count, uint32_t ahead, const std::function<void(uint32_t)>& make,
                          const std::function<bool(uint32_t)>& use)
{
    // Two places for each thread taking part, the caller's included: one
    // for the result it makes, one for a result waiting to be used. With
    // fewer than four places, or no worker, the caller alone makes them all.
    const uint32_t turns = std::min({ahead / 2 > 0 ? ahead / 2 - 1 : 0, count > 0 ? count - 1 : 0,
                                     static_cast<uint32_t>(Threads())});
    if (turns == 0)
        return Inline().RunInOrder(count, ahead, make, use);
    InOrder sequence(count, ahead, make);
    TaskGroup helpers(this, true);
    for (uint32_t t = 0; t < turns; ++t)
        helpers.Add([&sequence] { sequence.Help(); });
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        sequence.WaitFor(i);
        ok = use(i);
        sequence.Used(i, !ok);
    }
    sequence.Halt();
    helpers.Wait();
    return ok;
}

TaskGroup::TaskGroup(WorkPool* pool, bool urgent)
    : pool_(pool && pool->Threads() > 0 ? pool : nullptr), urgent_(urgent)
{
}

TaskGroup::~TaskGroup() { Wait(); }

bool TaskGroup::Add(std::function<void()> body)
{
    if (!pool_)
        return false;
    pool_->Add(this, std::move(body), urgent_);
    return true;
}

void TaskGroup::Wait()
{
    if (!pool_)
        return;
    pool_->Withdraw(this);
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return running_ == 0; });
}

void TaskGroup::Started()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
}

void TaskGroup::Ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0)
        ended_.notify_all();
}

}  // namespace platform
