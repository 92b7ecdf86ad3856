// The executors: results made once each, on the pool's free workers beside
// the caller, used in order within the window of places the caller gives,
// stopped by a use that fails, and never held up by workers busy elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/work_pool.h"

namespace {

std::unique_ptr<platform::WorkPool> IdlePool(int workers)
{
    auto pool = std::make_unique<platform::WorkPool>(workers);
    while (pool->Idle() < pool->Threads())
        std::this_thread::yield();
    return pool;
}

// One sequence of results, checked as it runs: result i is made once, in
// place i mod ahead, only once result i - ahead has been used; results are
// used in order on the calling thread, each after it was made.
struct Sequence {
    Sequence(uint32_t results, uint32_t window) : count(results), ahead(window) {}

    uint32_t count;
    uint32_t ahead;
    uint32_t stopAt = UINT32_MAX;  // use returns false for this result
    // Before its first result the caller waits until another thread has
    // made one (at most a minute, so that a fault fails instead of hanging).
    bool meet = false;

    std::thread::id caller = std::this_thread::get_id();
    std::vector<uint32_t> places = std::vector<uint32_t>(ahead, UINT32_MAX);
    std::vector<std::atomic<int>> made = std::vector<std::atomic<int>>(count);
    std::atomic<uint32_t> used{0};
    std::atomic<int> running{0};
    std::atomic<bool> fault{false};
    std::vector<uint32_t> usedOrder;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> makers;

    std::function<void(uint32_t)> Make()
    {
        return [this](uint32_t i) {
            ++running;
            if (made[i]++ != 0 || i >= used.load() + ahead)
                fault = true;
            {
                std::unique_lock<std::mutex> lock(mutex);
                makers.insert(std::this_thread::get_id());
                changed.notify_all();
                if (meet && std::this_thread::get_id() == caller)
                    changed.wait_for(lock, std::chrono::minutes(1), [&] { return makers.size() > 1; });
            }
            places[i % ahead] = i;
            --running;
        };
    }
    std::function<bool(uint32_t)> Use()
    {
        return [this](uint32_t i) {
            if (std::this_thread::get_id() != caller || places[i % ahead] != i || made[i] != 1)
                fault = true;
            usedOrder.push_back(i);
            used = i + 1;
            return i != stopAt;
        };
    }
    bool Run(platform::Executor& executor) { return executor.RunInOrder(count, ahead, Make(), Use()); }
};

TEST(Executor, ResultsMadeOnceAndUsedInOrderWithinTheWindow)
{
    struct Case {
        int workers;  // 0: the inline executor
        uint32_t count, ahead;
    } cases[] = {
        {0, 40, 1}, {0, 40, 6}, {1, 40, 1}, {1, 40, 2}, {2, 40, 4}, {8, 200, 16}, {8, 3, 16}, {2, 1, 4}, {2, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " results, " << c.ahead
                                        << " ahead");
        auto pool = c.workers > 0 ? IdlePool(c.workers) : nullptr;
        platform::Executor& executor = pool ? static_cast<platform::Executor&>(*pool) : platform::Inline();
        Sequence sequence(c.count, c.ahead);
        // The pool's workers take part whenever there are four places (two
        // a thread) and two results to make.
        const bool shared = pool && c.ahead >= 4 && c.count > 1;
        sequence.meet = shared;
        EXPECT_TRUE(sequence.Run(executor));
        EXPECT_FALSE(sequence.fault);
        EXPECT_EQ(sequence.running, 0);
        std::vector<uint32_t> inOrder(c.count);
        for (uint32_t i = 0; i < c.count; ++i)
            inOrder[i] = i;
        EXPECT_EQ(sequence.usedOrder, inOrder);
        EXPECT_EQ(sequence.makers.size() > sequence.makers.count(sequence.caller), shared);
        EXPECT_EQ(executor.MaxThreads(), 1 + c.workers);
    }
}

TEST(Executor, AFailedUseStopsTheSequence)
{
    for (int workers : {0, 1, 4}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        auto pool = workers > 0 ? IdlePool(workers) : nullptr;
        platform::Executor& executor = pool ? static_cast<platform::Executor&>(*pool) : platform::Inline();
        Sequence sequence(100, 6);
        sequence.stopAt = 10;
        EXPECT_FALSE(sequence.Run(executor));
        EXPECT_FALSE(sequence.fault);
        EXPECT_EQ(sequence.running, 0);  // every make started has returned
        EXPECT_EQ(sequence.usedOrder.size(), 11u);
        uint32_t madeCount = 0;
        for (const auto& m : sequence.made)
            madeCount += static_cast<uint32_t>(m.load());
        EXPECT_LE(madeCount, 11u + 6u);  // nothing beyond the window of the last use
    }
}

// Every worker blocked in a task of its own until released.
class BlockedWorkers {
public:
    explicit BlockedWorkers(platform::WorkPool& pool, int blocked) : tasks_(&pool, false)
    {
        for (int w = 0; w < blocked; ++w)
            tasks_.Add([this] {
                std::unique_lock<std::mutex> lock(mutex_);
                ++busy_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return release_; });
            });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return busy_ == blocked; });
    }
    ~BlockedWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
            changed_.notify_all();
        }
        tasks_.Wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int busy_ = 0;
    bool release_ = false;
    platform::TaskGroup tasks_;
};

// The workers' turns queue behind work they are busy with: the caller makes
// every result itself, whether it is a thread of its own or one of the
// pool's workers (a picture's writer while the others write theirs).
TEST(Executor, BusyWorkersDoNotHoldASequenceUp)
{
    {
        platform::WorkPool pool(2);
        BlockedWorkers blocked(pool, 2);
        Sequence sequence(50, 8);
        EXPECT_TRUE(sequence.Run(pool));
        EXPECT_FALSE(sequence.fault);
        EXPECT_EQ(sequence.usedOrder.size(), 50u);
        EXPECT_EQ(sequence.makers, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    {
        platform::WorkPool pool(2);
        BlockedWorkers blocked(pool, 1);
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false, fault = true;
        platform::TaskGroup writer(&pool, false);
        writer.Add([&] {
            Sequence sequence(50, 8);
            const bool failed = !sequence.Run(pool) || sequence.fault || sequence.usedOrder.size() != 50;
            std::lock_guard<std::mutex> lock(mutex);
            fault = failed;
            done = true;
            changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::minutes(1), [&] { return done; });
            EXPECT_TRUE(done);
            EXPECT_FALSE(fault);
        }
        writer.Wait();
    }
}

}  // namespace
