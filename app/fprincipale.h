// CFPrincipale: the client window of the main frame. It owns the menu
// commands, owns the message boxes of a transfer, carries the progress in
// its frame's caption and in a progress panel, and builds the run, whose
// progress the panel reads.
//
// The run goes on a thread of its own, so that the window keeps answering
// the system for the whole run. Whatever the run asks of the window (a
// message box, a caption, the cursor) is sent to the window's thread and done
// there, in order, the run waiting for it: boxes stay modal to the frame.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/window.h"
#include "app/run_panel.h"
#include "patients/transfer_run.h"
#include "platform/platform.h"
#include "run/run.h"
#include "run/run_window.h"

class CFPrincipale : public TWindow, public RunWindow {
public:
    CFPrincipale();
    ~CFPrincipale() override;

    void SetupWindow() override;
    bool EvCommand(unsigned id) override;
    // During a run, asks whether to stop it; the window closes once it has.
    bool CanClose() override;

    // "&Demarrage": the transfer definition dialog, then the run on OK, or
    // the analysis on "Analyser" followed by its result window.
    void CmDemarrage();
    // "&Quitter": closes this window, and with it the frame and the program.
    void CmQuitter();
    // "&A propos de ...": the about box.
    void CmAPropos();
    // "Arrêter" on the progress panel: the run stops safely.
    void CmArreter();

    // The run's view of the main window, from whichever thread.
    int MessageBox(const char* text, const char* title, unsigned flags) override;
    void SetCaption(const char* text) override;
    uintptr_t SetWaitCursor() override;
    void RestoreCursor(uintptr_t previous) override;

    struct RunCall;  // one request of the run, carried to the window's thread

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    static void RunBody(void* self);
    void Perform(RunCall& call);
    // Runs `call` on the window's thread, waiting for it.
    void OnWindowThread(RunCall& call);
    void RunEnded();
    void EnableStart(bool enable);

    const int workers_;  // the run's workers, fixed at start
    Run run_{*this};     // the run's state; options and stop request set per start
    CPanneauTransfert panel_;
    platform::Thread runThread_;
    DWORD windowThread_ = 0;
    bool running_ = false;
    bool closeAfterRun_ = false;
    TransferOutcome outcome_ = TransferOutcome::Completed;  // of the last run
    bool analysis_ = false;     // the run is an analysis
    std::string analysisText_;  // its text, once it ended
    bool waitCursor_ = false;
    char source_[platform::kMaxPath] = "";
    char target_[platform::kMaxPath] = "";
    int format_ = 0;
};
