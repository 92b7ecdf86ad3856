// The run's boxes: a box asked for on the run's thread goes to the window at
// once; one asked for on another thread waits in a queue for the run's
// thread, so that the window (and the console a front end writes) is only
// ever used from there.
#include "run/run.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace {

constexpr unsigned kBoxFlags = kMbOk;

// The run whose thread this is, while attached.
thread_local Run* t_runOfThread = nullptr;
// The run the owner-less boxes go to, and where they went before it.
std::atomic<Run*> g_attached{nullptr};
platform::MessageSink g_outerSink = nullptr;

}  // namespace

Run::Run(RunWindow& window, const RunOptions& options) : Options(options), window_(window) {}

Run::~Run() = default;

double Run::SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Run::AskBox(const char* text, const char* title)
{
    if (t_runOfThread == this) {
        window_.MessageBox(text, title, kBoxFlags);
        return;
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(boxMutex_);
        boxes_.push_back({text, title});
        queued_ = true;
        hook = boxQueuedHook_;
    }
    if (hook)
        hook();
}

void Run::ShowQueuedBoxes()
{
    if (!queued_)
        return;
    std::vector<QueuedBox> boxes;
    {
        std::lock_guard<std::mutex> lock(boxMutex_);
        boxes.swap(boxes_);
        queued_ = false;
    }
    for (const QueuedBox& box : boxes)
        window_.MessageBox(box.text.c_str(), box.title.c_str(), kBoxFlags);
}

void Run::SetBoxQueuedHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(boxMutex_);
    boxQueuedHook_ = std::move(hook);
}

void Run::RouteOwnerlessBox(const char* text, const char* title)
{
    if (Run* run = g_attached.load())
        run->AskBox(text, title);
    else if (g_outerSink)
        g_outerSink(text, title);
    else
        std::printf("[%s] %s\n", title, text);
}

Run::Attach::Attach(Run& run)
    : run_(run), outer_(t_runOfThread != &run), previousRun_(t_runOfThread), previousSink_(nullptr)
{
    if (!outer_)
        return;
    t_runOfThread = &run;
    g_attached = &run;
    previousSink_ = platform::SetOwnerlessMessageSink(RouteOwnerlessBox);
    if (previousSink_ != RouteOwnerlessBox)
        g_outerSink = previousSink_;
}

Run::Attach::~Attach()
{
    if (!outer_)
        return;
    run_.ShowQueuedBoxes();
    platform::SetOwnerlessMessageSink(previousSink_);
    g_attached = previousRun_;
    t_runOfThread = previousRun_;
}
