// The folder walks: names, captions and counters, the four-letter extension,
// a write error that stops the walk and the run, and texts longer than their
// buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "images/image_walk.h"
#include "patients/transfer_run.h"
#include "tests/images/image_test_support.h"
#include "tests/support/recording_window.h"
#include "tools/practice_patients.h"

namespace {

using imagetest::Put;
using imagetest::Report;
constexpr char kSep = platform::kPathSep;

struct Walk {
    const char* name;
    int (*walk)(::Run&, const char*, const char*);
    char prefix;
    std::vector<uint8_t> (*picture)(uint32_t, uint32_t);
};
const Walk kWalks[] = {
    {"radiographs", WalkXrayFolder, 'R', imagetest::Gray8},
    {"colour pictures", WalkImageFolder, 'S', imagetest::Rgb24},
};

class WalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ScratchDir(std::string("walk_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        source_ = dir_ + "TAVROW" + kSep + "Xray" + kSep + "123";
        target_ = dir_ + "KX" + kSep + "D.ZKR" + kSep + "D0000123";
        std::filesystem::create_directories(source_);
        std::filesystem::create_directories(target_);
    }
    std::string In(const std::string& name) const { return source_ + kSep + name; }
    std::string Out(char prefix, const std::string& name) const { return target_ + kSep + prefix + name; }

    std::string dir_, source_, target_;
};

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(WalkTest, EveryPictureIsConvertedUnderItsPrefixAndShownInTheCaption)
{
    for (const Walk& w : kWalks) {
        Put(In("A.TIF"), w.picture(40, 30));
        Put(In("B.TIF"), w.picture(50, 20));
        RecordingWindow window;
        Report report(dir_, window);
        report.run.ImagesConverted = 5;  // the run's count so far
        EXPECT_EQ(w.walk(report.run, source_.c_str(), target_.c_str()), 0) << w.name;
        EXPECT_EQ(Sorted(window.captions), (std::vector<std::string>{"123     A.TIF", "123     B.TIF"})) << w.name;
        EXPECT_EQ(report.run.ImagesConverted, 7) << w.name;
        EXPECT_EQ(report.run.ImagesFailed, 0) << w.name;
        EXPECT_TRUE(FileExists(Out(w.prefix, "A.TIF")) && FileExists(Out(w.prefix, "B.TIF"))) << w.name;
        EXPECT_FALSE(FileExists(In("A.TIF")) || FileExists(In("B.TIF"))) << w.name;
        EXPECT_EQ(report.Text(), "") << w.name;
    }
}

// A stop asked for while a picture is converted (here as its caption shows):
// that picture is finished, the next one is not started and keeps its source.
TEST_F(WalkTest, StopRequestFinishesThePictureUnderWayAndStartsNoOther)
{
    class StoppingWindow : public RecordingWindow {
    public:
        void SetCaption(const char* text) override
        {
            RecordingWindow::SetCaption(text);
            run->StopRequested = true;
        }
        ::Run* run = nullptr;
    };
    for (const Walk& w : kWalks) {
        Put(In("A.TIF"), w.picture(40, 30));
        Put(In("B.TIF"), w.picture(50, 20));
        StoppingWindow window;
        Report report(dir_, window);
        window.run = &report.run;
        EXPECT_EQ(w.walk(report.run, source_.c_str(), target_.c_str()), -1) << w.name;
        ASSERT_EQ(window.captions.size(), 1u) << w.name;
        const std::string first = window.captions[0].substr(window.captions[0].size() - 5);
        const std::string second = first == "A.TIF" ? "B.TIF" : "A.TIF";
        EXPECT_EQ(report.run.ImagesConverted, 1) << w.name;
        EXPECT_EQ(report.run.ImagesFailed, 0) << w.name;
        EXPECT_TRUE(FileExists(Out(w.prefix, first)) && !FileExists(In(first))) << w.name;
        EXPECT_TRUE(FileExists(In(second)) && !FileExists(Out(w.prefix, second))) << w.name;
        EXPECT_EQ(report.Text(), "") << w.name;
        std::filesystem::remove(In(second));
    }
}

// Writes to the target whose path holds `failing` fail, a while after they
// are asked for, so that other workers go on meanwhile; every file created
// is logged. Safe on several threads.
class SlowFailingTarget : public platform::ForwardingBackend {
public:
    explicit SlowFailingTarget(std::string failing)
        : ForwardingBackend(platform::SystemBackend()), failing_(std::move(failing))
    {
        platform::SetBackend(this);
    }
    ~SlowFailingTarget() override { platform::SetBackend(nullptr); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override
    {
        platform::FileHandle h = inner_.Open(path, mode);
        if (h != platform::kInvalidHandle && mode == platform::OpenMode::CreateReadWrite) {
            std::lock_guard<std::mutex> lock(mutex_);
            created_.push_back(path);
            if (std::string(path).find(failing_) != std::string::npos)
                failingHandle_ = h;
        }
        return h;
    }
    bool Write(platform::FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (h != failingHandle_)
                return inner_.Write(h, b, c, d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        *d = 0;
        return false;
    }
    bool Close(platform::FileHandle h) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (h == failingHandle_)
            failingHandle_ = platform::kInvalidHandle;
        return inner_.Close(h);
    }
    std::vector<std::string> Created()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return created_;
    }

private:
    std::string failing_;
    std::mutex mutex_;
    platform::FileHandle failingHandle_ = platform::kInvalidHandle;
    std::vector<std::string> created_;
};

// A write error on the fourth of eight pictures stops the walk there, with
// one worker as with four: the three before are converted, the fourth is
// reported and keeps its source (its partial target stays), and the four
// after keep their sources with no target, although four workers prepared
// some of them meanwhile.
TEST_F(WalkTest, WriteErrorAmidSeveralWorkersStopsWhereOneWorkerStops)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        SetUp();
        for (int k = 1; k <= 8; ++k)
            Put(In("P" + std::to_string(k) + ".TIF"), imagetest::Gray8(100 + k, 80));
        // The order in which the walk meets them.
        const std::vector<std::string> order = imagetest::WalkOrder(source_);
        ASSERT_EQ(order.size(), 8u);

