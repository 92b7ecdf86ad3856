// The main window as the transfer run and the picture walk see it: owner of
// message boxes, carrier of the progress caption and the wait cursor, holder
// of the two picture counters, the run's progress and its stop request. The
// Windows frame, the console front end and the tests' recorder each
// implement it.
//
// The run writes the counters and the progress on its own thread; a front
// end may read them from another one (the Windows program's progress panel),
// and ask the run to stop from another one (a button, Ctrl+C). Hence atomics.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbIconStop = 0x10;

inline constexpr const char kAppTitle[] = "Passerelle Tavro -> KX";
inline constexpr const char kFrameCaption[] = "Passerelle Pellumar vers Kalvor Windows / Kalvor Gestion";

class RunWindow {
public:
    virtual ~RunWindow() = default;

    // A message box owned by the main window; returns the button pressed.
    virtual int MessageBox(const char* text, const char* title, unsigned flags) = 0;
    // Sets the caption of the main window's parent frame.
    virtual void SetCaption(const char* text) = 0;
    // Shows the hourglass and returns a token for the cursor it replaced.
    virtual uintptr_t SetWaitCursor() = 0;
    virtual void RestoreCursor(uintptr_t previous) = 0;

    std::atomic<int32_t> ImagesConverted{0};
    std::atomic<int32_t> ImagesFailed{0};

    // How far the run is through the source file: patients transferred and
    // announced by its header, blocks read and held.
    std::atomic<int32_t> PatientsDone{0};
    std::atomic<int32_t> PatientsInFile{0};
    std::atomic<uint32_t> BlocksDone{0};
    std::atomic<uint32_t> BlockCount{0};

    // Pictures converted at once (on as many threads); set before the run.
    int Workers = 1;

    // Set to stop the run safely: the picture being converted is finished,
    // no other one is started, and the run closes its target, writes the
    // report's summary and ends as interrupted.
    std::atomic<bool> StopRequested{false};
};
