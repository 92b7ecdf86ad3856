// The dialogs and the progress panel at 96, 120, 144 and 192 DPI: every
// control inside its parent's client area, no two controls overlapping, and
// every label's text within its control, measured by the system
// (GetWindowRect, GetTextExtentPoint32 with the control's own font).
//
// Wine takes the scale from HKCU\Control Panel\Desktop, value LogPixels
// (REG_DWORD), once per process: the top test sets it in the prefix's
// registry, runs this program again at each scale (TKX_LAYOUT_DPI names it)
// and puts the value back. The program run again first checks that the system
// really reports that scale (GetDpiForSystem, GetDeviceCaps LOGPIXELSX), then
// builds the dialogs from TavroKX.exe's own dialog resources and the progress
// panel from the program's code, in its own process, where the controls'
// fonts can be measured.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/resources/resource.h"
#include "app/run_panel.h"
#include "tests/gui/gui_driver.h"
#include "tests/support/recording_window.h"
#include "tools/practice_patients.h"

namespace {

constexpr char kDpiVariable[] = "TKX_LAYOUT_DPI";
constexpr char kDesktopKey[] = "Control Panel\\Desktop";
constexpr char kLogPixels[] = "LogPixels";

// The scale this process was started for; 0 in the top test.
UINT ScaleUnderTest()
{
    const char* value = std::getenv(kDpiVariable);
    return value ? static_cast<UINT>(std::atoi(value)) : 0;
}

// --- The top test: one run of this program per scale. ---

// The user's LogPixels value, put back (or removed) when the test ends.
class SavedLogPixels {
public:
    SavedLogPixels()
    {
        RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key_, nullptr);
        DWORD size = sizeof value_;
        had_ = RegQueryValueExA(key_, kLogPixels, nullptr, nullptr, reinterpret_cast<BYTE*>(&value_), &size) ==
               ERROR_SUCCESS;
    }
    ~SavedLogPixels()
    {
        if (had_)
            Set(value_);
        else
            RegDeleteValueA(key_, kLogPixels);
        RegCloseKey(key_);
    }
    SavedLogPixels(const SavedLogPixels&) = delete;
    SavedLogPixels& operator=(const SavedLogPixels&) = delete;