        RecordingWindow window;
        Report report(dir_, window);
        report.run.Options.workers = workers;
        std::vector<std::string> created;
        {
            SlowFailingTarget disk(Out('R', order[3]));
            EXPECT_EQ(WalkXrayFolder(report.run, source_.c_str(), target_.c_str()), -1);
            created = disk.Created();
        }
        std::vector<std::string> captions;
        for (int k = 0; k < 4; ++k)
            captions.push_back("123   " + std::string(order[k].size() < 7 ? 7 - order[k].size() : 0, ' ') + order[k]);
        EXPECT_EQ(window.captions, captions);
        EXPECT_EQ(report.run.ImagesConverted, 3);
        EXPECT_EQ(report.run.ImagesFailed, 1);
        EXPECT_EQ(report.Text(), Out('R', order[3]) + " : Erreur en \xE9" "criture\r\n");
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(order[k]);
            EXPECT_EQ(FileExists(In(order[k])), k >= 3);
            EXPECT_EQ(FileExists(Out('R', order[k])), k <= 3);
        }
        if (workers > 1) {
            bool laterPrepared = false;
            for (int k = 4; k < 8; ++k)
                laterPrepared |= std::find(created.begin(), created.end(), Out('R', order[k])) != created.end();
            EXPECT_TRUE(laterPrepared) << "the workers went on past the failing picture";
        }
    }
}

// Asks for a memory diagnostic box when the source whose path contains
// `name` is opened for reading, as MemAlloc does when an allocation fails
// while a picture is prepared; keeps the asking thread, and holds the
// picture's preparation until the box is shown (5 s at most).
std::atomic<bool> g_boxShown{false};
class DiagnosticOnOpen : public platform::ForwardingBackend {
public:
    explicit DiagnosticOnOpen(std::string name)
        : ForwardingBackend(platform::SystemBackend()), name_(std::move(name))
    {
        platform::SetBackend(this);
    }
    ~DiagnosticOnOpen() override { platform::SetBackend(nullptr); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override
    {
        if (mode == platform::OpenMode::ReadExisting && std::string(path).find(name_) != std::string::npos) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                askedOn = std::this_thread::get_id();
            }
            platform::OwnerlessMessageBox("Erreur Allocation", "GlobalAlloc");
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!g_boxShown && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            shownWhilePreparing = g_boxShown.load();
        }
        return inner_.Open(path, mode);
    }

    std::thread::id askedOn;
    bool shownWhilePreparing = false;

