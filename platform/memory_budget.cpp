// The run's memory budget (platform/memory_budget.h).
#include "platform/memory_budget.h"

#include <algorithm>

namespace platform {

namespace {

// Kept out of a 32-bit budget: at least this, or an eighth of the space.
constexpr uint64_t kNarrowMargin = uint64_t{256} << 20;
constexpr uint64_t kNarrowMarginShare = 8;

}  // namespace

MemoryLimits LimitsFromFacts(const MemoryFacts& facts)
{
    if (facts.narrowAddresses) {
        // Zero means the system did not tell, so the whole address space stands in for the free
        // part.
        const uint64_t space = facts.addressSpaceFree > 0 ? facts.addressSpaceFree : facts.addressSpace;
        if (space == 0)
            return {kNoMemoryLimit, kNoMemoryLimit};
        // With 3 GiB free the eighth, 384 MiB, is the larger margin and the budget is 2688 MiB.
        // With 200 MiB free the 256 MiB margin would leave nothing, so the budget is half, 100
        // MiB.
        const uint64_t margin = std::max(kNarrowMargin, space / kNarrowMarginShare);
        return {space > margin ? space - margin : space / 2, space};
    }
    if (facts.physical == 0)
        return {kNoMemoryLimit, kNoMemoryLimit};
    return {facts.physical / 2, facts.physical};
}

void MemoryBudget::SetLimits(MemoryLimits limits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    limits_ = limits;
    peak_ = inUse_;
    largest_ = 0;
    // The first waiter may fit the new budget.
    changed_.notify_all();
}

MemoryLimits MemoryBudget::Limits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return limits_;
}

MemoryBudget::Admission MemoryBudget::Admit(uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Noted before the checks, so requests that are refused count too.
    largest_ = std::max(largest_, bytes);
    if (bytes > limits_.limit)
        return Admission::TooLarge;
    if (stopped_)
        return Admission::Stopped;
    const uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    // In its turn, when it fits beside what is admitted, or alone.
    changed_.wait(lock, [&] {
        // A picture admitted alone can put inUse_ above the budget, so that is tested before the
        // unsigned subtraction: with a budget of 100 and 150 in use, 100 - 150 would wrap to a
        // huge number and let the next one in.
        return stopped_ || (waiting_.front() == ticket &&
                            (inUse_ == 0 || (inUse_ <= limits_.budget && bytes <= limits_.budget - inUse_)));
    });
    // After Stop the waiters wake in no set order, so the ticket leaving need not be the front
    // one.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    changed_.notify_all();  // the next in line may fit too, or must leave
    if (stopped_)
        return Admission::Stopped;
    inUse_ += bytes;
    peak_ = std::max(peak_, inUse_);
    return Admission::Admitted;
}

void MemoryBudget::Release(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    inUse_ -= std::min(bytes, inUse_);
    changed_.notify_all();
}

void MemoryBudget::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void MemoryBudget::Resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A waiter that has not yet seen stopped_ set would go back to waiting for its turn, so let
    // Waiting() reach zero between Stop and this.
    stopped_ = false;
}

uint64_t MemoryBudget::InUse() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

uint64_t MemoryBudget::Peak() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

uint64_t MemoryBudget::Largest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return largest_;
}

size_t MemoryBudget::Waiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

MemoryGrant::MemoryGrant(MemoryBudget* budget, uint64_t bytes)
    : budget_(budget), bytes_(bytes),
      admission_(budget ? budget->Admit(bytes) : MemoryBudget::Admission::Admitted)
{
}

MemoryGrant::~MemoryGrant()
{
    // Refused bytes were never added to inUse_; releasing them would free the share of other
    // holders.
    if (budget_ && admission_ == MemoryBudget::Admission::Admitted)
        budget_->Release(bytes_);
}

}  // namespace platform
