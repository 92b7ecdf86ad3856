// Window search and control access across processes.
#include "tests/gui/gui_driver.h"

#include <commctrl.h>
#include <shlobj.h>

#include <functional>
#include <string>

namespace gui {
namespace {

// Messages sent to another program's windows give up after this long, so
// that a busy program fails the test rather than freezing it.
constexpr UINT kSendTimeout = 5000;

bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD_PTR* result = nullptr)
{
    DWORD_PTR r = 0;
    bool ok = SendMessageTimeoutA(hwnd, msg, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeout, &r) != 0;
    if (result)
        *result = r;
    return ok;
}

bool HasClass(HWND hwnd, const char* className)
{
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return lstrcmpiA(name, className) == 0;
}

struct TopSearch {
    DWORD pid;
    const std::function<bool(HWND)>* match;
    HWND found;
};

BOOL CALLBACK MatchTop(HWND hwnd, LPARAM lParam)
{
    auto* s = reinterpret_cast<TopSearch*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd) || !(*s->match)(hwnd))
        return TRUE;
    s->found = hwnd;
    return FALSE;
}

// The first visible top-level window of `pid` that `match` accepts.
HWND FindTop(DWORD pid, const std::function<bool(HWND)>& match)
{
    TopSearch search{pid, &match, nullptr};
    EnumWindows(MatchTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectStatic(HWND hwnd, LPARAM lParam)
{
    if (HasClass(hwnd, "Static")) {
        std::string text = Text(hwnd);
        if (!text.empty())
            reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(text);
    }
    return TRUE;
}

}  // namespace

Program::~Program()
{
    if (info_.hProcess) {
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 99);
            WaitForSingleObject(info_.hProcess, 5000);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
}

bool Program::Start(const std::string& exe, int showCommand, int workers)
{
    // The program reads it once at start, from the environment it inherits.
    if (!SetEnvironmentVariableA("TKX_WORKERS", std::to_string(workers).c_str()))
        return false;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (showCommand >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(showCommand);
    }
    std::string commandLine = "\"" + exe + "\"";
    return CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info_) != 0;
}

bool Program::WaitExit(DWORD ms, DWORD* code)
{
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(info_.hProcess, code) != 0;
}

std::string ExeFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

HWND FindTopWindow(DWORD pid, const std::string& title, const char* className)
{
    return FindTop(pid, [&](HWND hwnd) { return Caption(hwnd) == title && (!className || HasClass(hwnd, className)); });
}

HWND WaitOwnedDialog(DWORD pid, HWND owner, DWORD ms)
{
    HWND found = nullptr;
    WaitUntil(
        [&] {
            found = FindTop(pid, [&](HWND hwnd) { return GetWindow(hwnd, GW_OWNER) == owner && HasClass(hwnd, "#32770"); });
            return found != nullptr;
        },
        ms);
    return found;
}

HWND WaitTopWindow(DWORD pid, const std::string& title, const char* className, DWORD ms)
{
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindTopWindow(pid, title, className)) != nullptr; }, ms);
    return found;
}

bool WaitGone(HWND hwnd, DWORD ms)
{
    return WaitUntil([&] { return !IsWindow(hwnd); }, ms);
}

std::string Caption(HWND hwnd)
{
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

std::string Text(HWND hwnd)
{
    DWORD_PTR length = 0;
    if (!hwnd || !Send(hwnd, WM_GETTEXTLENGTH, 0, 0, &length))
        return "<no answer>";
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!Send(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied))
        return "<no answer>";
    text.resize(copied);
    return text;
}

std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

bool SetItemText(HWND dialog, int id, const std::string& text)
{
    HWND item = GetDlgItem(dialog, id);
    DWORD_PTR ok = 0;
    return item && Send(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &ok) && ok;
}

int CheckState(HWND dialog, int id)
{
    DWORD_PTR state = 0;
    HWND item = GetDlgItem(dialog, id);
    if (!item || !Send(item, BM_GETCHECK, 0, 0, &state))
        return -1;
    return static_cast<int>(state);
}

std::vector<std::string> StaticTexts(HWND dialog)
{
    std::vector<std::string> texts;
    EnumChildWindows(dialog, CollectStatic, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

bool Click(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    return item && Send(item, BM_CLICK, 0, 0);
}

bool ClickLater(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    return item && PostMessageA(item, BM_CLICK, 0, 0);
}

bool Command(HWND window, int id) { return PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, 0), 0) != 0; }

bool ChooseFolder(HWND browser, const std::string& folder)
{
    // The browser reads the path from its own memory.
    DWORD pid = 0;
    GetWindowThreadProcessId(browser, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process)
        return false;
    void* remote = VirtualAllocEx(process, nullptr, folder.size() + 1, MEM_COMMIT, PAGE_READWRITE);
    bool ok = remote && WriteProcessMemory(process, remote, folder.c_str(), folder.size() + 1, nullptr);
    if (ok) {
        // Wine's browser, opened for the first time in a process, may not
        // have its drives in the tree yet and then selects nothing: the
        // choice is repeated until the tree's selection moves.
        HWND tree = FindWindowExA(browser, nullptr, "SysTreeView32", nullptr);
        DWORD_PTR before = 0, now = 0;
        Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, &before);
        ok = WaitUntil([&] {
            return Send(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(remote)) &&
                   Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, &now) && now && now != before;
        });
        ok = ok && Click(browser, IDOK);
    }
    if (remote)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return ok;
}

bool Type(HWND dialog, int id, const std::string& text)
{
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return false;
    for (unsigned char c : text)
        if (!Send(item, WM_CHAR, c, 1))
            return false;
    return true;
}

}  // namespace gui
