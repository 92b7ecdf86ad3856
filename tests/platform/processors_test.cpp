// The processor count is the processors the process may use: a process held
// to a few of the machine's processors (taskset, a container, a job) counts
// those alone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

// The processors this process may use now, by number.
std::vector<int> AllowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

// ProcessorCount in a child held to `cpus`, so that the test's own process
// keeps all of its processors; -1 when the child could not be held there.
int CountHeldTo(const std::vector<int>& cpus)
{
    const pid_t child = ::fork();
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus)
            CPU_SET(cpu, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0)
            ::_exit(255);
        ::_exit(platform::ProcessorCount());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

TEST(Processors, CountIsTheAffinityNotTheMachine)
{
    const std::vector<int> allowed = AllowedProcessors();
    ASSERT_FALSE(allowed.empty());
    // One processor; the first and the last (not side by side when there
    // are three or more); the first three.
    std::vector<std::vector<int>> cases{{allowed.front()}};
    if (allowed.size() >= 2)
        cases.push_back({allowed.front(), allowed.back()});
    if (allowed.size() >= 3)
        cases.push_back({allowed[0], allowed[1], allowed[2]});
    for (const std::vector<int>& cpus : cases) {
        SCOPED_TRACE(testing::Message() << cpus.size() << " processor(s) from " << cpus.front());
        EXPECT_EQ(CountHeldTo(cpus), static_cast<int>(cpus.size()));
    }
}

#else

// The process's own mask, held to one processor and then given back.
TEST(Processors, CountIsTheAffinityNotTheMachine)
{
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    const DWORD_PTR lowest = process & (~process + 1);
    if (!SetProcessAffinityMask(GetCurrentProcess(), lowest))
        GTEST_SKIP() << "the system does not hold a process to some of its processors";
    const int held = platform::ProcessorCount();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(held, 1);
}

#endif

}  // namespace
