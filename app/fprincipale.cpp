// The main window's commands and the run's window operations.
#include "app/fprincipale.h"

#include "app/definition_transfert.h"
#include "app/framework/dialog.h"
#include "app/resources/resource.h"
#include "patients/transfer_run.h"
#include "platform/platform.h"

CFPrincipale::CFPrincipale() : TWindow(nullptr, nullptr) {}

CFPrincipale::~CFPrincipale() = default;

void CFPrincipale::SetupWindow() { TWindow::SetupWindow(); }

bool CFPrincipale::EvCommand(unsigned id)
{
    static const TCommandEntry<CFPrincipale> table[] = {
        {CM_DEMARRAGE, &CFPrincipale::CmDemarrage},
        {CM_QUITTER, &CFPrincipale::CmQuitter},
        {CM_APROPOS, &CFPrincipale::CmAPropos},
    };
    return DispatchCommand(this, table, id) || TWindow::EvCommand(id);
}

void CFPrincipale::CmDemarrage()
{
    // Every start proposes the default source again.
    char source[platform::kMaxPath] = "C:\\TAVROW\\DATAS\\CLIENTS.DAT";
    char target[platform::kMaxPath] = "";
    int format = kTargetVexa;
    int result;
    {
        CDefinitionTransfert dialog(this, source, target, &format);
        result = dialog.Execute();
    }
    if (result == IDOK)
        TransferRun(*this, source, target, format);
}

void CFPrincipale::CmQuitter() { CloseWindow(0); }

void CFPrincipale::CmAPropos() { TDialog(this, "APropos").Execute(); }

int CFPrincipale::MessageBox(const char* text, const char* title, unsigned flags)
{
    return TWindow::MessageBox(text, title, flags);
}

void CFPrincipale::SetCaption(const char* text)
{
    if (Parent())
        Parent()->SetCaption(text);
}

uintptr_t CFPrincipale::SetWaitCursor()
{
    return reinterpret_cast<uintptr_t>(SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT))));
}

void CFPrincipale::RestoreCursor(uintptr_t previous) { SetCursor(reinterpret_cast<HCURSOR>(previous)); }
