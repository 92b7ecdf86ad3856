// The run's boxes: shown through the window on the run's thread, queued from
// any other thread until the run's thread shows them; the owner-less boxes of
// the memory diagnostics routed to the attached run and back.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "run/run.h"
#include "tests/support/recording_window.h"

namespace {

// Also keeps the thread each box was shown on.
class ThreadRecordingWindow : public RecordingWindow {
public:
    int MessageBox(const char* text, const char* title, unsigned flags) override
    {
        boxThreads.push_back(std::this_thread::get_id());
        return RecordingWindow::MessageBox(text, title, flags);
    }
    std::vector<std::thread::id> boxThreads;
};

std::vector<std::string> g_outerBoxes;
void OuterSink(const char* text, const char*) { g_outerBoxes.emplace_back(text); }

TEST(RunBoxes, OtherThreadsQueueTheirBoxesForTheRunsThread)
{
    ThreadRecordingWindow window;
    ::Run run(window);
    ::Run::Attach attached(run);

    platform::OwnerlessMessageBox("on the run's thread", "GlobalAlloc");
    EXPECT_EQ(window.boxes, (std::vector<RecordedBox>{{"on the run's thread", "GlobalAlloc", kMbOk}}));

    std::thread worker([] {
        platform::OwnerlessMessageBox("Erreur Allocation", "GlobalAlloc");
        platform::OwnerlessMessageBox("Erreur Handle", "GlobalHandle");
    });
    worker.join();
    EXPECT_EQ(window.boxes.size(), 1u) << "a worker's box was shown from the worker";
    EXPECT_TRUE(run.BoxesQueued());

    run.ShowQueuedBoxes();
    EXPECT_EQ(window.boxes, (std::vector<RecordedBox>{{"on the run's thread", "GlobalAlloc", kMbOk},
                                                      {"Erreur Allocation", "GlobalAlloc", kMbOk},
                                                      {"Erreur Handle", "GlobalHandle", kMbOk}}));
    EXPECT_EQ(window.boxThreads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_FALSE(run.BoxesQueued());
}

TEST(RunBoxes, AttachingRoutesTheOwnerlessBoxesForItsLifetimeOnly)
{
    g_outerBoxes.clear();
    platform::SetOwnerlessMessageSink(OuterSink);
    RecordingWindow window;
    {
        ::Run run(window);
        ::Run::Attach attached(run);
        {
            ::Run::Attach again(run);  // the walk inside the transfer run attaches again
        }
        platform::OwnerlessMessageBox("during", "GlobalAlloc");
        std::thread worker([] { platform::OwnerlessMessageBox("queued", "GlobalAlloc"); });
        worker.join();
        EXPECT_EQ(window.boxes.size(), 1u);
    }  // the run's end shows what is still queued
    platform::OwnerlessMessageBox("after", "GlobalAlloc");
    platform::SetOwnerlessMessageSink(nullptr);
    EXPECT_EQ(window.boxes, (std::vector<RecordedBox>{{"during", "GlobalAlloc", kMbOk}, {"queued", "GlobalAlloc", kMbOk}}));
    EXPECT_EQ(g_outerBoxes, std::vector<std::string>{"after"});
}

// A box queued while the run's thread waits for something else wakes it
// through the hook.
TEST(RunBoxes, QueuingCallsTheHookOnTheAskingThread)
{
    RecordingWindow window;
    ::Run run(window);
    ::Run::Attach attached(run);
    std::vector<std::thread::id> hookThreads;
    run.SetBoxQueuedHook([&] { hookThreads.push_back(std::this_thread::get_id()); });
    platform::OwnerlessMessageBox("shown at once", "GlobalAlloc");
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        platform::OwnerlessMessageBox("queued", "GlobalAlloc");
    });
    worker.join();
    run.SetBoxQueuedHook(nullptr);
    EXPECT_EQ(hookThreads, std::vector<std::thread::id>{workerId});
}

}  // namespace
