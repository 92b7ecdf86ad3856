// The transfer run with the VEXA target, observed through a recording window,
// recording picture walks and the files it leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "patients/transfer_run.h"
#include "platform/platform.h"
#include "tests/patients/scratch.h"
#include "tests/support/recording_window.h"
#include "tools/practice_patients.h"

namespace {

const std::string kHeader = "\x1B" "A\r0\r1\rTavro\rTavro Pellumar\r0\r\x1B" "B\r\x1B" "C\r";
const std::string kTrailer = "\x1B" "D\r\x1B" "E\r\x1B" "F\r\x1B" "G\r\x1B" "J\r\x1B" "K\r";
const char kDone[] = "Transfert termin\xE9.";
const char kStopped[] = "Transfert interrompu.";

std::string Summary(int patients, int converted, int failed)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "\r\nNombre de patients convertis = %d\r\nNombre d'images trait\xE9" "es = %d\r\n"
                  "Dont : converties = %d\r\n       \xE9" "checs     = %d\r\n",
                  patients, converted + failed, converted, failed);
    return text;
}

SourcePatient Patient(int32_t number, const char* nom)
{
    SourcePatient p;
    p.number = number;
    p.nom = nom;
    return p;
}

// The two walks as the run calls them, with a scripted result per call and
// pictures counted the way the real walk counts them.
struct WalkCall {
    std::string kind, source, target;
    bool operator==(const WalkCall&) const = default;
};
// The requests to keep the system awake, as the run makes them.
class AwakeRecorder : public platform::ForwardingBackend {
public:
    AwakeRecorder() : ForwardingBackend(platform::SystemBackend()) { platform::SetBackend(this); }
    ~AwakeRecorder() override { platform::SetBackend(nullptr); }
    void KeepSystemAwake(bool awake) override { requests.push_back(awake); }
    bool Awake() const { return !requests.empty() && requests.back(); }
    std::vector<bool> requests;
};
AwakeRecorder* g_awake = nullptr;
struct WalkScript {
    std::vector<WalkCall> calls;
    int stopAtCall = -1;        // this call returns -1
    int stopRequestAtCall = -1; // this call asks the run to stop
    int convertedPerCall = 0;   // added to ImagesConverted by every call
    int failedPerCall = 0;      // added to ImagesFailed by every call
    std::vector<bool> awakeAtCall;  // whether the run kept the system awake at each call
    std::function<void()> onCall;   // run at every call
};
WalkScript* g_script = nullptr;

int Walk(const char* kind, ::Run& run, const char* source, const char* target)
{
    g_script->calls.push_back({kind, source, target});
    if (g_script->onCall)
        g_script->onCall();
    if (g_awake)
        g_script->awakeAtCall.push_back(g_awake->Awake());
    run.ImagesConverted += g_script->convertedPerCall;
    run.ImagesFailed += g_script->failedPerCall;
    if (static_cast<int>(g_script->calls.size()) - 1 == g_script->stopRequestAtCall)
        run.StopRequested = true;
    return static_cast<int>(g_script->calls.size()) - 1 == g_script->stopAtCall ? -1 : 0;
}
int WalkXray(::Run& w, const char* s, const char* t) { return Walk("xray", w, s, t); }
int WalkImage(::Run& w, const char* s, const char* t) { return Walk("image", w, s, t); }

class TransferRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_ + "TAVROW" + sep + "DATAS");
        source_ = root_ + "TAVROW" + sep + "DATAS" + sep + "CLIENTS.DAT";
        targetDir_ = root_ + "KG" + sep;
        target_ = targetDir_ + "PATIENTS.TXT";
        g_script = &script_;
    }
    void TearDown() override { g_script = nullptr; }

    void WriteSource(const std::vector<SourcePatient>& patients, int patientCount = -1)
    {
        ASSERT_TRUE(WriteClientsDat(source_, patients, patientCount));
    }
    TransferOutcome Run(int format = kTargetVexa)
    {
        return TransferRun(run_, source_.c_str(), target_.c_str(), format, PictureWalks{WalkXray, WalkImage});
    }
    std::string Vexa() { return ReadWholeFile(target_); }
    std::string Report() { return ReadWholeFile(targetDir_ + "echecs.txt"); }
    // The PTC lines of the VEXA file, in order.
    std::vector<std::string> Codes()
    {
        std::vector<std::string> codes;
        std::string v = Vexa();
        for (size_t at = 0; (at = v.find("#PTC", at)) != std::string::npos; at += 4)
            codes.push_back(v.substr(at + 4, v.find('\r', at) - at - 4));
        return codes;
    }

    const char sep = platform::kPathSep;
    std::string root_, source_, targetDir_, target_;
    RecordingWindow window_;
    ::Run run_{window_};
    WalkScript script_;
};

