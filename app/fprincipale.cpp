// The main window's commands, the run on its own thread and the run's window
// operations carried to the window's thread.
#include "app/fprincipale.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/definition_transfert.h"
#include "app/framework/dialog.h"
#include "app/resources/resource.h"
#include "app/resultat_analyse.h"
#include "patients/transfer_analysis.h"
#include "patients/transfer_run.h"

namespace {

constexpr UINT kWmRunCall = WM_APP + 1;   // lParam: the RunCall to perform
constexpr UINT kWmRunEnded = WM_APP + 2;  // the run's thread is about to end
constexpr UINT_PTR kPanelTimer = 1;
constexpr UINT kPanelPeriodMs = 500;

HCURSOR WaitCursor() { return LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)); }

// The pictures converted at once: one per processor the program may use, at
// most 64. TKX_WORKERS (1 to 64) sets the count instead, so that the program's
// tests run the same on any machine; it is read once, when the window is made.
constexpr int kMaxWorkers = 64;

int RunWorkers()
{
    char text[16];
    const DWORD length = GetEnvironmentVariableA("TKX_WORKERS", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (*end == '\0' && n >= 1 && n <= kMaxWorkers)
            return static_cast<int>(n);
    }
    return std::min(platform::ProcessorCount(), kMaxWorkers);
}

}  // namespace

struct CFPrincipale::RunCall {
    enum Kind { Box, Caption, ShowWait, Restore } kind;
    const char* text = nullptr;
    const char* title = nullptr;
    unsigned flags = 0;
    uintptr_t cursor = 0;  // Restore: the cursor to put back; ShowWait: the one replaced
    int result = 0;        // Box: the button pressed
};

CFPrincipale::CFPrincipale() : TWindow(nullptr, nullptr), workers_(RunWorkers()) {}

CFPrincipale::~CFPrincipale() = default;

void CFPrincipale::SetupWindow()
{
    TWindow::SetupWindow();
    windowThread_ = GetCurrentThreadId();
    panel_.Create(GetHandle());
}

bool CFPrincipale::EvCommand(unsigned id)
{
    static const TCommandEntry<CFPrincipale> table[] = {
        {CM_DEMARRAGE, &CFPrincipale::CmDemarrage},
        {CM_QUITTER, &CFPrincipale::CmQuitter},
        {CM_APROPOS, &CFPrincipale::CmAPropos},
        {IDC_ARRETER, &CFPrincipale::CmArreter},
    };
    return DispatchCommand(this, table, id) || TWindow::EvCommand(id);
}

void CFPrincipale::CmDemarrage()
{
    if (running_)
        return;  // one run at a time
    // Every start proposes the default source again.
    char source[platform::kMaxPath] = "C:\\TAVROW\\DATAS\\CLIENTS.DAT";
    char target[platform::kMaxPath] = "";
    int format = kTargetVexa;
    int result;
    {
        CDefinitionTransfert dialog(this, source, target, &format);
        result = dialog.Execute();
    }
    if (result != IDOK && result != IDC_ANALYSER)
        return;
    analysis_ = result == IDC_ANALYSER;
    analysisText_.clear();

    lstrcpynA(source_, source, sizeof source_);
    lstrcpynA(target_, target, sizeof target_);
    format_ = format;
    run_.Options.workers = workers_;
    run_.Options.dryRun = analysis_;
    run_.StopRequested = false;
    running_ = true;
    EnableStart(false);
    panel_.Start(source_, target_, analysis_);
    RECT area;
    GetClientRect(GetHandle(), &area);
    panel_.Layout(area.right, area.bottom);
    panel_.Update(run_);
    SetTimer(GetHandle(), kPanelTimer, kPanelPeriodMs, nullptr);
    // Without a thread the run goes on here, as it always could.
    if (!runThread_.Start(RunBody, this))
        RunBody(this);
}

void CFPrincipale::RunBody(void* self)
{
    auto* window = static_cast<CFPrincipale*>(self);
    if (window->analysis_) {
        TransferAnalysis analysis = AnalyseTransfer(window->run_, window->source_, window->target_, window->format_);
        window->outcome_ = analysis.outcome;
        window->analysisText_ = std::move(analysis.text);
    } else {
        window->outcome_ = TransferRun(window->run_, window->source_, window->target_, window->format_);
    }
    PostMessageA(window->GetHandle(), kWmRunEnded, 0, 0);
}