    bool Set(DWORD dpi)
    {
        return RegSetValueExA(key_, kLogPixels, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
               ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD value_ = 0;
};

// Runs the scale tests of this program at `dpi`; its exit code.
DWORD RunAtScale(UINT dpi)
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string commandLine = std::string("\"") + exe + "\" --gtest_filter=LayoutAtScale.*";
    SetEnvironmentVariableA(kDpiVariable, std::to_string(dpi).c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    BOOL started = CreateProcessA(exe, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableA(kDpiVariable, nullptr);
    if (!started)
        return 0xDEAD;
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &code);
    else
        TerminateProcess(info.hProcess, 0xDEAD);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

TEST(Layout, NothingClippedOrOverlappingAt96_120_144And192Dpi)
{
    if (ScaleUnderTest())
        GTEST_SKIP() << "run at one scale";
    SavedLogPixels saved;
    for (UINT dpi : {96u, 120u, 144u, 192u}) {
        SCOPED_TRACE(std::to_string(dpi) + " DPI");
        ASSERT_TRUE(saved.Set(dpi));
        EXPECT_EQ(RunAtScale(dpi), 0u);
    }
}

// --- At one scale, in a process started for it. ---

class LayoutAtScale : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (ScaleUnderTest()) {
            // As the programs' manifests do: this process draws at the screen's scale.
            SetProcessDPIAware();
            INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
            InitCommonControlsEx(&controls);
        }
    }
    void SetUp() override
    {
        dpi_ = ScaleUnderTest();
        if (!dpi_)
            GTEST_SKIP() << "started by Layout.NothingClippedOrOverlappingAt96_120_144And192Dpi";
    }

    UINT dpi_ = 0;
};

// A rectangle, for the messages.
std::string Rect(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

std::string ClassOf(HWND hwnd)
{
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

std::string TextOf(HWND hwnd)
{
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

struct Control {
    HWND hwnd;
    std::string name;  // class, id and text, for the messages
    RECT rect;         // screen coordinates
    bool container;    // a group box, a frame or a line: others may lie inside it
    bool label;        // shows its own text in one or more lines
};

bool IsClass(HWND hwnd, const char* name) { return lstrcmpiA(ClassOf(hwnd).c_str(), name) == 0; }

std::vector<Control> ChildrenOf(HWND parent)
{
    std::vector<Control> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Control c{child, ClassOf(child) + " " + std::to_string(GetDlgCtrlID(child)) + " \"" + TextOf(child) + "\"",
                  {}, false, false};
        GetWindowRect(child, &c.rect);
        const LONG style = GetWindowLongA(child, GWL_STYLE);
        if (IsClass(child, "Button")) {
            c.container = (style & BS_TYPEMASK) == BS_GROUPBOX;
            c.label = !c.container;
        } else if (IsClass(child, "Static")) {
            const LONG type = style & SS_TYPEMASK;
            c.container = (type >= SS_BLACKRECT && type <= SS_WHITEFRAME) || (type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME);
            c.label = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_SIMPLE ||
                      type == SS_LEFTNOWORDWRAP;
        }
        children.push_back(c);
    }
    return children;
}

bool Contains(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Inside the parent's client area, and no two overlapping (a control inside
// a group box or a frame is not an overlap).
void ExpectPlaced(HWND parent, const std::vector<Control>& children)
{
    RECT client;
    GetClientRect(parent, &client);
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&client), 2);
    for (const Control& c : children) {
        EXPECT_GT(c.rect.right - c.rect.left, 0) << c.name;
        EXPECT_GT(c.rect.bottom - c.rect.top, 0) << c.name;
        EXPECT_TRUE(Contains(client, c.rect)) << c.name << " at " << Rect(c.rect) << " outside " << Rect(client);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        for (size_t j = i + 1; j < children.size(); ++j) {
            const Control &a = children[i], &b = children[j];
            RECT common;
            if (!IntersectRect(&common, &a.rect, &b.rect))
                continue;
            if ((a.container && Contains(a.rect, b.rect)) || (b.container && Contains(b.rect, a.rect)))
                continue;
            ADD_FAILURE() << a.name << " at " << Rect(a.rect) << " overlaps " << b.name << " at " << Rect(b.rect);
        }
    }
}

// The text of a label or a button fits its control, measured in the
// control's own font; the font's height fits every control that shows text
// (edits included: their text scrolls, but a line must show whole).
void ExpectTextFits(const Control& c, UINT dpi)
{
    const bool isEdit = IsClass(c.hwnd, "Edit");
    if (!c.label && !isEdit)
        return;
    const LONG style = GetWindowLongA(c.hwnd, GWL_STYLE);
    RECT client;
    GetClientRect(c.hwnd, &client);
    HDC dc = GetDC(c.hwnd);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(c.hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ before = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);

    // Lines of the text and the widest of them.
    std::string text = isEdit ? "" : TextOf(c.hwnd);
    int lines = 0, widest = 0;
    for (size_t start = 0; start <= text.size() && !text.empty();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        SIZE size = {};
        GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size);
        widest = size.cx > widest ? size.cx : widest;
        ++lines;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    SelectObject(dc, before);
    ReleaseDC(c.hwnd, dc);

    // Room the control keeps beside its text: a push button's edges, a radio
    // button's circle and the gap after it.
    int reserved = 0;
    if (c.label && IsClass(c.hwnd, "Button")) {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
            reserved = MulDiv(6, static_cast<int>(dpi), 96);
        else
            reserved = MulDiv(13, static_cast<int>(dpi), 96) + metrics.tmAveCharWidth / 2;
    }
    const int width = client.right - client.left, height = client.bottom - client.top;
    EXPECT_LE(widest + reserved, width) << c.name << ": the text is " << widest << " px wide, with "
                                        << reserved << " px beside it, in " << width << " px";
    EXPECT_LE((lines > 1 ? lines : 1) * metrics.tmHeight, height)
        << c.name << ": " << lines << " line(s) of " << metrics.tmHeight << " px in " << height << " px";
}

void ExpectLayout(HWND parent, UINT dpi)
{
    std::vector<Control> children = ChildrenOf(parent);
    ASSERT_FALSE(children.empty());
    ExpectPlaced(parent, children);
    for (const Control& c : children)
        ExpectTextFits(c, dpi);
}

using GetDpiForSystemFn = UINT(WINAPI*)();

TEST_F(LayoutAtScale, TheSystemReportsTheScaleSetInTheRegistry)
{
    auto getDpiForSystem = reinterpret_cast<GetDpiForSystemFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForSystem")));
    ASSERT_NE(getDpiForSystem, nullptr);
    EXPECT_EQ(getDpiForSystem(), dpi_);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), static_cast<int>(dpi_));
    ReleaseDC(nullptr, screen);
}