TEST_F(TransferRunTest, CompletedRunWritesEveryPatientAndWalksTheirFolders)
{
    SourcePatient deleted = Patient(55, "Efface");
    deleted.statusByte = 0xFF;
    SourcePatient dupont = Patient(123, "  Dupont");
    dupont.titre = "Mme";
    WriteSource({dupont, deleted, Patient(124, "Durand"), Patient(7, "Martin")});
    run_.ImagesConverted = 9;  // left over from an earlier run
    run_.ImagesFailed = 9;

    EXPECT_EQ(Run(), TransferOutcome::Completed);

    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{kDone, kAppTitle, kMbOk}}));
    EXPECT_EQ(window_.captions, (std::vector<std::string>{"123", "124", "7", kFrameCaption}));
    EXPECT_EQ(window_.cursor, RecordingWindow::kArrowCursor);
    EXPECT_EQ(run_.ImagesConverted, 0);
    EXPECT_EQ(run_.ImagesFailed, 0);

    std::string base = root_ + "TAVROW" + sep;  // DATAS is dropped
    auto folder = [&](const char* code) { return targetDir_ + code[0] + ".ZKR" + sep + code; };
    EXPECT_EQ(script_.calls, (std::vector<WalkCall>{
                                 {"xray", base + "Xray" + sep + "123", folder("D0000123")},
                                 {"image", base + "Image" + sep + "123", folder("D0000123")},
                                 {"xray", base + "Xray" + sep + "124", folder("D0000124")},
                                 {"image", base + "Image" + sep + "124", folder("D0000124")},
                                 {"xray", base + "Xray" + sep + "7", folder("M0000007")},
                                 {"image", base + "Image" + sep + "7", folder("M0000007")},
                             }));
    EXPECT_TRUE(std::filesystem::is_directory(folder("D0000124")));  // the shared letter folder is reused
    EXPECT_TRUE(std::filesystem::is_directory(folder("M0000007")));

    std::string v = Vexa();
    std::string first = kHeader + "#PTNDupont\r#PTP\r#PTCD0000123\r#PTGMme\r#PTD\r#PTI\r";
    EXPECT_EQ(v.substr(0, first.size()), first);
    EXPECT_EQ(v.substr(v.size() - kTrailer.size()), kTrailer);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"D0000123", "D0000124", "M0000007"}));
    EXPECT_EQ(Report(), Summary(3, 0, 0));
}

TEST_F(TransferRunTest, FailedPicturesAreSummedUpInReportAndFinalMessage)
{
    WriteSource({Patient(1, "A"), Patient(2, "B")});
    script_.convertedPerCall = 3;
    script_.failedPerCall = 1;  // four walks: 12 converted, 4 failed
    EXPECT_EQ(Run(), TransferOutcome::Completed);
    EXPECT_EQ(Report(), Summary(2, 12, 4));
    EXPECT_EQ(window_.boxes.back().text, std::string(kDone) + "\nEchec de la conversion sur 4 image(s).");
}

TEST_F(TransferRunTest, WalkAskingToStopEndsTheRunWithTrailerAndSummary)
{
    WriteSource({Patient(1, "A"), Patient(2, "B"), Patient(3, "C")});
    script_.stopAtCall = 2;  // the radiographs of the second patient
    EXPECT_EQ(Run(), TransferOutcome::Interrupted);
    ASSERT_EQ(script_.calls.size(), 3u);  // its colour images are not walked
    EXPECT_EQ(Codes(), (std::vector<std::string>{"A0000001", "B0000002"}));
    EXPECT_EQ(Vexa().substr(Vexa().size() - kTrailer.size()), kTrailer);
    EXPECT_EQ(Report(), Summary(1, 0, 0));
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{kStopped, kAppTitle, kMbOk}}));
}

