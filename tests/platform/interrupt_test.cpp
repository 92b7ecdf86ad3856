// Ctrl+C and its kin: the first signal asks for a stop, the next one finds
// the system's default action again (the program ends at once).
#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.h"

#ifndef _WIN32
#include <signal.h>

namespace {

TEST(StopOnInterrupt, FirstSignalAsksForAStopTheNextOneEndsTheProgram)
{
    for (int signal : {SIGINT, SIGTERM}) {
        std::atomic<bool> stop{false};
        platform::StopOnInterrupt(&stop);
        ASSERT_EQ(raise(signal), 0);
        EXPECT_TRUE(stop) << signal;
        struct sigaction now {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

}  // namespace
#endif
