// gui_screenshots: brings TavroKX.exe to the states shown in the README (main
// window, transfer dialog, final message of a run, about box) on the default
// paths C:\TAVROW\DATAS\CLIENTS.DAT and C:\KX\PATIENTS.DBF, then, when the
// script made the longer practice C:\TKXLONG, to its progress panel during a
// run and once that run is stopped. At each state it prints "SHOT <name>" and
// waits for a line on its input, while tools/wine-screenshots.sh photographs
// the screen.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gui/gui_driver.h"
#include "tools/practice_patients.h"

namespace {

namespace fs = std::filesystem;

const std::string kFrameTitle = "Passerelle Pellumar vers Kalvor Windows / Kalvor Gestion";
const std::string kDialogTitle = "D\xE9" "finition du transfert";

bool Shot(const char* name, HANDLE process)
{
    // Whatever the program still has to paint is painted first.
    WaitForInputIdle(process, gui::kPatience);
    Sleep(300);
    std::printf("SHOT %s\n", name);
    std::fflush(stdout);
    char answer[16];
    return std::fgets(answer, sizeof answer, stdin) != nullptr;
}

bool Fail(const char* what)
{
    std::fprintf(stderr, "gui_screenshots: %s\n", what);
    return false;
}

bool Run()
{
    std::error_code ignored;
    fs::remove_all("C:\\KX", ignored);
    // The generated practice when the script made one, else patients only.
    if (!fs::exists("C:\\TAVROW\\DATAS\\CLIENTS.DAT")) {
        fs::create_directories("C:\\TAVROW\\DATAS");
        std::vector<SourcePatient> patients;
        for (int i = 0; i < 12; ++i)
            patients.push_back(SyntheticPatient(i));
        if (!WriteClientsDat("C:\\TAVROW\\DATAS\\CLIENTS.DAT", patients))
            return Fail("cannot write CLIENTS.DAT");
    }

    gui::Program program;
    if (!program.Start(gui::ExeFolder() + "TavroKX.exe"))
        return Fail("cannot start TavroKX.exe");
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, program.Pid());
    HWND frame = gui::WaitTopWindow(program.Pid(), kFrameTitle);
    if (!frame)
        return Fail("no main window");
    if (!Shot("main-window", process))
        return false;

    gui::Command(frame, 100);
    HWND dialog = gui::WaitTopWindow(program.Pid(), kDialogTitle);
    if (!dialog)
        return Fail("no transfer dialog");
    if (!Shot("transfer-dialog", process))
        return false;

    gui::ClickLater(dialog, IDOK);
    gui::WaitGone(dialog);
    HWND box = gui::WaitOwnedDialog(program.Pid(), frame, 120000);
    if (!box)
        return Fail("no final message");
    if (!Shot("final-message", process))
        return false;
    gui::Click(box, IDOK);
    gui::WaitGone(box);

    gui::Command(frame, 140);
    HWND about = gui::WaitOwnedDialog(program.Pid(), frame);
    if (!about)
        return Fail("no about box");
    if (!Shot("about-box", process))
        return false;
    gui::Click(about, IDOK);
    gui::WaitGone(about);

    if (fs::exists("C:\\TKXLONG\\TAVROW\\DATAS\\CLIENTS.DAT")) {
        fs::remove_all("C:\\TKXLONG\\KX", ignored);
        gui::Command(frame, 100);
        dialog = gui::WaitTopWindow(program.Pid(), kDialogTitle);
        if (!dialog)
            return Fail("no transfer dialog");
        gui::SetItemText(dialog, 100, "C:\\TKXLONG\\TAVROW\\DATAS\\CLIENTS.DAT");
        gui::Click(dialog, 107);  // DBF (Kalvor Windows)
        gui::SetItemText(dialog, 101, "C:\\TKXLONG\\KX\\PATIENTS.DBF");
        gui::ClickLater(dialog, IDOK);
        gui::WaitGone(dialog);
        Sleep(5000);
        if (!Shot("progress-panel", process))
            return false;
        HWND client = FindWindowExA(frame, nullptr, "TkxWindow", nullptr);
        gui::ClickLater(client, 207);  // "Arrêter"
        box = gui::WaitOwnedDialog(program.Pid(), frame, 120000);
        if (!box)
            return Fail("no final message after the stop");
        gui::Click(box, IDOK);
        gui::WaitGone(box);
        if (!Shot("progress-panel-stopped", process))
            return false;
    }

    gui::Command(frame, 101);
    DWORD code = 0;
    CloseHandle(process);
    return program.WaitExit(gui::kPatience, &code) && code == 0;
}

}  // namespace

int main() { return Run() ? 0 : 1; }