private:
    std::string name_;
    std::mutex mutex_;
};

// A box asked for while a picture is prepared is shown by the run's thread:
// at once with one worker (the run's thread prepares, after the caption),
// and with several before that picture's caption, while the run's thread
// waits for it or for a picture before it.
TEST_F(WalkTest, BoxAskedForOnAWorkerIsShownOnTheRunsThread)
{
    class EventWindow : public RecordingWindow {
    public:
        int MessageBox(const char* text, const char* title, unsigned flags) override
        {
            events.push_back(std::string("box ") + text);
            boxThreads.push_back(std::this_thread::get_id());
            g_boxShown = true;
            return RecordingWindow::MessageBox(text, title, flags);
        }
        void SetCaption(const char* text) override
        {
            events.push_back(std::string("caption ") + text);
            RecordingWindow::SetCaption(text);
        }
        std::vector<std::string> events;
        std::vector<std::thread::id> boxThreads;
    };
    struct Case {
        int workers;
        bool askedOnTheRunsThread;  // else on a worker, and shown before the caption
    };
    for (const Case& c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers");
        Put(In("A.TIF"), imagetest::Gray8(40, 30));
        Put(In("B.TIF"), imagetest::Gray8(50, 20));
        // The diagnostic comes from the first picture the walk meets.
        platform::FindData found;
        platform::FindSearch* search = platform::Current().FindFirst((source_ + kSep + "*.tif").c_str(), &found);
        ASSERT_NE(search, nullptr);
        platform::Current().FindClose(search);
        const std::string first = found.name;
        EventWindow window;
        Report report(dir_, window);
        report.run.Options.workers = c.workers;
        std::thread::id askedOn;
        g_boxShown = false;
        {
            DiagnosticOnOpen disk(In(first));
            EXPECT_EQ(WalkXrayFolder(report.run, source_.c_str(), target_.c_str()), 0);
            askedOn = disk.askedOn;
            // The run's thread does not wait for the picture to end to show it.
            EXPECT_TRUE(disk.shownWhilePreparing);
        }
        const auto& events = window.events;
        ASSERT_EQ(events.size(), 3u);
        const auto caption = std::find(events.begin(), events.end(), "caption 123     " + first);
        ASSERT_NE(caption, events.end());
        const auto box = std::find(events.begin(), events.end(), "box Erreur Allocation");
        ASSERT_NE(box, events.end());
        EXPECT_EQ(box - caption, c.askedOnTheRunsThread ? 1 : -1);
        EXPECT_EQ(askedOn == std::this_thread::get_id(), c.askedOnTheRunsThread);
        EXPECT_EQ(window.boxThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
        EXPECT_EQ(report.run.ImagesConverted, 2);
    }
}

TEST_F(WalkTest, FolderWithoutTifFilesCountsNothing)
{
    Put(In("notes.txt"), {1, 2, 3});
    std::filesystem::create_directories(In("sub.tif"));  // a folder, not a file
    for (const Walk& w : kWalks)
        for (const std::string& folder : {source_, dir_ + "TAVROW" + kSep + "Image" + kSep + "123"}) {
            RecordingWindow window;
            ::Run run(window);
            EXPECT_EQ(w.walk(run, folder.c_str(), target_.c_str()), 0);
            EXPECT_TRUE(window.captions.empty());
            EXPECT_EQ(run.ImagesConverted + run.ImagesFailed, 0);
        }
    EXPECT_TRUE(FileExists(In("notes.txt")));
}

TEST_F(WalkTest, FourLetterExtensionIsConvertedAndCountedOnce)
{
    for (const Walk& w : kWalks) {
        Put(In("x.tiff"), w.picture(30, 30));
        RecordingWindow window;
        Report report(dir_, window);
        EXPECT_EQ(w.walk(report.run, source_.c_str(), target_.c_str()), 0);
        EXPECT_EQ(window.captions, (std::vector<std::string>{"123    x.tiff"}));
        EXPECT_EQ(report.run.ImagesConverted, 1) << w.name;
        EXPECT_EQ(report.run.ImagesFailed, 0) << w.name;
        EXPECT_TRUE(FileExists(Out(w.prefix, "x.tiff"))) << w.name;
        EXPECT_FALSE(FileExists(In("x.tiff"))) << w.name;
        EXPECT_EQ(report.Text(), "");
    }
}

TEST_F(WalkTest, WriteErrorOnTheSecondOfThreeFilesStopsTheWalk)
{
    for (const Walk& w : kWalks) {
        for (const char* name : {"A.TIF", "B.TIF", "C.TIF"})
            Put(In(name), w.picture(30, 30));
        RecordingWindow window;
        Report report(dir_, window);
        imagetest::RecordingBackend backend;
        backend.failCreated = 2;
        EXPECT_EQ(w.walk(report.run, source_.c_str(), target_.c_str()), -1) << w.name;
        EXPECT_EQ(report.run.ImagesConverted, 1) << w.name;
        EXPECT_EQ(report.run.ImagesFailed, 1) << w.name;
        ASSERT_EQ(window.captions.size(), 2u) << w.name;

        // The walk's order is the directory's: name the files by it.
        const std::string first = window.captions[0].substr(8), second = window.captions[1].substr(8);
        std::string third = "A.TIF";
        for (const char* name : {"A.TIF", "B.TIF", "C.TIF"})
            if (name != first && name != second)
                third = name;
        EXPECT_FALSE(FileExists(In(first))) << w.name;
        EXPECT_TRUE(FileExists(In(second))) << w.name;
        EXPECT_TRUE(FileExists(In(third))) << w.name;
        EXPECT_FALSE(FileExists(Out(w.prefix, third))) << w.name;
        EXPECT_EQ(report.Text(), Out(w.prefix, second) + " : Erreur en \xE9" "criture\r\n") << w.name;
        std::filesystem::remove_all(source_);
        std::filesystem::remove_all(target_);
        std::filesystem::create_directories(target_);
    }
}

TEST_F(WalkTest, PathsPastTheLimitAreFailuresAndCaptionsAreCut)
{
    ASSERT_LT(dir_.size(), 150u) << "scratch folder too deep for this test";
    // A source folder of 230 characters: "A.TIF" fits in it, a 40-character name does not.
    const std::string deep = dir_ + std::string(230 - dir_.size() - 4, 'F') + kSep + "123";
    const std::string longName = std::string(36, 'N') + ".tif";
    const std::string hugeName = std::string(200, 'H') + ".tif";
    Put(deep + kSep + "A.TIF", imagetest::Gray8(20, 20));
    Put(deep + kSep + longName, imagetest::Gray8(20, 20));
    // A target folder of 255 characters leaves no room for "RA.TIF".
    const std::string longTarget = dir_ + std::string(255 - dir_.size(), 'T');
    std::filesystem::create_directories(longTarget);

    RecordingWindow window;
    Report report(dir_, window);
    EXPECT_EQ(WalkXrayFolder(report.run, deep.c_str(), target_.c_str()), 0);
    EXPECT_EQ(report.run.ImagesConverted, 1);
    EXPECT_EQ(report.run.ImagesFailed, 1);
    EXPECT_TRUE(FileExists(target_ + kSep + "RA.TIF"));
    EXPECT_TRUE(FileExists(deep + kSep + longName));
    EXPECT_EQ(report.Text(), deep + kSep + longName + " : Impossible d'ouvrir le fichier\r\n");

    Put(deep + kSep + "A.TIF", imagetest::Gray8(20, 20));
    std::filesystem::remove(deep + kSep + longName);
    Put(deep + kSep + hugeName, imagetest::Gray8(20, 20));
    RecordingWindow second;
    Report report2(dir_, second);
    EXPECT_EQ(WalkXrayFolder(report2.run, deep.c_str(), longTarget.c_str()), 0);
    EXPECT_EQ(report2.run.ImagesFailed, 2);
    EXPECT_TRUE(FileExists(deep + kSep + "A.TIF"));
    const std::string text = report2.Text();
    EXPECT_NE(text.find(longTarget + kSep + "RA.TIF : Impossible d'ouvrir le fichier\r\n"), std::string::npos);
    EXPECT_NE(text.find(deep + kSep + hugeName + " : Impossible d'ouvrir le fichier\r\n"), std::string::npos);
    ASSERT_EQ(second.captions.size(), 2u);

    // A folder of 255 characters leaves no room for its search pattern: it
    // is reported, and nothing in it is touched or counted.
    const std::string tooDeep = dir_ + std::string(255 - dir_.size(), 'G');
    Put(tooDeep + kSep + "A.TIF", imagetest::Gray8(20, 20));
    RecordingWindow third;
    Report report3(dir_, third);
    EXPECT_EQ(WalkXrayFolder(report3.run, tooDeep.c_str(), target_.c_str()), 0);
    EXPECT_EQ(report3.run.ImagesConverted + report3.run.ImagesFailed, 0);
    EXPECT_TRUE(FileExists(tooDeep + kSep + "A.TIF"));
    EXPECT_EQ(report3.Text(), tooDeep + kSep + "*.tif : Impossible d'ouvrir le fichier\r\n");
    for (const std::string& caption : second.captions) {
        if (caption.find('H') != std::string::npos) {
            EXPECT_EQ(caption, ("123   " + hugeName).substr(0, 127));
        }
    }
}

// A whole transfer run with a disk that fills up on the second patient's
// radiograph: the run stops there, and every later picture stays.
TEST(TransferWithPicturesTest, WriteErrorInterruptsTheRunAndKeepsLaterSources)
{
    const std::string dir = ScratchDir("walk_run_write_error");
    const std::string base = dir + "TAVROW" + kSep;
    std::filesystem::create_directories(base + "DATAS");
    const std::string source = base + "DATAS" + kSep + "CLIENTS.DAT";
    ASSERT_TRUE(WriteClientsDat(source, {SyntheticPatient(0), SyntheticPatient(1), SyntheticPatient(2)}));
    auto picture = [&](const char* folder, int number, const char* name) {
        return base + folder + kSep + std::to_string(number) + kSep + name;
    };
    const std::string first = picture("Xray", 1000, "A.TIF"), failing = picture("Xray", 1001, "B.TIF"),
                      colour = picture("Image", 1001, "C.TIF"), last = picture("Xray", 1002, "D.TIF");
    for (const std::string& p : {first, failing, last})
        Put(p, imagetest::Gray8(100, 100));
    Put(colour, imagetest::Rgb24(100, 100));

    RecordingWindow window;
    ::Run run(window);
    imagetest::RecordingBackend backend;
    backend.failWritesTo = "RB.TIF";
    const std::string target = dir + "KX" + kSep + "PATIENTS.TXT";
    EXPECT_EQ(TransferRun(run, source.c_str(), target.c_str(), kTargetVexa), TransferOutcome::Interrupted);
    ASSERT_FALSE(window.boxes.empty());
    EXPECT_EQ(window.boxes.back(),
              (RecordedBox{"Transfert interrompu.\nEchec de la conversion sur 1 image(s).", kAppTitle, kMbOk}));
    EXPECT_FALSE(FileExists(first));
    EXPECT_TRUE(FileExists(failing) && FileExists(colour) && FileExists(last));

    std::string failedTarget;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "KX"))
        if (entry.path().filename() == "RB.TIF")
            failedTarget = entry.path().string();
    EXPECT_EQ(ReadWholeFile(dir + "KX" + kSep + "echecs.txt"),
              failedTarget + " : Erreur en \xE9" "criture\r\n"
              "\r\nNombre de patients convertis = 1\r\nNombre d'images trait\xE9" "es = 2\r\n"
              "Dont : converties = 1\r\n       \xE9" "checs     = 1\r\n");
}

}  // namespace