// A stop asked for from outside while a patient's pictures are walked: that
// patient is finished, no later one is started, and the run ends as
// interrupted with its trailer, summary and final message; the progress
// counts say how far it went.
TEST_F(TransferRunTest, StopRequestEndsTheRunAfterThePatientUnderWay)
{
    WriteSource({Patient(1, "A"), Patient(2, "B"), Patient(3, "C")});
    script_.stopRequestAtCall = 2;  // the radiographs of the second patient
    script_.convertedPerCall = 1;
    EXPECT_EQ(Run(), TransferOutcome::Interrupted);
    EXPECT_EQ(script_.calls.size(), 4u);  // the second patient's colour images are walked too
    EXPECT_EQ(Codes(), (std::vector<std::string>{"A0000001", "B0000002"}));
    EXPECT_EQ(Vexa().substr(Vexa().size() - kTrailer.size()), kTrailer);
    EXPECT_EQ(Report(), Summary(2, 4, 0));
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{kStopped, kAppTitle, kMbOk}}));
    EXPECT_EQ(window_.captions, (std::vector<std::string>{"1", "2", kFrameCaption}));
    EXPECT_EQ(run_.PatientsDone, 2);
    EXPECT_EQ(run_.PatientsInFile, 3);
    EXPECT_EQ(run_.BlocksDone, 2u);
    EXPECT_EQ(run_.BlockCount, 3u);
}

TEST_F(TransferRunTest, EightCharacterNumberStopsTheRunAtThatPatientAndSaysHowToGoOn)
{
    // A run with its journal is taken up again once the number is put right
    // (the Windows program asks its question); a rehearsal keeps no journal.
    const std::string resume = ", puis relancez le transfert vers la m\xEAme destination et r\xE9pondez Oui \xE0 "
                               "la question de reprise : le transfert reprendra \xE0 ce patient";
    for (bool rehearsal : {false, true}) {
        SetUp();
        SCOPED_TRACE(rehearsal);
        run_.Options.keepSources = rehearsal;
        WriteSource({Patient(1, "Avant"), Patient(12345678, "  Trop "), Patient(2, "Apres")});
        EXPECT_EQ(Run(), TransferOutcome::Interrupted);
        const std::string advice = "corrigez-le dans " + source_ + (rehearsal ? " avant le transfert" : resume);
        EXPECT_EQ(window_.boxes,
                  (std::vector<RecordedBox>{
                      {"12345678", "Num\xE9ro incorrect", kMbOk},
                      {kStopped + ("\nNum\xE9ro incorrect pour le patient n\xB0" "12345678 (Trop) : " + advice + "."),
                       kAppTitle, kMbOk}}));
        EXPECT_EQ(window_.captions, (std::vector<std::string>{"1", "12345678", kFrameCaption}));
        EXPECT_EQ(Codes(), (std::vector<std::string>{"A0000001"}));
        EXPECT_EQ(Vexa().substr(Vexa().size() - kTrailer.size()), kTrailer);
        EXPECT_EQ(Report(), "Patient n\xB0" "12345678 (Trop) : num\xE9ro incorrect, transfert interrompu ; " + advice +
                                "\r\n" + Summary(1, 0, 0));
        EXPECT_EQ(FileExists(target_ + ".reprise"), !rehearsal) << "the journal stays for the resume";
        window_.boxes.clear();
        window_.captions.clear();
    }
}

TEST_F(TransferRunTest, HeaderPatientCountBoundsTheRunOnceExceeded)
{
    struct Case {
        int headerCount;
        size_t converted;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {5, 3}};
    for (const Case& c : cases) {
        SetUp();
        WriteSource({Patient(1, "A"), Patient(2, "B"), Patient(3, "C")}, c.headerCount);
        EXPECT_EQ(Run(), TransferOutcome::Completed);
        EXPECT_EQ(Codes().size(), c.converted) << "header count " << c.headerCount;
        EXPECT_EQ(Report(), Summary(static_cast<int>(c.converted), 0, 0));
    }
}

