// The run's memory budget: the limits drawn from the system's figures,
// admission in turn, a picture over the budget alone, one over the limit
// refused, waiters sent away by a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_budget.h"

namespace {

using platform::MemoryBudget;
using Admission = platform::MemoryBudget::Admission;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(MemoryLimits, DrawnFromTheAddressSpaceOrThePhysicalMemory)
{
    struct Case {
        const char* what;
        platform::MemoryFacts facts;
        uint64_t budget, limit;
    };
    const Case cases[] = {
        // 32-bit, not large-address aware: 2 GiB, some of it taken.
        {"2 GiB space", {true, 2 * kGiB, 2 * kGiB - 100 * kMiB, 16 * kGiB}, 2 * kGiB - 356 * kMiB,
         2 * kGiB - 100 * kMiB},
        // 32-bit large-address aware on 64-bit Windows: 4 GiB, an eighth kept.
        {"4 GiB space", {true, 4 * kGiB, 4 * kGiB, 64 * kGiB}, 3584 * kMiB, 4 * kGiB},
        {"free not told", {true, 3 * kGiB, 0, 0}, 3 * kGiB - 384 * kMiB, 3 * kGiB},
        {"tiny space", {true, 200 * kMiB, 200 * kMiB, 0}, 100 * kMiB, 200 * kMiB},
        // 64-bit: half the machine's memory, whatever the address space.
        {"64-bit", {false, 128 * 1024 * kGiB, 128 * 1024 * kGiB, 16 * kGiB}, 8 * kGiB, 16 * kGiB},
        {"nothing told", {false, 0, 0, 0}, platform::kNoMemoryLimit, platform::kNoMemoryLimit},
    };
    for (const Case& c : cases) {
        const platform::MemoryLimits limits = platform::LimitsFromFacts(c.facts);
        EXPECT_EQ(limits.budget, c.budget) << c.what;
        EXPECT_EQ(limits.limit, c.limit) << c.what;
    }
}

TEST(MemoryLimits, TheSystemTellsThePhysicalMemory)
{
    const platform::MemoryFacts facts = platform::ProcessMemory();
    EXPECT_GT(facts.physical, 64 * kMiB);
#ifdef __linux__
    // The kernel's own figure.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    while (meminfo >> key && key != "MemTotal:")
        meminfo.ignore(1 << 10, '\n');
    ASSERT_TRUE(meminfo >> kib);
    EXPECT_EQ(facts.physical, kib * 1024);
#endif
    if (facts.narrowAddresses) {
        EXPECT_GE(facts.addressSpace, 2 * kGiB - kMiB);
        EXPECT_GT(facts.addressSpaceFree, 0u);
        EXPECT_LE(facts.addressSpaceFree, facts.addressSpace);
    }
}

// A caller of Admit on its own thread.
struct Asker {
    std::atomic<bool> answered{false};
    Admission answer = Admission::Stopped;
    std::thread thread;

    Asker(MemoryBudget& budget, uint64_t bytes)
        : thread([this, &budget, bytes] {
              answer = budget.Admit(bytes);
              answered = true;
          })
    {
    }
    ~Asker()
    {
        if (thread.joinable())
            thread.join();
    }
    Admission Wait()
    {
        thread.join();
        return answer;
    }
};

void UntilWaiting(const MemoryBudget& budget, size_t n)
{
    while (budget.Waiting() != n)
        std::this_thread::yield();
}

TEST(MemoryBudget, AdmitsWhatFitsAndMakesTheRestWaitTheirTurn)
{
    MemoryBudget budget;
    budget.SetLimits({100, 1000});
    ASSERT_EQ(budget.Admit(60), Admission::Admitted);
    ASSERT_EQ(budget.Admit(40), Admission::Admitted);  // exactly the budget
    Asker second(budget, 50);
    UntilWaiting(budget, 1);
    EXPECT_FALSE(second.answered);
    EXPECT_EQ(budget.InUse(), 100u);
    budget.Release(40);  // 10 short of room
    // A later, smaller picture that would fit waits behind the first one.
    Asker third(budget, 5);
    UntilWaiting(budget, 2);
    EXPECT_FALSE(second.answered);
    EXPECT_FALSE(third.answered);
    budget.Release(60);
    EXPECT_EQ(second.Wait(), Admission::Admitted);
    EXPECT_EQ(third.Wait(), Admission::Admitted);
    EXPECT_EQ(budget.InUse(), 55u);
    EXPECT_EQ(budget.Peak(), 100u);
}

TEST(MemoryBudget, APictureOverTheBudgetRunsAloneAndOneOverTheLimitIsRefused)
{
    MemoryBudget budget;
    budget.SetLimits({100, 300});
    EXPECT_EQ(budget.Admit(301), Admission::TooLarge);
    EXPECT_EQ(budget.InUse(), 0u);
    ASSERT_EQ(budget.Admit(30), Admission::Admitted);
    Asker large(budget, 250);
    UntilWaiting(budget, 1);
    Asker small(budget, 10);
    UntilWaiting(budget, 2);
    budget.Release(30);
    EXPECT_EQ(large.Wait(), Admission::Admitted);
    EXPECT_EQ(budget.InUse(), 250u);
    // Nothing joins it while it runs.
    UntilWaiting(budget, 1);
    EXPECT_FALSE(small.answered);
    budget.Release(250);
    EXPECT_EQ(small.Wait(), Admission::Admitted);
    EXPECT_EQ(budget.InUse(), 10u);
}

TEST(MemoryBudget, AStopSendsTheWaitersAwayUntilResumed)
{
    MemoryBudget budget;
    budget.SetLimits({100, 1000});
    ASSERT_EQ(budget.Admit(80), Admission::Admitted);
    Asker a(budget, 50);
    Asker b(budget, 500);
    UntilWaiting(budget, 2);
    budget.Stop();
    EXPECT_EQ(a.Wait(), Admission::Stopped);
    EXPECT_EQ(b.Wait(), Admission::Stopped);
    EXPECT_EQ(budget.Waiting(), 0u);
    EXPECT_EQ(budget.Admit(1), Admission::Stopped);
    EXPECT_EQ(budget.InUse(), 80u);  // what was admitted stays until released
    budget.Resume();
    budget.Release(80);
    {
        platform::MemoryGrant grant(&budget, 100);
        EXPECT_EQ(grant.Admission(), Admission::Admitted);
        EXPECT_EQ(budget.InUse(), 100u);
    }
    EXPECT_EQ(budget.InUse(), 0u);
    platform::MemoryGrant refused(&budget, 1001);
    EXPECT_EQ(refused.Admission(), Admission::TooLarge);
}

// Many threads taking and giving back: what is admitted never passes the
// budget as each holder sees it.
TEST(MemoryBudget, ManyHoldersNeverPassTheBudget)
{
    MemoryBudget budget;
    budget.SetLimits({100, 1000});
    std::atomic<bool> passed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const uint64_t bytes = 10 + static_cast<uint64_t>((t * 37 + i * 11) % 60);
                platform::MemoryGrant grant(&budget, bytes);
                if (grant.Admission() != Admission::Admitted || budget.InUse() > 100)
                    passed = true;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(passed);
    EXPECT_LE(budget.Peak(), 100u);
    EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
