// The Win32 backend's request to keep the system awake, observed through the
// system: SetThreadExecutionState answers with the state in force before it.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/platform.h"

namespace {

TEST(KeepAwake, HoldsOffSleepWhileItLivesAndGivesTheRequestBack)
{
    SetThreadExecutionState(ES_CONTINUOUS);  // no request to begin with
    {
        platform::KeepAwake awake;
        // Asking for the same state again answers with the one in force.
        EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
                  static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    }
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

}  // namespace
