// Threads and the interrupt signals on POSIX systems.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace platform {

struct Thread::Handle {
    std::thread thread;
};

Thread::Thread() = default;

Thread::~Thread() { Join(); }

bool Thread::Start(void (*body)(void*), void* context)
{
    Join();
    handle_ = std::make_unique<Handle>();
    try {
        handle_->thread = std::thread(body, context);
    } catch (const std::system_error&) {
        handle_.reset();
        return false;
    }
    return true;
}

void Thread::Join()
{
    if (handle_ && handle_->thread.joinable())
        handle_->thread.join();
    handle_.reset();
}

int ProcessorCount()
{
    // The processors this process may use, which a container, taskset or a
    // job scheduler may hold below the machine's count.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

MemoryFacts ProcessMemory()
{
    MemoryFacts facts;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        facts.physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    if (sizeof(void*) < 8) {
        // A 32-bit Linux process has 3 GiB of its own; what is taken of it
        // is not told.
        facts.narrowAddresses = true;
        facts.addressSpace = facts.addressSpaceFree = uint64_t{3} << 30;
    }
    return facts;
}

namespace {

std::atomic<std::atomic<bool>*> g_stop{nullptr};

void OnSignal(int) { g_stop.load()->store(true); }

}  // namespace

void StopOnInterrupt(std::atomic<bool>* stop)
{
    g_stop = stop;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Handled once: the next signal finds the default action again and ends
    // the program. Interrupted system calls go on.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