INT_PTR CALLBACK PlainDialog(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// A dialog of TavroKX.exe's resources, made in this process; null on failure.
HWND DialogFromProgram(const char* name)
{
    std::string exe = gui::ExeFolder() + "TavroKX.exe";
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return nullptr;
    HRSRC found = FindResourceA(module, name, MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    auto* dialogTemplate = found ? static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, found))) : nullptr;
    HWND dialog = dialogTemplate ? CreateDialogIndirectParamA(GetModuleHandleA(nullptr), dialogTemplate, nullptr,
                                                              PlainDialog, 0)
                                 : nullptr;
    FreeLibrary(module);
    return dialog;
}

// The dialog resources of TavroKX.exe, as the program shows them.
TEST_F(LayoutAtScale, TransferDialogAndAboutBox)
{
    for (const char* name : {"DefTransfert", "APropos", "ResultatAnalyse"}) {
        SCOPED_TRACE(name);
        HWND dialog = DialogFromProgram(name);
        ASSERT_NE(dialog, nullptr);
        if (std::string(name) == "DefTransfert") {
            // The texts the program puts in the edits when the dialog opens.
            SetDlgItemTextA(dialog, IDC_SOURCE, "C:\\TAVROW\\DATAS\\CLIENTS.DAT");
            SetDlgItemTextA(dialog, IDC_CIBLE, "C:\\KALVOR GESTION\\PATIENTS.TXT");
        }
        // The dialog's own font is the system's dialog font ("MS Shell Dlg",
        // which Windows maps to its current one; "MS Shell Dlg 2" with
        // DS_SHELLFONT), 8 points at this scale.
        HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
        LOGFONTA face = {};
        ASSERT_TRUE(font && GetObjectA(font, sizeof face, &face));
        EXPECT_EQ(std::string(face.lfFaceName).rfind("MS Shell Dlg", 0), 0u) << face.lfFaceName;
        EXPECT_EQ(face.lfHeight, -MulDiv(8, static_cast<int>(dpi_), 72));
        ExpectLayout(dialog, dpi_);
        DestroyWindow(dialog);
    }
}

LRESULT CALLBACK PlainWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The progress panel in a maximised frame with the program's menu, with the
// longest texts it shows: during a run, once the stop is asked for, at the end.
TEST_F(LayoutAtScale, ProgressPanel)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PlainWindow;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TkxLayoutFrame";
    RegisterClassA(&wc);
    std::string exe = gui::ExeFolder() + "TavroKX.exe";
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HWND frame = CreateWindowExA(0, wc.lpszClassName, "Passerelle", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, LoadMenuA(module, "MenuPrincipal"),
                                 wc.hInstance, nullptr);
    ASSERT_NE(frame, nullptr);
    ShowWindow(frame, SW_SHOWMAXIMIZED);

    CPanneauTransfert panel;
    panel.Create(frame);
    RecordingWindow window;
    ::Run run(window);
    run.PatientsDone = 99999;
    run.PatientsInFile = 99999;
    run.ImagesConverted = 9999999;
    run.ImagesFailed = 9999999;
    panel.Start("C:\\TAVROW\\DATAS\\CLIENTS.DAT", "C:\\KALVOR GESTION\\PATIENTS.TXT");
    panel.Update(run);
    RECT area;
    GetClientRect(frame, &area);
    panel.Layout(area.right, area.bottom);
    // The panel's font is the dialogs' font at this scale.
    LOGFONTA face = {};
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(frame, IDC_PANNEAU_TITRE), WM_GETFONT, 0, 0));
    ASSERT_TRUE(font && GetObjectA(font, sizeof face, &face));
    EXPECT_STREQ(face.lfFaceName, "MS Shell Dlg");
    EXPECT_EQ(face.lfHeight, -MulDiv(8, static_cast<int>(dpi_), 72));
    // The longest time line, once the estimate shows.
    SetDlgItemTextA(frame, IDC_PANNEAU_TEMPS,
                    "Temps \xE9" "coul\xE9 : 99 h 59 min 59 s     Temps restant estim\xE9 : 99 h 59 min 59 s");
    {
        SCOPED_TRACE("during the run");
        ExpectLayout(frame, dpi_);
    }
    panel.StopAsked();
    {
        SCOPED_TRACE("stop asked");
        ExpectLayout(frame, dpi_);
    }
    panel.Finish(run, true);
    {
        SCOPED_TRACE("interrupted");
        ExpectLayout(frame, dpi_);
    }
    DestroyWindow(frame);
    FreeLibrary(module);
}

