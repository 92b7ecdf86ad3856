// Threads and the console's control events on Windows.
#include <windows.h>
#include <process.h>

#include "platform/platform.h"

namespace platform {

struct Thread::Handle {
    HANDLE thread = nullptr;
    void (*body)(void*) = nullptr;
    void* context = nullptr;
};

namespace {

unsigned __stdcall ThreadMain(void* argument)
{
    auto* handle = static_cast<Thread::Handle*>(argument);
    handle->body(handle->context);
    return 0;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() { Join(); }

bool Thread::Start(void (*body)(void*), void* context)
{
    Join();
    handle_ = std::make_unique<Handle>();
    handle_->body = body;
    handle_->context = context;
    // _beginthreadex rather than CreateThread: the C runtime sets up the thread.
    uintptr_t thread = _beginthreadex(nullptr, 0, ThreadMain, handle_.get(), 0, nullptr);
    if (thread == 0) {
        handle_.reset();
        return false;
    }
    handle_->thread = reinterpret_cast<HANDLE>(thread);
    return true;
}

void Thread::Join()
{
    if (handle_ && handle_->thread) {
        WaitForSingleObject(handle_->thread, INFINITE);
        CloseHandle(handle_->thread);
    }
    handle_.reset();
}

int ProcessorCount()
{
    // The processors of the process's affinity mask (within its processor
    // group), which a job or "start /affinity" may hold below the machine's.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

MemoryFacts ProcessMemory()
{
    MemoryFacts facts;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return facts;
    facts.physical = status.ullTotalPhys;
    // A 32-bit program sees its own address space here: 2 GiB, or 4 GiB when
    // it is large-address aware and runs on 64-bit Windows.
    facts.narrowAddresses = sizeof(void*) < 8;
    facts.addressSpace = status.ullTotalVirtual;
    facts.addressSpaceFree = status.ullAvailVirtual;
    return facts;
}

namespace {

std::atomic<std::atomic<bool>*> g_stop{nullptr};
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnControlEvent(DWORD)
{
    // The first event asks for a stop; the next ones take the default way
    // out (the process ends).
    if (g_interrupted.exchange(true))
        return FALSE;
    g_stop.load()->store(true);
    return TRUE;
}

}  // namespace

void StopOnInterrupt(std::atomic<bool>* stop)
{
    g_stop = stop;
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

}  // namespace platform
