// The application object and OwlMain, the program's entry after start-up.
#include "app/tavrokx_appli.h"

#include <commctrl.h>

#include <memory>

#include "app/fprincipale.h"
#include "run/run_window.h"
#include "platform/platform.h"

namespace {

// Memory diagnostics of the core appear as real boxes without an owner.
void OwnerlessBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }

}  // namespace

void CTavroKXAppli::InitMainWindow()
{
    auto frame = std::make_unique<TDecoratedFrame>(nullptr, kFrameCaption, std::make_unique<CFPrincipale>());
    frame->AssignMenu("MenuPrincipal");
    // Always maximised, whatever show command the system passed.
    nCmdShow = SW_SHOWMAXIMIZED;
    SetMainWindow(std::move(frame));
}

int OwlMain(int, char*[])
{
    // The manifest asks for common controls 6; its window classes (buttons,
    // edits, statics of the dialogs, the panel's progress bar) are registered
    // before the first window.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    platform::SetOwnerlessMessageSink(OwnerlessBox);
    auto appli = std::make_unique<CTavroKXAppli>();
    int result = appli->Run();
    appli.reset();
    return result;
}