TEST_F(TransferRunTest, NoBlockConvertsNobody)
{
    WriteSource({});
    EXPECT_EQ(Run(), TransferOutcome::Completed);
    EXPECT_EQ(Vexa(), kHeader + kTrailer);
    EXPECT_EQ(Report(), Summary(0, 0, 0));
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{kDone, kAppTitle, kMbOk}}));
    EXPECT_EQ(window_.captions, (std::vector<std::string>{kFrameCaption}));
}

TEST_F(TransferRunTest, FileShorterThanItsHeaderEndsTheScanQuietly)
{
    WriteSource({Patient(1, "A"), Patient(2, "B"), Patient(3, "C")});
    std::filesystem::resize_file(source_, 3 * 1024 + 100);  // header, two blocks and a piece
    EXPECT_EQ(Run(), TransferOutcome::Completed);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"A0000001", "B0000002"}));
}

TEST_F(TransferRunTest, PicturesOfAPatientWithoutUsableFolderStayInTheSource)
{
    WriteSource({Patient(1, "   "), Patient(2, "/Oblique"), Patient(3, "Bon")});
    EXPECT_EQ(Run(), TransferOutcome::Completed);
    EXPECT_EQ(script_.calls.size(), 2u);  // only the third patient's folders
    EXPECT_EQ(Codes(), (std::vector<std::string>{"", "/0000002", "B0000003"}));
    EXPECT_EQ(Report(),
              "Patient n\xB0" "1 : code patient sans initiale valide, images non transf\xE9r\xE9" "es\r\n"
              "Patient n\xB0" "2 : code patient sans initiale valide, images non transf\xE9r\xE9" "es\r\n" +
                  Summary(3, 0, 0));
}

TEST_F(TransferRunTest, RefusalsShowTheirBoxAndLeaveOnlyTheTargetDirectory)
{
    struct Case {
        const char* what;
        bool sourceExists, targetExists, targetCreatable;
        int format;
        RecordedBox box;
    } cases[] = {
        {"missing source", false, false, true, kTargetVexa, {"Fichier d'origine introuvable", kAppTitle, kMbOk}},
        {"existing target", true, true, true, kTargetVexa,
         {"Fichier de destination existe d\xE9j\xE0", kAppTitle, kMbOk}},
        {"uncreatable VEXA", true, false, false, kTargetVexa,
         {"Impossible de cr\xE9" "er le fichier VEXA", "ERREUR", kMbOk | kMbIconStop}},
        {"uncreatable table", true, false, false, kTargetDbf,
         {"Impossible de cr\xE9" "er la table DBF", "ERREUR", kMbOk | kMbIconStop}},
    };
    for (const Case& c : cases) {
        SetUp();
        window_.Clear();
        if (c.sourceExists)
            WriteSource({Patient(1, "A")});
        if (c.targetExists) {
            std::filesystem::create_directories(targetDir_);
            std::FILE* f = std::fopen(target_.c_str(), "wb");
            std::fputs("earlier", f);
            std::fclose(f);
        }
        if (!c.targetCreatable)
            target_ = targetDir_ + "missing" + sep + "PATIENTS.TXT";  // only one level is created

        EXPECT_EQ(Run(c.format), TransferOutcome::Refused) << c.what;
        EXPECT_EQ(window_.boxes, std::vector<RecordedBox>{c.box}) << c.what;
        EXPECT_TRUE(window_.captions.empty()) << c.what;
        EXPECT_EQ(window_.cursor, RecordingWindow::kArrowCursor);
        EXPECT_EQ(std::filesystem::is_directory(targetDir_), c.targetCreatable) << c.what;
        EXPECT_FALSE(FileExists(targetDir_ + "echecs.txt")) << c.what;
        EXPECT_TRUE(script_.calls.empty());
        if (c.targetExists)
            EXPECT_EQ(Vexa(), "earlier");
        else
            EXPECT_FALSE(FileExists(target_)) << c.what;
    }
}