void CFPrincipale::RunEnded()
{
    runThread_.Join();
    running_ = false;
    KillTimer(GetHandle(), kPanelTimer);
    EnableStart(true);
    if (outcome_ == TransferOutcome::Refused)
        panel_.Hide();  // nothing ran: the window is blank again
    else
        panel_.Finish(run_, outcome_ == TransferOutcome::Interrupted);
    if (closeAfterRun_) {
        CloseWindow(0);
        return;
    }
    if (analysis_ && outcome_ != TransferOutcome::Refused) {
        // Proposed beside the source file: the target's folder may not exist yet.
        std::string suggested(source_);
        const size_t sep = suggested.find_last_of('\\');
        suggested = (sep == std::string::npos ? std::string() : suggested.substr(0, sep + 1)) + "analyse.txt";
        CResultatAnalyse(this, analysisText_, suggested).Execute();
    }
}

void CFPrincipale::EnableStart(bool enable)
{
    if (!Parent() || !Parent()->GetHandle())
        return;
    HWND frame = Parent()->GetHandle();
    EnableMenuItem(GetMenu(frame), CM_DEMARRAGE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    DrawMenuBar(frame);
}

void CFPrincipale::CmQuitter() { CloseWindow(0); }

void CFPrincipale::CmAPropos() { TDialog(this, "APropos").Execute(); }

void CFPrincipale::CmArreter()
{
    if (!running_ || run_.StopRequested)
        return;
    run_.StopRequested = true;
    panel_.StopAsked();
}

bool CFPrincipale::CanClose()
{
    if (!running_)
        return true;
    if (!closeAfterRun_ &&
        TWindow::MessageBox("Un transfert est en cours. L'arr\xEAter ?", kAppTitle, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        closeAfterRun_ = true;
        CmArreter();
    }
    return false;  // once stopped, the run's end closes the window
}

void CFPrincipale::Perform(RunCall& call)
{
    switch (call.kind) {
    case RunCall::Box:
        // The panel shows the figures the box speaks of.
        if (running_)
            panel_.Update(run_);
        call.result = TWindow::MessageBox(call.text, call.title, call.flags);
        break;
    case RunCall::Caption:
        if (Parent())
            Parent()->SetCaption(call.text);
        break;
    case RunCall::ShowWait:
        waitCursor_ = true;
        call.cursor = reinterpret_cast<uintptr_t>(SetCursor(WaitCursor()));
        break;
    case RunCall::Restore:
        waitCursor_ = false;
        SetCursor(reinterpret_cast<HCURSOR>(call.cursor));
        break;
    }
}

void CFPrincipale::OnWindowThread(RunCall& call)
{
    if (GetCurrentThreadId() == windowThread_ || !GetHandle())
        Perform(call);
    else
        SendMessageA(GetHandle(), kWmRunCall, 0, reinterpret_cast<LPARAM>(&call));
}

int CFPrincipale::MessageBox(const char* text, const char* title, unsigned flags)
{
    RunCall call{RunCall::Box};
    call.text = text;
    call.title = title;
    call.flags = flags;
    OnWindowThread(call);
    return call.result;
}

void CFPrincipale::SetCaption(const char* text)
{
    RunCall call{RunCall::Caption};
    call.text = text;
    OnWindowThread(call);
}

uintptr_t CFPrincipale::SetWaitCursor()
{
    RunCall call{RunCall::ShowWait};
    OnWindowThread(call);
    return call.cursor;
}

void CFPrincipale::RestoreCursor(uintptr_t previous)
{
    RunCall call{RunCall::Restore};
    call.cursor = previous;
    OnWindowThread(call);
}

LRESULT CFPrincipale::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case kWmRunCall:
        Perform(*reinterpret_cast<RunCall*>(lParam));
        return 0;
    case kWmRunEnded:
        RunEnded();
        return 0;
    case WM_TIMER:
        if (wParam == kPanelTimer) {
            panel_.Update(run_);
            return 0;
        }
        break;
    case WM_SIZE:
        panel_.Layout(LOWORD(lParam), HIWORD(lParam));
        break;
    case WM_DPICHANGED_AFTERPARENT: {
        // The frame changed scale, perhaps without changing size: the panel
        // takes the new font and lengths.
        RECT area;
        GetClientRect(GetHandle(), &area);
        panel_.Layout(area.right, area.bottom);
        break;
    }
    case WM_SETCURSOR:
        // The hourglass stays while the run wants it, wherever the mouse goes
        // in the window.
        if (waitCursor_ && LOWORD(lParam) == HTCLIENT) {
            SetCursor(WaitCursor());
            return TRUE;
        }
        break;
    case WM_CTLCOLORSTATIC:
        // The panel's texts on the window's own background.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        break;
    }
    return TWindow::HandleMessage(msg, wParam, lParam);
}
