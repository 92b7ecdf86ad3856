#include "platform/work_pool.h"

#include <algorithm>
#include <utility>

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