// A run stopped before its end leaves its journal; the next run to that
// target asks whether to take it up. "Non" changes nothing, "Oui" makes the
// target again and completes. A rehearsal does not keep or take up a journal.
TEST_F(TransferRunTest, AnInterruptedTargetIsTakenUpOnlyWhenTheOperatorSaysYes)
{
    WriteSource({Patient(1, "A"), Patient(2, "B"), Patient(3, "C")});
    const std::string journal = target_ + ".reprise";
    run_.Options.keepSources = true;
    script_.stopRequestAtCall = 2;
    EXPECT_EQ(Run(), TransferOutcome::Interrupted);
    EXPECT_FALSE(FileExists(journal)) << "a rehearsal keeps no journal";

    std::filesystem::remove_all(targetDir_);
    run_.Options.keepSources = false;
    run_.StopRequested = false;
    script_ = WalkScript{};
    script_.stopRequestAtCall = 2;
    EXPECT_EQ(Run(), TransferOutcome::Interrupted);
    ASSERT_TRUE(FileExists(journal));
    const std::string vexa = Vexa(), report = Report(), journalBytes = ReadWholeFile(journal);
    const RecordedBox question{kResumeQuestion, kAppTitle, kMbYesNo | kMbIconQuestion};
    EXPECT_EQ(std::string(kResumeQuestion),
              "Un transfert interrompu vers cette destination a \xE9t\xE9 trouv\xE9. Le reprendre ?");

    struct Case {
        const char* what;
        bool keepSources;
        int answer;
        std::vector<RecordedBox> boxes;
    } refusals[] = {
        {"answered no", false, 7, {question}},
        {"a rehearsal", true, kIdYes, {{"Fichier de destination existe d\xE9j\xE0", kAppTitle, kMbOk}}},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        run_.StopRequested = false;
        run_.Options.keepSources = c.keepSources;
        window_.Clear();
        window_.answer = c.answer;
        script_ = WalkScript{};
        EXPECT_EQ(Run(), TransferOutcome::Refused);
        EXPECT_EQ(window_.boxes, c.boxes);
        EXPECT_TRUE(script_.calls.empty());
        EXPECT_EQ(Vexa(), vexa);
        EXPECT_EQ(Report(), report);
        EXPECT_EQ(ReadWholeFile(journal), journalBytes);
    }

    run_.Options.keepSources = false;
    window_.Clear();
    window_.answer = kIdYes;
    script_ = WalkScript{};
    EXPECT_EQ(Run(), TransferOutcome::Completed);
    EXPECT_EQ(window_.boxes.front(), question);
    EXPECT_EQ(window_.boxes.back().text, "Transfert termin\xE9.");
    EXPECT_EQ(Codes(), (std::vector<std::string>{"A0000001", "B0000002", "C0000003"}));
    EXPECT_EQ(Report(), Summary(3, 0, 0));
    EXPECT_FALSE(FileExists(journal));

    // Started to resume, the run asks nothing; with no journal the target is
    // an existing one, refused.
    window_.Clear();
    run_.Options.resume = true;
    EXPECT_EQ(Run(), TransferOutcome::Refused);
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{{"Fichier de destination existe d\xE9j\xE0", kAppTitle, kMbOk}}));
}

TEST_F(TransferRunTest, SecondRunOnTheSameTargetLeavesTheFirstReport)
{
    WriteSource({Patient(1, "A")});
    ASSERT_EQ(Run(), TransferOutcome::Completed);
    std::string report = Report();
    EXPECT_EQ(Run(), TransferOutcome::Refused);
    EXPECT_EQ(Report(), report);
}

// A backend that hands the run another stream for its target file: the
// target reopened read-only (every write fails), or a device that is full.
class FailingTargetStream : public platform::ForwardingBackend {
public:
    FailingTargetStream(const std::string& target, const std::string& standIn, const char* standInMode)
        : ForwardingBackend(platform::SystemBackend()), target_(target), standIn_(standIn), mode_(standInMode)
    {
    }
    std::FILE* OpenStream(const char* path, const char* mode) override
    {
        std::FILE* f = inner_.OpenStream(path, mode);
        if (target_ != path || !f)
            return f;
        std::fclose(f);
        return std::fopen(standIn_.c_str(), mode_);
    }

private:
    std::string target_, standIn_;
    const char* mode_;
};

