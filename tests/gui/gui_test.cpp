// TavroKX.exe driven from outside, through its windows, as an operator would:
// the maximised frame, the menu commands, the transfer definition dialog,
// the about box, a whole run to its final message, and the ways out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run/run_journal.h"
#include "tests/gui/gui_driver.h"
#include "tools/practice_patients.h"

namespace {

namespace fs = std::filesystem;

const std::string kFrameTitle = "Passerelle Pellumar vers Kalvor Windows / Kalvor Gestion";
const std::string kDialogTitle = "D\xE9" "finition du transfert";
const std::string kAppTitle = "Passerelle Tavro -> KX";

constexpr int kDemarrage = 100, kQuitter = 101, kAPropos = 140;
constexpr int kSource = 100, kTarget = 101, kHelp = 9, kDbf = 107, kVexa = 108;
constexpr int kBrowseSource = 109, kBrowseTarget = 110;
// The panel's controls in the main window's client area.
constexpr int kPanelTitle = 200, kPanelPatients = 203, kPanelImages = 204, kPanelTime = 206, kArreter = 207;

const std::string kDbfDefault = "C:\\KX\\PATIENTS.DBF";
const std::string kVexaDefault = "C:\\KALVOR GESTION\\PATIENTS.TXT";

// A folder of its own for each test on the Wine prefix's C: drive, emptied first.
std::string Workspace(const std::string& name)
{
    std::string dir = "C:\\TKXGUI\\" + name;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    return dir;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A source practice without pictures: CLIENTS.DAT in <root>\TAVROW\DATAS.
std::string WritePractice(const std::string& root, int patients)
{
    std::string datas = root + "\\TAVROW\\DATAS";
    fs::create_directories(datas);
    std::vector<SourcePatient> list;
    for (int i = 0; static_cast<int>(list.size()) < patients; ++i) {
        SourcePatient p = SyntheticPatient(i);
        if (p.InUse())
            list.push_back(p);
    }
    std::string path = datas + "\\CLIENTS.DAT";
    EXPECT_TRUE(WriteClientsDat(path, list));
    return path;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    for (const auto& t : texts)
        if (t == text)
            return true;
    return false;
}

class TavroKX : public ::testing::Test {
protected:
    void Launch(int showCommand = -1, int workers = gui::kWorkers)
    {
        ASSERT_TRUE(program_.Start(gui::ExeFolder() + "TavroKX.exe", showCommand, workers));
        frame_ = gui::WaitTopWindow(program_.Pid(), kFrameTitle);
        ASSERT_NE(frame_, nullptr) << "no main frame";
    }

    HWND OpenTransferDialog()
    {
        EXPECT_TRUE(gui::Command(frame_, kDemarrage));
        HWND dialog = gui::WaitTopWindow(program_.Pid(), kDialogTitle, "#32770");
        EXPECT_NE(dialog, nullptr) << "no transfer dialog";
        return dialog;
    }

    // OK on the dialog, then the message box that ends the run (or refuses
    // it): its texts, after pressing its OK.
    std::vector<std::string> RunAndReadMessage(HWND dialog)
    {
        EXPECT_TRUE(gui::ClickLater(dialog, IDOK));
        EXPECT_TRUE(gui::WaitGone(dialog));
        HWND box = gui::WaitOwnedDialog(program_.Pid(), frame_, 60000);
        if (!box)
            return {"<no message box>"};
        EXPECT_EQ(gui::Caption(box), kAppTitle);
        std::vector<std::string> texts = gui::StaticTexts(box);
        EXPECT_TRUE(gui::Click(box, IDOK));
        EXPECT_TRUE(gui::WaitGone(box));
        WaitRunEnded();
        return texts;
    }

    // The run's thread goes on a moment after its last box, and the window
    // takes the next command only once the run has ended: its panel then
    // hides "Arrêter". Without this wait a loaded machine would see "Quitter"
    // ask whether to stop a run still ending.
    void WaitRunEnded()
    {
        HWND stop = GetDlgItem(FindWindowExA(frame_, nullptr, "TkxWindow", nullptr), kArreter);
        ASSERT_NE(stop, nullptr) << "no panel";
        EXPECT_TRUE(gui::WaitUntil([&] { return !IsWindowVisible(stop); })) << "the run did not end";
    }

    void ExpectExit(DWORD expected = 0)
    {
        DWORD code = 0xDEAD;
        ASSERT_TRUE(program_.WaitExit(gui::kPatience, &code)) << "the program did not end";
        EXPECT_EQ(code, expected);
    }

    gui::Program program_;
    HWND frame_ = nullptr;
};

TEST_F(TavroKX, FrameOpensMaximisedWhateverTheShowCommandAndClosesFromItsCaption)
{
    RECT work;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    for (int show : {-1, SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE}) {
        SCOPED_TRACE("show command " + std::to_string(show));
        gui::Program program;
        ASSERT_TRUE(program.Start(gui::ExeFolder() + "TavroKX.exe", show));
        HWND frame = gui::WaitTopWindow(program.Pid(), kFrameTitle);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(gui::WaitUntil([&] { return IsZoomed(frame) != 0; }, 5000));
        EXPECT_FALSE(IsIconic(frame));
        RECT r;
        GetWindowRect(frame, &r);
        EXPECT_LE(r.left, work.left);
        EXPECT_LE(r.top, work.top);
        EXPECT_GE(r.right, work.right);
        EXPECT_GE(r.bottom, work.bottom);
        EXPECT_NE(GetMenu(frame), nullptr);

        // The close box of the caption.
        ASSERT_TRUE(PostMessageA(frame, WM_SYSCOMMAND, SC_CLOSE, 0));
        DWORD code = 0xDEAD;
        ASSERT_TRUE(program.WaitExit(gui::kPatience, &code));
        EXPECT_EQ(code, 0u);
    }
}

TEST_F(TavroKX, MenuResourceHoldsTheThreeCommands)
{
    std::string exe = gui::ExeFolder() + "TavroKX.exe";
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HMENU menu = LoadMenuA(module, "MenuPrincipal");
    ASSERT_NE(menu, nullptr);

    auto text = [](HMENU m, UINT position) {
        char buffer[64] = {};
        GetMenuStringA(m, position, buffer, sizeof buffer, MF_BYPOSITION);
        return std::string(buffer);
    };
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(text(menu, 0), "&Fichier");
    EXPECT_EQ(text(menu, 1), "&?");
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_EQ(GetMenuItemCount(file), 3);
    EXPECT_EQ(text(file, 0), "&Demarrage");
    EXPECT_EQ(GetMenuItemID(file, 0), static_cast<UINT>(kDemarrage));
    EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(text(file, 2), "&Quitter");
    EXPECT_EQ(GetMenuItemID(file, 2), static_cast<UINT>(kQuitter));
    HMENU help = GetSubMenu(menu, 1);
    ASSERT_EQ(GetMenuItemCount(help), 1);
    EXPECT_EQ(text(help, 0), "&A propos de ...");
    EXPECT_EQ(GetMenuItemID(help, 0), static_cast<UINT>(kAPropos));
    DestroyMenu(menu);
    FreeLibrary(module);
}

TEST_F(TavroKX, DialogOpensOnTheDefaultsAndTheFormatsSwitchTheTarget)
{
    Launch();
    HWND dialog = OpenTransferDialog();
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(gui::ItemText(dialog, kSource), "C:\\TAVROW\\DATAS\\CLIENTS.DAT");
    EXPECT_EQ(gui::CheckState(dialog, kDbf), BST_CHECKED);
    EXPECT_EQ(gui::CheckState(dialog, kVexa), BST_UNCHECKED);
    EXPECT_EQ(gui::ItemText(dialog, kTarget), kDbfDefault);
    // Accented resource texts arrive as Windows-1252.
    std::vector<std::string> labels = gui::StaticTexts(dialog);
    EXPECT_TRUE(Contains(labels, "BDD de d\xE9part :"));
    EXPECT_TRUE(Contains(labels, "BDD d'arriv\xE9" "e :"));
    EXPECT_EQ(gui::ItemText(dialog, 106), "Format de la BDD d'arriv\xE9" "e");

    ASSERT_TRUE(gui::Click(dialog, kVexa));
    EXPECT_EQ(gui::CheckState(dialog, kVexa), BST_CHECKED);
    EXPECT_EQ(gui::CheckState(dialog, kDbf), BST_UNCHECKED);
    EXPECT_EQ(gui::ItemText(dialog, kTarget), kVexaDefault);
    // A click replaces whatever target the operator had typed.
    ASSERT_TRUE(gui::SetItemText(dialog, kTarget, "D:\\AILLEURS\\X.TXT"));
    ASSERT_TRUE(gui::Click(dialog, kVexa));
    EXPECT_EQ(gui::ItemText(dialog, kTarget), kVexaDefault);
    ASSERT_TRUE(gui::Click(dialog, kDbf));
    EXPECT_EQ(gui::ItemText(dialog, kTarget), kDbfDefault);

    // Typed text turns into capitals; Help does nothing.
    ASSERT_TRUE(gui::SetItemText(dialog, kSource, ""));
    ASSERT_TRUE(gui::Type(dialog, kSource, "c:\\tavrow\\clients.dat"));
    EXPECT_EQ(gui::ItemText(dialog, kSource), "C:\\TAVROW\\CLIENTS.DAT");
    ASSERT_TRUE(gui::Click(dialog, kHelp));
    EXPECT_TRUE(IsWindow(dialog));

    // Every start proposes the default source again.
    ASSERT_TRUE(gui::Click(dialog, IDCANCEL));
    ASSERT_TRUE(gui::WaitGone(dialog));
    dialog = OpenTransferDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gui::ItemText(dialog, kSource), "C:\\TAVROW\\DATAS\\CLIENTS.DAT");
    ASSERT_TRUE(gui::Click(dialog, IDCANCEL));
    ASSERT_TRUE(gui::WaitGone(dialog));

    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

TEST_F(TavroKX, CancelLeavesNoFileOrFolderBehind)
{
    std::string root = Workspace("CANCEL");
    std::string source = WritePractice(root, 3);
    std::error_code ignored;
    fs::remove_all("C:\\KX", ignored);
    Launch();
    for (int format : {kDbf, kVexa}) {
        HWND dialog = OpenTransferDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(gui::SetItemText(dialog, kSource, source));
        ASSERT_TRUE(gui::Click(dialog, format));
        if (format == kVexa) {
            ASSERT_TRUE(gui::SetItemText(dialog, kTarget, root + "\\CIBLE\\PATIENTS.TXT"));
        }
        ASSERT_TRUE(gui::Click(dialog, IDCANCEL));
        ASSERT_TRUE(gui::WaitGone(dialog));
    }
    EXPECT_FALSE(fs::exists(root + "\\CIBLE"));
    EXPECT_FALSE(fs::exists("C:\\KX"));
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(root))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"TAVROW"});
    EXPECT_EQ(gui::Caption(frame_), kFrameTitle);

    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

