// The progress panel: static texts, a progress bar and a button, children of
// the main window's client.
#include "app/run_panel.h"

#include <commctrl.h>

#include <cstdio>

#include "app/framework/dpi.h"
#include "app/framework/window.h"
#include "app/resources/resource.h"
#include "run/run.h"
#include "run/time_left.h"

namespace {

constexpr int kProgressSteps = 1000;

const int kTextIds[] = {IDC_PANNEAU_TITRE,   IDC_PANNEAU_SOURCE, IDC_PANNEAU_CIBLE,
                        IDC_PANNEAU_PATIENTS, IDC_PANNEAU_IMAGES, IDC_PANNEAU_TEMPS};

std::string Format(const char* format, long long a, long long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

CPanneauTransfert::~CPanneauTransfert()
{
    if (font_)
        DeleteObject(font_);
}

void CPanneauTransfert::Create(HWND parent)
{
    parent_ = parent;
    auto make = [&](const char* cls, const char* text, DWORD style, int id) {
        CreateWindowExA(0, cls, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr);
    };
    make("STATIC", "", SS_LEFT | SS_NOPREFIX, IDC_PANNEAU_TITRE);
    // A path too long for the line loses its middle, not its end.
    make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, IDC_PANNEAU_SOURCE);
    make("STATIC", "", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, IDC_PANNEAU_CIBLE);
    for (int id : {IDC_PANNEAU_PATIENTS, IDC_PANNEAU_IMAGES, IDC_PANNEAU_TEMPS})
        make("STATIC", "", SS_LEFT | SS_NOPREFIX, id);
    make(PROGRESS_CLASSA, "", 0, IDC_PANNEAU_PROGRES);
    SendMessageA(Item(IDC_PANNEAU_PROGRES), PBM_SETRANGE32, 0, kProgressSteps);
    make("BUTTON", "Arr\xEAter", BS_PUSHBUTTON | WS_TABSTOP, IDC_ARRETER);
    UseFont(WindowDpi(parent_));
}

void CPanneauTransfert::UseFont(UINT dpi)
{
    if (font_ && dpi == fontDpi_)
        return;
    HFONT old = font_;
    font_ = CreateDialogFont(dpi);
    fontDpi_ = dpi;
    for (int id : kTextIds)
        SendMessageA(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    SendMessageA(Item(IDC_ARRETER), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old)
        DeleteObject(old);
}

HWND CPanneauTransfert::Item(int id) const { return GetDlgItem(parent_, id); }

void CPanneauTransfert::SetText(int id, const std::string& text)
{
    // Unchanged texts are left alone, so the panel does not flicker.
    char now[512];
    GetWindowTextA(Item(id), now, sizeof now);
    if (text != now)
        SetWindowTextA(Item(id), text.c_str());
}

void CPanneauTransfert::Start(const char* source, const char* target, bool analysis)
{
    startTick_ = GetTickCount();
    analysis_ = analysis;
    SetText(IDC_PANNEAU_TITRE, analysis ? "Analyse en cours" : "Transfert en cours");
    SetText(IDC_PANNEAU_SOURCE, std::string("Source : ") + source);
    SetText(IDC_PANNEAU_CIBLE, std::string("Destination : ") + target);
    SendMessageA(Item(IDC_PANNEAU_PROGRES), PBM_SETPOS, 0, 0);
    SetWindowTextA(Item(IDC_ARRETER), "Arr\xEAter");
    EnableWindow(Item(IDC_ARRETER), TRUE);
    Show(SW_SHOW);
}

void CPanneauTransfert::Update(const Run& run)
{
    SetText(IDC_PANNEAU_PATIENTS, Format("Patients : %lld sur %lld", run.PatientsDone.load(),
                                         run.PatientsInFile.load()));
    SetText(IDC_PANNEAU_IMAGES, Format("Images converties : %lld     en \xE9" "chec : %lld",
                                       run.ImagesConverted.load(), run.ImagesFailed.load()));
    // Progress through the source file's blocks: the one total known from
    // the start (the number of pictures is not).
    const uint32_t count = run.BlockCount, done = run.BlocksDone;
    const double part = count > 0 ? static_cast<double>(done) / count : 0.0;
    SendMessageA(Item(IDC_PANNEAU_PROGRES), PBM_SETPOS, static_cast<WPARAM>(part * kProgressSteps), 0);

    // Tick counts wrap after 49 days; their difference does not care.
    const uint64_t elapsed = static_cast<DWORD>(GetTickCount() - startTick_) / 1000;
    std::string time = "Temps \xE9" "coul\xE9 : " + FrenchDuration(elapsed);
    const std::string left = TimeLeftText(run);
    if (!left.empty())
        time += "     " + left;
    SetText(IDC_PANNEAU_TEMPS, time);
}

void CPanneauTransfert::StopAsked()
{
    SetWindowTextA(Item(IDC_ARRETER), "Arr\xEAt demand\xE9");
    EnableWindow(Item(IDC_ARRETER), FALSE);
}

void CPanneauTransfert::Finish(const Run& run, bool interrupted)
{
    Update(run);
    if (analysis_)
        SetText(IDC_PANNEAU_TITRE, interrupted ? "Analyse interrompue" : "Analyse termin\xE9" "e");
    else
        SetText(IDC_PANNEAU_TITRE, interrupted ? "Transfert interrompu" : "Transfert termin\xE9");
    ShowWindow(Item(IDC_ARRETER), SW_HIDE);
}

void CPanneauTransfert::Hide() { Show(SW_HIDE); }

void CPanneauTransfert::Show(int command)
{
    for (int id : kTextIds)
        ShowWindow(Item(id), command);
    ShowWindow(Item(IDC_PANNEAU_PROGRES), command);
    ShowWindow(Item(IDC_ARRETER), command);
}

void CPanneauTransfert::Layout(int width, int)
{
    const UINT dpi = WindowDpi(parent_);
    UseFont(dpi);
    // The font's own height and the button's widest text decide the lines.
    HDC dc = GetDC(parent_);
    HGDIOBJ before = SelectObject(dc, font_);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    int buttonText = 0;
    for (const char* text : {"Arr\xEAter", "Arr\xEAt demand\xE9"}) {
        SIZE size = {};
        GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
        buttonText = size.cx > buttonText ? size.cx : buttonText;
    }
    SelectObject(dc, before);
    ReleaseDC(parent_, dc);

    auto px = [dpi](int length) { return Scaled(length, dpi); };
    const int margin = px(24), gap = px(6), line = metrics.tmHeight + metrics.tmExternalLeading + px(4);
    const int textWidth = width - 2 * margin > px(200) ? width - 2 * margin : px(200);
    int y = margin;
    auto place = [&](int id, int height, int w) {
        MoveWindow(Item(id), margin, y, w, height, TRUE);
        y += height + gap;
    };
    place(IDC_PANNEAU_TITRE, line, textWidth);
    y += gap;
    place(IDC_PANNEAU_SOURCE, line, textWidth);
    place(IDC_PANNEAU_CIBLE, line, textWidth);
    y += gap;
    place(IDC_PANNEAU_PATIENTS, line, textWidth);
    place(IDC_PANNEAU_IMAGES, line, textWidth);
    place(IDC_PANNEAU_PROGRES, px(18), textWidth < px(600) ? textWidth : px(600));
    place(IDC_PANNEAU_TEMPS, line, textWidth);
    y += gap;
    const int buttonWidth = buttonText + px(32) > px(100) ? buttonText + px(32) : px(100);
    place(IDC_ARRETER, metrics.tmHeight + px(12), buttonWidth);
}