TEST_F(TransferRunTest, VexaWriteFailureInterruptsAfterTheTrailerCheck)
{
    WriteSource({Patient(1, "A"), Patient(2, "B")});
    FailingTargetStream backend(target_, target_, "rb");
    platform::SetBackend(&backend);
    TransferOutcome outcome = Run();
    platform::SetBackend(nullptr);

    EXPECT_EQ(outcome, TransferOutcome::Interrupted);
    RecordedBox writeError{"Erreur en \xE9" "criture du fichier VEXA.", "ERREUR", kMbOk | kMbIconStop};
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{writeError, writeError, {kStopped, kAppTitle, kMbOk}}));
    EXPECT_TRUE(script_.calls.empty());  // no picture of an unwritten patient
    EXPECT_EQ(Report(), Summary(0, 0, 0));
}

TEST_F(TransferRunTest, FullDeviceIsFoundAtThePatientBeforeItsPictures)
{
    if (!FileExists("/dev/full"))
        GTEST_SKIP() << "needs a device that is always full";
    WriteSource({Patient(1, "A")});
    FailingTargetStream backend(target_, "/dev/full", "wb");  // buffered lines fail when flushed
    platform::SetBackend(&backend);
    TransferOutcome outcome = Run();
    platform::SetBackend(nullptr);

    EXPECT_EQ(outcome, TransferOutcome::Interrupted);
    RecordedBox writeError{"Erreur en \xE9" "criture du fichier VEXA.", "ERREUR", kMbOk | kMbIconStop};
    EXPECT_EQ(window_.boxes, (std::vector<RecordedBox>{writeError, writeError, {kStopped, kAppTitle, kMbOk}}));
    EXPECT_TRUE(script_.calls.empty());  // the patient's lines are not on disk: its pictures stay
    EXPECT_EQ(Report(), Summary(0, 0, 0));
}