// TavroKX.exe itself at this scale, seen from outside: its transfer dialog
// is the size of the resource's at this scale and holds its controls in
// place, and so does its progress panel once a run on a small practice is
// over. (The texts are measured above, in this process: a font belongs to
// the process that made it.)
TEST_F(LayoutAtScale, TheProgramsDialogAndPanelInPlace)
{
    const std::string root = "C:\\TKXGUI\\LAYOUT" + std::to_string(dpi_);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directories(root + "\\TAVROW\\DATAS");
    std::vector<SourcePatient> patients;
    for (int i = 0; patients.size() < 3; ++i)
        if (SyntheticPatient(i).InUse())
            patients.push_back(SyntheticPatient(i));
    ASSERT_TRUE(WriteClientsDat(root + "\\TAVROW\\DATAS\\CLIENTS.DAT", patients));

    gui::Program program;
    ASSERT_TRUE(program.Start(gui::ExeFolder() + "TavroKX.exe"));
    HWND frame = gui::WaitTopWindow(program.Pid(), "Passerelle Pellumar vers Kalvor Windows / Kalvor Gestion");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(gui::Command(frame, CM_DEMARRAGE));
    HWND dialog = gui::WaitTopWindow(program.Pid(), "D\xE9" "finition du transfert", "#32770");
    ASSERT_NE(dialog, nullptr);

    HWND reference = DialogFromProgram("DefTransfert");
    ASSERT_NE(reference, nullptr);
    RECT expected, got;
    GetClientRect(reference, &expected);
    DestroyWindow(reference);
    GetClientRect(dialog, &got);
    EXPECT_EQ(got.right, expected.right);
    EXPECT_EQ(got.bottom, expected.bottom);
    {
        SCOPED_TRACE("transfer dialog");
        std::vector<Control> controls = ChildrenOf(dialog);
        EXPECT_EQ(controls.size(), 14u);  // "Analyser" among them
        ExpectPlaced(dialog, controls);
    }

    ASSERT_TRUE(gui::SetItemText(dialog, IDC_SOURCE, root + "\\TAVROW\\DATAS\\CLIENTS.DAT"));
    ASSERT_TRUE(gui::SetItemText(dialog, IDC_CIBLE, root + "\\KX\\PATIENTS.DBF"));
    ASSERT_TRUE(gui::ClickLater(dialog, IDOK));
    ASSERT_TRUE(gui::WaitGone(dialog));
    HWND box = gui::WaitOwnedDialog(program.Pid(), frame, 60000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::StaticTexts(box), std::vector<std::string>{"Transfert termin\xE9."});
    ASSERT_TRUE(gui::Click(box, IDOK));
    ASSERT_TRUE(gui::WaitGone(box));
    HWND client = FindWindowExA(frame, nullptr, "TkxWindow", nullptr);
    ASSERT_NE(client, nullptr);
    {
        SCOPED_TRACE("progress panel");
        std::vector<Control> controls = ChildrenOf(client);
        EXPECT_EQ(controls.size(), 8u);
        ExpectPlaced(client, controls);
    }

    ASSERT_TRUE(gui::Command(frame, CM_QUITTER));
    DWORD code = 0xDEAD;
    EXPECT_TRUE(program.WaitExit(gui::kPatience, &code));
    EXPECT_EQ(code, 0u);
}

}  // namespace
