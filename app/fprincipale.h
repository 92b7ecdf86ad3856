// CFPrincipale: the client window of the main frame. It owns the menu
// commands, owns the message boxes of a transfer, carries the progress in
// its frame's caption and holds the two picture counters of a run.
#pragma once

#include <cstdint>

#include "app/framework/window.h"
#include "run/run_window.h"

class CFPrincipale : public TWindow, public RunWindow {
public:
    CFPrincipale();
    ~CFPrincipale() override;

    void SetupWindow() override;
    bool EvCommand(unsigned id) override;

    // "&Demarrage": the transfer definition dialog, then the run on OK.
    void CmDemarrage();
    // "&Quitter": closes this window, and with it the frame and the program.
    void CmQuitter();
    // "&A propos de ...": the about box.
    void CmAPropos();

    // The run's view of the main window.
    int MessageBox(const char* text, const char* title, unsigned flags) override;
    void SetCaption(const char* text) override;
    uintptr_t SetWaitCursor() override;
    void RestoreCursor(uintptr_t previous) override;
};