// The system is kept awake from the start of the run to its end, and the
// request is given back once, however the run ends.
TEST_F(TransferRunTest, SystemIsKeptAwakeDuringTheRunAndReleasedWhateverTheEnd)
{
    struct Case {
        const char* what;
        bool sourceExists;
        int stopAtCall;
        TransferOutcome outcome;
        size_t walks;
    } cases[] = {
        {"completed", true, -1, TransferOutcome::Completed, 4},
        {"interrupted", true, 1, TransferOutcome::Interrupted, 2},
        {"refused", false, -1, TransferOutcome::Refused, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        script_ = WalkScript{};
        script_.stopAtCall = c.stopAtCall;
        if (c.sourceExists)
            WriteSource({Patient(1, "A"), Patient(2, "B")});
        AwakeRecorder recorder;
        g_awake = &recorder;
        EXPECT_EQ(Run(), c.outcome) << c.what;
        g_awake = nullptr;
        EXPECT_EQ(script_.awakeAtCall, std::vector<bool>(c.walks, true)) << c.what;
        EXPECT_EQ(recorder.requests, (std::vector<bool>{true, false})) << c.what;
    }
}

// A run of a minute or more gives its duration in the final message, on
// the run's clock; a shorter one does not.
TEST_F(TransferRunTest, FinalMessageGivesTheDurationOfALongRun)
{
    struct Case {
        double secondsPerWalk;
        int failedPerWalk;
        const char* message;
    } cases[] = {
        {14.5, 0, kDone},
        {15, 0, "Transfert termin\xE9.\nDur\xE9" "e du transfert : 1 min 00 s"},
        {900, 1, "Transfert termin\xE9.\nEchec de la conversion sur 4 image(s).\nDur\xE9" "e du transfert : 1 h 00 min 00 s"},
    };
    for (const Case& c : cases) {
        SetUp();
        script_ = WalkScript{};
        script_.failedPerCall = c.failedPerWalk;
        window_ = RecordingWindow{};
        WriteSource({Patient(1, "A"), Patient(2, "B")});
        double now = 5000;
        run_.Clock = [&now] { return now; };
        script_.onCall = [&] { now += c.secondsPerWalk; };
        EXPECT_EQ(Run(), TransferOutcome::Completed);
        ASSERT_FALSE(window_.boxes.empty());
        EXPECT_EQ(window_.boxes.back().text, c.message);
    }
}

// Once the run has gone ten seconds it counts what the source's picture
// folders still hold, and adds what it did by then: the whole run's work.
TEST_F(TransferRunTest, CensusOfTheSourceIsTakenOnceTheRunHasGoneTenSeconds)
{
    struct Case {
        double secondsPerWalk;
        bool taken;
        int pictures;  // 3 in the folders, and the 2 the walks counted before the census
    } cases[] = {{1, false, 0}, {8, true, 3 + 2}};
    for (const Case& c : cases) {
        SetUp();
        script_ = WalkScript{};
        script_.convertedPerCall = 1;
        WriteSource({Patient(1, "A"), Patient(2, "B"), Patient(3, "C"), Patient(4, "D")});
        const std::string base = root_ + "TAVROW" + sep;
        for (const auto& [folder, bytes] : {std::pair{"Xray", 10}, std::pair{"Image", 20}}) {
            std::filesystem::create_directories(base + folder + sep + "7" + sep + "sub");
            std::ofstream(base + folder + sep + "7" + sep + "a.tif") << std::string(bytes, 'x');
        }
        std::ofstream(base + "Xray" + sep + "7" + sep + "b.TIF") << std::string(30, 'x');
        std::ofstream(base + "Xray" + sep + "7" + sep + "notes.txt") << "not a picture";
        double now = 0;
        run_.Clock = [&now] { return now; };
        script_.onCall = [&] { now += c.secondsPerWalk; };
        EXPECT_EQ(Run(), TransferOutcome::Completed);
        EXPECT_EQ(run_.CensusTaken, c.taken);
        EXPECT_EQ(run_.PicturesInAll, c.pictures);
        EXPECT_EQ(run_.BytesInAll, c.taken ? 60u : 0u);
    }
}

// The folders the run asks the system for.
class FolderRecorder : public platform::ForwardingBackend {
public:
    FolderRecorder() : ForwardingBackend(platform::SystemBackend()) { platform::SetBackend(this); }
    ~FolderRecorder() override { platform::SetBackend(nullptr); }
    bool CreateDirectory(const char* path) override
    {
        ++made;
        return ForwardingBackend::CreateDirectory(path);
    }
    int made = 0;
};

// A practice of many patients without pictures costs the same per patient
// with workers as with one: each patient's two folders are asked for once,
// and the target's folders, which the run fills with its own patient
// folders, are not read again whatever their size.
TEST_F(TransferRunTest, ManyPatientsCostTheSameWithWorkersAsWithOne)
{
    struct Figures {
        int made = 0;
        uint64_t reads = 0;
    };
    auto runOf = [&](int patients, int workers) {
        SetUp();
        std::vector<SourcePatient> practice;
        for (int i = 0; i < patients; ++i) {
            practice.push_back(SyntheticPatient(i));
            practice.back().statusFlags = 0x80;  // every one in use
            practice.back().statusByte = 0x01;
        }
        WriteSource(practice);
        ::Run run(window_);
        run.Options.workers = workers;
        Figures f;
#ifndef _WIN32
        const uint64_t before = platform::FolderReads();
#endif
        {
            FolderRecorder recorder;
            EXPECT_EQ(TransferRun(run, source_.c_str(), target_.c_str(), kTargetVexa), TransferOutcome::Completed);
            f.made = recorder.made;
        }
#ifndef _WIN32
        f.reads = platform::FolderReads() - before;
#endif
        EXPECT_EQ(run.PatientsDone, patients);
        return f;
    };
    constexpr int kSmall = 100, kLarge = 600;
    const Figures small = runOf(kSmall, 1);
    for (int workers : {1, 2, 8}) {
        const Figures large = runOf(kLarge, workers);
        EXPECT_EQ(large.made - small.made, 2 * (kLarge - kSmall)) << workers << " workers";
        EXPECT_LE(large.reads, small.reads) << workers << " workers";
    }
}

}  // namespace
