// The run's memory budget: a picture is admitted to conversion only when its
// memory bound fits in what the pictures being converted leave of the
// budget, so that many workers never take more memory together than the
// process has. A picture larger than the whole budget is admitted alone,
// once nothing else is; one larger than the limit (what the process could
// not hold even alone) is never admitted. Admission is first come, first
// served: a large picture waiting is not overtaken by smaller ones, so it
// runs in its turn. Stop sends every waiter away (the queue is dropped);
// Resume makes the budget usable again once none waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/platform.h"

namespace platform {

// The budget and the limit drawn from what the system tells: with 32-bit
// addresses, the address space left less a margin (for the program, its
// threads' stacks and the gaps between blocks), the limit being the address
// space left; with 64-bit addresses, half the physical memory, the limit
// being all of it. Unlimited where the system tells nothing.
struct MemoryLimits {
    uint64_t budget;
    uint64_t limit;
};
inline constexpr uint64_t kNoMemoryLimit = UINT64_MAX;
MemoryLimits LimitsFromFacts(const MemoryFacts& facts);

class MemoryBudget {
public:
    enum class Admission { Admitted, TooLarge, Stopped };

    MemoryBudget() = default;
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Set while nothing is admitted; the peak starts again.
    void SetLimits(MemoryLimits limits);
    MemoryLimits Limits() const;

    // Waits until `bytes` may be taken: Admitted (then Release them), or
    // TooLarge at once for more than the limit, or Stopped.
    Admission Admit(uint64_t bytes);
    void Release(uint64_t bytes);
    // Sends every waiter away with Stopped, and every later one until Resume.
    void Stop();
    void Resume();

    // Bytes admitted now, at most at one time, and the most one caller asked
    // for, since the limits were set.
    uint64_t InUse() const;
    uint64_t Peak() const;
    uint64_t Largest() const;
    // Callers waiting for their turn now.
    size_t Waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    MemoryLimits limits_{kNoMemoryLimit, kNoMemoryLimit};
    uint64_t inUse_ = 0;
    uint64_t peak_ = 0;
    uint64_t largest_ = 0;
    uint64_t nextTicket_ = 0;
    std::deque<uint64_t> waiting_;  // tickets in the order they came
    bool stopped_ = false;
};

// Bytes of a budget held for a scope: released when it ends. A null budget
// admits everything.
class MemoryGrant {
public:
    MemoryGrant(MemoryBudget* budget, uint64_t bytes);
    ~MemoryGrant();
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;

    MemoryBudget::Admission Admission() const { return admission_; }

private:
    MemoryBudget* budget_;
    uint64_t bytes_;
    MemoryBudget::Admission admission_;
};

}  // namespace platform