TEST_F(TavroKX, AboutBoxShowsAndOkClosesIt)
{
    Launch();
    ASSERT_TRUE(gui::Command(frame_, kAPropos));
    HWND about = gui::WaitOwnedDialog(program_.Pid(), frame_);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(gui::Caption(about), kAppTitle);
    EXPECT_EQ(GetWindowLongA(about, GWL_STYLE) & WS_SYSMENU, 0);
    std::vector<std::string> texts = gui::StaticTexts(about);
    EXPECT_TRUE(Contains(texts, "Utilitaire de conversion d'une base de donn\xE9" "es\nde Tavro Pellumar vers Kalvor Windows"));
    EXPECT_TRUE(Contains(texts, "Version 1.1a"));
    ASSERT_TRUE(gui::Click(about, IDOK));
    ASSERT_TRUE(gui::WaitGone(about));

    EXPECT_TRUE(IsZoomed(frame_));
    EXPECT_EQ(gui::Caption(frame_), kFrameTitle);
    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

// Both formats, one run after the other in the same program; then the same
// target again, which is refused.
TEST_F(TavroKX, OkRunsTheTransferToItsFinalMessageAndASecondRunIsRefused)
{
    std::string root = Workspace("RUN");
    std::string source = WritePractice(root, 5);
    struct Case {
        int format;
        std::string folder;
        std::vector<std::string> files;
    } cases[] = {
        {kDbf, root + "\\KX", {"PATIENTS.DBF", "PATIENTS.FPT", "PATIENTS.CDX"}},
        {kVexa, root + "\\KALVOR GESTION", {"PATIENTS.TXT"}},
    };
    Launch();

    auto run = [&](const Case& c) {
        HWND dialog = OpenTransferDialog();
        if (!dialog)
            return std::vector<std::string>{"<no dialog>"};
        EXPECT_TRUE(gui::SetItemText(dialog, kSource, source));
        EXPECT_TRUE(gui::Click(dialog, c.format));
        EXPECT_TRUE(gui::SetItemText(dialog, kTarget, c.folder + "\\" + c.files[0]));
        return RunAndReadMessage(dialog);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        EXPECT_EQ(run(c), std::vector<std::string>{"Transfert termin\xE9."});
        EXPECT_EQ(gui::Caption(frame_), kFrameTitle);
        EXPECT_TRUE(IsWindowEnabled(frame_));
        for (const std::string& file : c.files)
            EXPECT_GT(fs::file_size(c.folder + "\\" + file), 0u) << file;
        std::string report = ReadAll(c.folder + "\\echecs.txt");
        EXPECT_NE(report.find("Nombre de patients convertis = 5\r\n"), std::string::npos) << report;
    }
    std::string vexa = ReadAll(cases[1].folder + "\\PATIENTS.TXT");
    EXPECT_EQ(vexa.find('\n'), std::string::npos) << "VEXA lines end with CR alone";

    // The same target again is refused and the first report stays as it was.
    std::string report = ReadAll(cases[1].folder + "\\echecs.txt");
    EXPECT_EQ(run(cases[1]), std::vector<std::string>{"Fichier de destination existe d\xE9j\xE0"});
    EXPECT_EQ(ReadAll(cases[1].folder + "\\echecs.txt"), report);

    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

// A destination an interrupted run left with its journal: the program asks
// whether to take that run up. "Non" changes nothing; "Oui" resumes it to
// its end, the journal going once it is complete.
TEST_F(TavroKX, AnInterruptedDestinationAsksToResumeItAndNoChangesNothing)
{
    const std::string root = Workspace("RESUME");
    const std::string source = WritePractice(root, 5);
    const std::string folder = root + "\\KALVOR GESTION";
    const std::string target = folder + "\\PATIENTS.TXT";
    fs::create_directories(folder);
    {
        RunJournal journal;
        ASSERT_EQ(journal.Create({source, target, 1}), JournalStatus::Ok);
    }
    std::ofstream(target, std::ios::binary) << "#PTN1\r#PTP";  // cut short by the interruption
    const std::string journalBytes = ReadAll(target + ".reprise");
    Launch();

    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Oui" : "Non");
        HWND dialog = OpenTransferDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(gui::SetItemText(dialog, kSource, source));
        EXPECT_TRUE(gui::Click(dialog, kVexa));
        EXPECT_TRUE(gui::SetItemText(dialog, kTarget, target));
        EXPECT_TRUE(gui::ClickLater(dialog, IDOK));
        EXPECT_TRUE(gui::WaitGone(dialog));
        HWND question = gui::WaitOwnedDialog(program_.Pid(), frame_, 60000);
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(gui::Caption(question), kAppTitle);
        EXPECT_EQ(gui::StaticTexts(question),
                  std::vector<std::string>{"Un transfert interrompu vers cette destination a \xE9t\xE9 trouv\xE9. "
                                           "Le reprendre ?"});
        ASSERT_TRUE(gui::Click(question, answer));
        ASSERT_TRUE(gui::WaitGone(question));
        if (answer == IDNO) {
            WaitRunEnded();
            EXPECT_EQ(gui::FindTopWindow(program_.Pid(), kAppTitle, "#32770"), nullptr) << "no other box";
            EXPECT_EQ(ReadAll(target), "#PTN1\r#PTP");
            EXPECT_EQ(ReadAll(target + ".reprise"), journalBytes);
            EXPECT_FALSE(fs::exists(folder + "\\echecs.txt"));
            EXPECT_TRUE(IsWindowEnabled(frame_));
            continue;
        }
        HWND box = gui::WaitOwnedDialog(program_.Pid(), frame_, 60000);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(gui::StaticTexts(box), std::vector<std::string>{"Transfert termin\xE9."});
        ASSERT_TRUE(gui::Click(box, IDOK));
        ASSERT_TRUE(gui::WaitGone(box));
        WaitRunEnded();
        EXPECT_FALSE(fs::exists(target + ".reprise"));
        const std::string report = ReadAll(folder + "\\echecs.txt");
        EXPECT_NE(report.find("Nombre de patients convertis = 5\r\n"), std::string::npos) << report;
        const std::string vexa = ReadAll(target);
        EXPECT_NE(vexa.find("#PTN"), std::string::npos);
        EXPECT_GT(vexa.size(), 5 * 17u * 5) << "the target was made again whole";
    }
    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

// The number after `label` in the run report, -1 when the line is missing.
int ReportCount(const std::string& report, const std::string& label)
{
    size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + label.size());
}

int CountFiles(const std::string& folder)
{
    int count = 0;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
        count += it->is_regular_file();
    return count;
}

// A practice with pictures in every layout, made by the sample-practice
// generator (TKX_PRACTICE names its folder on a Wine drive): the Windows
// build converts them, every written picture has its source deleted, and
// the final message agrees with the report's summary.
TEST_F(TavroKX, RunOnAGeneratedPracticeWithPictures)
{
    const char* practice = std::getenv("TKX_PRACTICE");
    if (!practice)
        GTEST_SKIP() << "TKX_PRACTICE is not set (tools/wine-test.sh sets it when make_practice is built)";
    std::string root = practice;
    std::string pictures[] = {root + "\\TAVROW\\Xray", root + "\\TAVROW\\Image"};
    int before = CountFiles(pictures[0]) + CountFiles(pictures[1]);
    ASSERT_GT(before, 0);
    Launch();

    HWND dialog = OpenTransferDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gui::SetItemText(dialog, kSource, root + "\\TAVROW\\DATAS\\CLIENTS.DAT"));
    ASSERT_TRUE(gui::SetItemText(dialog, kTarget, root + "\\KX\\PATIENTS.DBF"));
    std::vector<std::string> message = RunAndReadMessage(dialog);

    std::string report = ReadAll(root + "\\KX\\echecs.txt");
    int converted = ReportCount(report, "Dont : converties = ");
    int failed = ReportCount(report, "       \xE9" "checs     = ");
    EXPECT_EQ(converted + failed, before) << report;
    EXPECT_GT(converted, 0) << report;
    std::string expected = "Transfert termin\xE9.";
    if (failed > 0)
        expected += "\nEchec de la conversion sur " + std::to_string(failed) + " image(s).";
    EXPECT_EQ(message, std::vector<std::string>{expected});

    int written = 0;
    for (const auto& letter : fs::directory_iterator(root + "\\KX"))
        if (letter.is_directory())
            written += CountFiles(letter.path().string());
    EXPECT_GT(written, 0);
    EXPECT_EQ(CountFiles(pictures[0]) + CountFiles(pictures[1]), before - written);

    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

// The number after `label` in `text`, -1 when it is not there.
int CountAfter(const std::string& text, const std::string& label)
{
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// A run long enough to last well over 20 seconds (TKX_LONG_PRACTICE, made by
// tools/wine-test.sh): the window answers the system all along, the caption
// follows the pictures, the panel's counts grow and the time left shows, a
// second run cannot start, and "Arrêter" ends the run safely. Then a second
// run, closed from the frame: "No" lets it go on, "Yes" stops it and the
// program ends. With many workers, on any machine: they read the next
// patients' names of the practice's files while the run deletes the names
// it converted.
TEST_F(TavroKX, LongRunKeepsTheWindowAnsweringShowsProgressAndStopsSafely)
{
    const char* practice = std::getenv("TKX_LONG_PRACTICE");
    if (!practice)
        GTEST_SKIP() << "TKX_LONG_PRACTICE is not set (tools/wine-test.sh sets it when make_practice is built)";
    const std::string root = practice;
    const std::string pictures[] = {root + "\\TAVROW\\Xray", root + "\\TAVROW\\Image"};
    auto sourcesLeft = [&] { return CountFiles(pictures[0]) + CountFiles(pictures[1]); };
    const int before = sourcesLeft();
    ASSERT_GT(before, 100);
    const std::string trailer = "\x1B" "D\r\x1B" "E\r\x1B" "F\r\x1B" "G\r\x1B" "J\r\x1B" "K\r";
    Launch(-1, 15);
    HWND client = FindWindowExA(frame_, nullptr, "TkxWindow", nullptr);
    ASSERT_NE(client, nullptr);

    auto start = [&](const std::string& folder) {
        HWND dialog = OpenTransferDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(gui::SetItemText(dialog, kSource, root + "\\TAVROW\\DATAS\\CLIENTS.DAT"));
        ASSERT_TRUE(gui::Click(dialog, kVexa));
        ASSERT_TRUE(gui::SetItemText(dialog, kTarget, folder + "\\PATIENTS.TXT"));
        ASSERT_TRUE(gui::ClickLater(dialog, IDOK));
        ASSERT_TRUE(gui::WaitGone(dialog));
    };
    // Watches the run for `ms`: every answer within a second; the captions
    // and the panel's picture counts seen, in order.
    struct Watch {
        int slowAnswers = 0;
        std::vector<std::string> captions;
        std::vector<int> converted;
    };
    auto watch = [&](DWORD ms) {
        Watch w;
        const DWORD begin = GetTickCount();
        while (GetTickCount() - begin < ms) {
            DWORD_PTR ignored = 0;
            if (!SendMessageTimeoutA(frame_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored))
                ++w.slowAnswers;
            std::string caption = gui::Caption(frame_);
            if (w.captions.empty() || w.captions.back() != caption)
                w.captions.push_back(caption);
            w.converted.push_back(CountAfter(gui::ItemText(client, kPanelImages), "Images converties : "));
            Sleep(200);
        }
        return w;
    };

    start(root + "\\KG");
    Watch w = watch(8000);
    EXPECT_EQ(w.slowAnswers, 0);
    EXPECT_GE(w.captions.size(), 5u) << "the caption follows the pictures";
    ASSERT_FALSE(w.converted.empty());
    EXPECT_GT(w.converted.back(), w.converted.front()) << "the panel's count grows";
    EXPECT_EQ(gui::ItemText(client, kPanelTitle), "Transfert en cours");
    EXPECT_EQ(gui::ItemText(client, kPanelPatients).rfind("Patients : ", 0), 0u);
    EXPECT_EQ(gui::ItemText(client, kPanelTime).rfind("Temps \xE9" "coul\xE9 : ", 0), 0u);
    // Once the run has gone a while, the time left is estimated beside it.
    EXPECT_TRUE(gui::WaitUntil(
        [&] { return gui::ItemText(client, kPanelTime).find("     Temps restant estim\xE9 : ") != std::string::npos; },
        30000))
        << gui::ItemText(client, kPanelTime);

    // A second run cannot start meanwhile.
    ASSERT_TRUE(gui::Command(frame_, kDemarrage));
    Sleep(1000);
    EXPECT_EQ(gui::FindTopWindow(program_.Pid(), kDialogTitle, "#32770"), nullptr);

    ASSERT_TRUE(gui::ClickLater(client, kArreter));
    HWND box = gui::WaitOwnedDialog(program_.Pid(), frame_, 60000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::StaticTexts(box), std::vector<std::string>{"Transfert interrompu."});
    ASSERT_TRUE(gui::Click(box, IDOK));
    EXPECT_TRUE(gui::WaitUntil([&] { return gui::ItemText(client, kPanelTitle) == "Transfert interrompu"; }));
    EXPECT_EQ(gui::Caption(frame_), kFrameTitle);

    std::string report = ReadAll(root + "\\KG\\echecs.txt");
    int converted = ReportCount(report, "Dont : converties = ");
    EXPECT_GT(converted, 0) << report;
    EXPECT_EQ(ReportCount(report, "       \xE9" "checs     = "), 0) << report;
    EXPECT_LT(converted, before / 2) << "the run would have lasted far longer";
    EXPECT_EQ(sourcesLeft(), before - converted) << "every picture not converted keeps its source";
    std::string vexa = ReadAll(root + "\\KG\\PATIENTS.TXT");
    ASSERT_GE(vexa.size(), trailer.size());
    EXPECT_EQ(vexa.substr(vexa.size() - trailer.size()), trailer);

    // Closing the frame during a run asks first: "No" lets the run go on.
    const int left = sourcesLeft();
    start(root + "\\KG2");
    Sleep(2000);
    ASSERT_TRUE(PostMessageA(frame_, WM_CLOSE, 0, 0));
    HWND question = gui::WaitOwnedDialog(program_.Pid(), frame_);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(gui::StaticTexts(question), std::vector<std::string>{"Un transfert est en cours. L'arr\xEAter ?"});
    ASSERT_TRUE(gui::Click(question, IDNO));
    ASSERT_TRUE(gui::WaitGone(question));
    w = watch(2000);
    EXPECT_EQ(w.slowAnswers, 0);
    EXPECT_GT(w.converted.back(), w.converted.front()) << "the run goes on";
    // "Yes" stops it; after its final message the program ends.
    ASSERT_TRUE(PostMessageA(frame_, WM_CLOSE, 0, 0));
    question = gui::WaitOwnedDialog(program_.Pid(), frame_);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(gui::Click(question, IDYES));
    ASSERT_TRUE(gui::WaitGone(question));
    box = gui::WaitOwnedDialog(program_.Pid(), frame_, 60000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::StaticTexts(box), std::vector<std::string>{"Transfert interrompu."});
    ASSERT_TRUE(gui::ClickLater(box, IDOK));
    ExpectExit(0);
    report = ReadAll(root + "\\KG2\\echecs.txt");
    EXPECT_EQ(sourcesLeft(), left - ReportCount(report, "Dont : converties = ")) << report;
}

// "Analyser" beside OK: the analysis runs with the progress panel, writes
// nothing, and its result window shows the report to come with its figures
// and saves that text through the save dialog.
TEST_F(TavroKX, AnalyserShowsTheAnalysisWritesNothingAndSavesIt)
{
    constexpr int kAnalyser = 111, kAnalysisText = 300, kSave = 301;
    constexpr int kSaveName = 1148, kSaveNameOld = 1152;  // cmb13, or edt1 in older layouts
    const std::string root = Workspace("ANALYSE");
    const std::string source = WritePractice(root, 5);
    fs::create_directories(root + "\\TAVROW\\Xray\\77777");
    std::ofstream(root + "\\TAVROW\\Xray\\77777\\vieux.txt") << "reste";
    Launch();
    HWND client = FindWindowExA(frame_, nullptr, "TkxWindow", nullptr);
    ASSERT_NE(client, nullptr);

    HWND dialog = OpenTransferDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gui::SetItemText(dialog, kSource, source));
    ASSERT_TRUE(gui::Click(dialog, kVexa));
    ASSERT_TRUE(gui::SetItemText(dialog, kTarget, root + "\\KG\\PATIENTS.TXT"));
    ASSERT_TRUE(gui::ClickLater(dialog, kAnalyser));
    ASSERT_TRUE(gui::WaitGone(dialog));

    HWND result = gui::WaitTopWindow(program_.Pid(), "Analyse du transfert", "#32770", 60000);
    ASSERT_NE(result, nullptr) << "no result window";
    const std::string text = gui::ItemText(result, kAnalysisText);
    for (const char* line : {
             "\\TAVROW\\Xray\\77777 : dossier laiss\xE9 en place, aucun patient n\xB0" "77777 transf\xE9r\xE9 (1 fichiers)\r\n",
             "\r\nNombre de patients convertis = 5\r\n",
             "\r\n\r\nAnalyse du transfert (rien n'a \xE9t\xE9 \xE9" "crit ni supprim\xE9)\r\n",
             "\r\nPatients : 5\r\n",
             "\r\nDur\xE9" "e estim\xE9" "e du transfert : environ ",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_FALSE(fs::exists(root + "\\KG")) << "the analysis made the target's folder";
    EXPECT_EQ(gui::ItemText(client, kPanelTitle), "Analyse termin\xE9" "e");

    ASSERT_TRUE(gui::ClickLater(result, kSave));
    HWND save = gui::WaitTopWindow(program_.Pid(), "Enregistrer l'analyse", "#32770");
    ASSERT_NE(save, nullptr) << "no save dialog";
    const std::string saved = root + "\\ANALYSE.TXT";
    EXPECT_TRUE(gui::SetItemText(save, kSaveName, saved) || gui::SetItemText(save, kSaveNameOld, saved));
    ASSERT_TRUE(gui::ClickLater(save, IDOK));
    ASSERT_TRUE(gui::WaitGone(save));
    EXPECT_EQ(ReadAll(saved), text);

    ASSERT_TRUE(gui::Click(result, IDCANCEL));
    ASSERT_TRUE(gui::WaitGone(result));
    EXPECT_FALSE(fs::exists(root + "\\KG"));
    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

// Every browser button builds folder + "\" + the file name for the format;
// a cancelled browser changes nothing; a drive root keeps its own backslash.
TEST_F(TavroKX, BrowsingSetsThePathFromTheChosenFolder)
{
    std::string folder = Workspace("BROWSE") + "\\DONNEES";
    fs::create_directories(folder);
    Launch();
    HWND dialog = OpenTransferDialog();
    ASSERT_NE(dialog, nullptr);

    auto browse = [&](int button, const std::string& choice) {
        EXPECT_TRUE(gui::ClickLater(dialog, button));
        HWND browser = gui::WaitOwnedDialog(program_.Pid(), dialog);
        EXPECT_NE(browser, nullptr) << "no folder browser";
        if (!browser)
            return;
        if (choice.empty()) {
            EXPECT_TRUE(gui::Click(browser, IDCANCEL));
        } else {
            EXPECT_TRUE(gui::ChooseFolder(browser, choice));
        }
        EXPECT_TRUE(gui::WaitGone(browser));
    };

    struct Case {
        int format;
        int button;
        std::string choice;  // empty: the browser is cancelled
        int edit;
        std::string expected;
    } cases[] = {
        {kDbf, kBrowseSource, folder, kSource, folder + "\\CLIENTS.DAT"},
        {kDbf, kBrowseTarget, folder, kTarget, folder + "\\PATIENTS.DBF"},
        {kVexa, kBrowseTarget, folder, kTarget, folder + "\\PATIENTS.TXT"},
        {kDbf, kBrowseSource, "C:\\", kSource, "C:\\\\CLIENTS.DAT"},
        {kVexa, kBrowseTarget, "C:\\", kTarget, "C:\\\\PATIENTS.TXT"},
        {kDbf, kBrowseSource, "", kSource, "C:\\TAVROW\\DATAS\\CLIENTS.DAT"},
        {kVexa, kBrowseTarget, "", kTarget, kVexaDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(gui::SetItemText(dialog, kSource, "C:\\TAVROW\\DATAS\\CLIENTS.DAT"));
        ASSERT_TRUE(gui::Click(dialog, c.format));
        browse(c.button, c.choice);
        EXPECT_EQ(gui::ItemText(dialog, c.edit), c.expected);
    }
    ASSERT_TRUE(gui::Click(dialog, IDCANCEL));
    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

// A path is never cut to fit: a browsed folder whose path with the file name
// would pass 259 characters leaves the edit as it was, and OK with a longer
// text keeps the dialog open; both tell the operator. 259 characters exactly
// go through whole, to a run that finds the source file.
TEST_F(TavroKX, PathsOverTheLimitAreRefusedNotCut)
{
    std::string root = Workspace("LONG");
    std::string deep = root + "\\" + std::string(100, 'A') + "\\" + std::string(100, 'B') + "\\";
    std::string fits = deep + std::string(247 - deep.size(), 'C');     // + "\CLIENTS.DAT": 259
    std::string tooLong = deep + std::string(248 - deep.size(), 'D');  // + "\CLIENTS.DAT": 260
    fs::create_directories(fits);
    fs::create_directories(tooLong);
    std::string practice = WritePractice(root, 2);
    fs::copy_file(practice, fits + "\\CLIENTS.DAT");
    const std::string kTooLongMessage = "Chemin trop long : 259 caract\xE8res au plus.";
    Launch();
    HWND dialog = OpenTransferDialog();
    ASSERT_NE(dialog, nullptr);

    // Too long once the file name is added: the edit keeps its text.
    ASSERT_TRUE(gui::ClickLater(dialog, kBrowseSource));
    HWND browser = gui::WaitOwnedDialog(program_.Pid(), dialog);
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(gui::ChooseFolder(browser, tooLong));
    ASSERT_TRUE(gui::WaitGone(browser));
    HWND box = gui::WaitOwnedDialog(program_.Pid(), dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::StaticTexts(box), std::vector<std::string>{kTooLongMessage});
    ASSERT_TRUE(gui::Click(box, IDOK));
    ASSERT_TRUE(gui::WaitGone(box));
    EXPECT_EQ(gui::ItemText(dialog, kSource), "C:\\TAVROW\\DATAS\\CLIENTS.DAT");

    // OK with 260 characters in an edit: refused, the dialog stays.
    ASSERT_TRUE(gui::SetItemText(dialog, kSource, tooLong + "\\CLIENTS.DAT"));
    ASSERT_TRUE(gui::ClickLater(dialog, IDOK));
    box = gui::WaitOwnedDialog(program_.Pid(), dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::StaticTexts(box), std::vector<std::string>{kTooLongMessage});
    ASSERT_TRUE(gui::Click(box, IDOK));
    ASSERT_TRUE(gui::WaitGone(box));
    EXPECT_TRUE(IsWindow(dialog));

    // 259 characters: browsed, kept whole, and the run opens that file.
    ASSERT_TRUE(gui::ClickLater(dialog, kBrowseSource));
    browser = gui::WaitOwnedDialog(program_.Pid(), dialog);
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(gui::ChooseFolder(browser, fits));
    ASSERT_TRUE(gui::WaitGone(browser));
    EXPECT_EQ(gui::ItemText(dialog, kSource), fits + "\\CLIENTS.DAT");
    ASSERT_TRUE(gui::Click(dialog, kVexa));
    ASSERT_TRUE(gui::SetItemText(dialog, kTarget, root + "\\CIBLE\\PATIENTS.TXT"));
    EXPECT_EQ(RunAndReadMessage(dialog), std::vector<std::string>{"Transfert termin\xE9."});

    ASSERT_TRUE(gui::Command(frame_, kQuitter));
    ExpectExit(0);
}

}  // namespace
