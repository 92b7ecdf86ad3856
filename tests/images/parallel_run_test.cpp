// The whole run with several workers against the same run with one, on the
// sample practice (every layout, failing pictures, awkward patients): the
// same outcome, message boxes, captions in the same order, counters, target
// files byte for byte, report and sources left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "patients/transfer_run.h"
#include "platform/platform.h"
#include "tests/patients/scratch.h"
#include "tests/images/practice_run.h"
#include "tests/support/recording_window.h"

namespace {

struct RunSeen {
    TransferOutcome outcome;
    std::vector<RecordedBox> boxes;
    std::vector<std::string> captions;
    int converted, failed;
    std::map<std::string, std::string> targets, sources;
    uint64_t largest = 0, peak = 0;  // of the run's memory budget: one page's bound, admitted at once
    std::string report;
};

// Optional settings of a run: its practice and its memory.
struct RunSetting {
    std::string name;                                        // of the scratch folder; empty: the sample practice
    std::function<void(const std::string&)> writePractice;  // the practice of `name`
    uint64_t memoryBudget = 0;
    uint64_t memoryLimit = 0;
    int stopAtCaption = 0;  // the run is asked to stop when it shows that caption (from 1); 0: never
};

RunSeen RunWith(int workers, int format, const std::function<void(const std::string&)>& change = {},
                const RunSetting& setting = {})
{
    const std::string dir = ScratchDir((setting.name.empty() ? "parallel_run_" : setting.name + "_") +
                                       std::to_string(workers) + "_" + std::to_string(format));
    if (setting.writePractice)
        setting.writePractice(dir);
    else
        WriteSamplePractice(dir, 24);
    if (change)
        change(dir);

    RecordingWindow window;
    ::Run run(window);
    run.Options.workers = workers;
    run.Options.memoryBudget = setting.memoryBudget;
    run.Options.memoryLimit = setting.memoryLimit;
    int captions = 0;
    window.onCaption = [&](const char*) {
        if (++captions == setting.stopAtCaption)
            run.StopRequested = true;
    };
    const std::string target = dir + (format == kTargetDbf ? "KX/PATIENTS.DBF" : "KX/PATIENTS.TXT");
    RunSeen seen;
    seen.outcome = TransferRun(run, (dir + "TAVROW/DATAS/CLIENTS.DAT").c_str(), target.c_str(), format);
    seen.boxes = window.boxes;
    seen.captions = window.captions;
    seen.converted = run.ImagesConverted;
    seen.failed = run.ImagesFailed;
    seen.targets = FileTree(dir + "KX", dir);
    seen.sources = FileTree(dir + "TAVROW", dir);
    seen.largest = run.Memory.Largest();
    seen.peak = run.Memory.Peak();
    seen.report = ReadWholeFile(dir + "KX/echecs.txt");
    return seen;
}

void ExpectSameRun(const RunSeen& one, const RunSeen& many)
{
    EXPECT_EQ(many.outcome, one.outcome);
    EXPECT_EQ(many.boxes, one.boxes);
    EXPECT_EQ(many.captions, one.captions);
    EXPECT_EQ(many.converted, one.converted);
    EXPECT_EQ(many.failed, one.failed);
    // The table's header carries today's date: the same in both runs.
    EXPECT_TRUE(many.targets == one.targets) << "target files (and the report) differ";
    EXPECT_TRUE(many.sources == one.sources) << "sources left differ";
}

TEST(ParallelRun, SeveralWorkersGiveExactlyTheOneWorkerRun)
{
    for (int format : {kTargetDbf, kTargetVexa}) {
        SCOPED_TRACE(format == kTargetDbf ? "table" : "VEXA");
        const RunSeen one = RunWith(1, format);
        ASSERT_GT(one.converted, 20);
        ASSERT_GT(one.failed, 3);
        for (int workers : {2, 5}) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            ExpectSameRun(one, RunWith(workers, format));
        }
    }
}

// Counts the read handles open at once on one file, whatever its name, and
// holds the first reader of it until a second one has it open too (30 s at
// most), so that the test sees two workers meet on the file.
class MeetingOnOneFile : public platform::ForwardingBackend {
public:
    explicit MeetingOnOneFile(const std::string& path) : ForwardingBackend(platform::SystemBackend())
    {
        EXPECT_TRUE(inner_.FileIdentity(path.c_str(), &file_));
        platform::SetBackend(this);
    }
    ~MeetingOnOneFile() override { platform::SetBackend(nullptr); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override
    {
        platform::FileId id;
        const bool watched = mode == platform::OpenMode::ReadExisting && inner_.FileIdentity(path, &id) && id == file_;
        const platform::FileHandle h = inner_.Open(path, mode);
        if (!watched || h == platform::kInvalidHandle)
            return h;
        std::unique_lock<std::mutex> lock(mutex_);
        watched_.insert(h);
        mostAtOnce = std::max(mostAtOnce, ++open_);
        met_.notify_all();
        if (!waited_) {
            waited_ = true;
            met_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ >= 2; });
        }
        return h;
    }

    bool Close(platform::FileHandle h) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (watched_.erase(h))
                --open_;
        }
        return inner_.Close(h);
    }

    int mostAtOnce = 0;

private:
    platform::FileId file_;
    std::mutex mutex_;
    std::condition_variable met_;
    std::set<platform::FileHandle> watched_;
    int open_ = 0;
    bool waited_ = false;
};

// Several names of one file in a folder (hard links): two workers read the
// file at once under two names, and the run is the one worker's, which
// converts the names one after the other.
TEST(ParallelRun, NamesOfOneFileAreConvertedAsWithOneWorker)
{
    namespace fs = std::filesystem;
    fs::path picture;
    const auto linkPictures = [&](const std::string& dir) {
        // The practice's largest radiograph, under seven more names.
        picture.clear();
        for (const auto& file : fs::recursive_directory_iterator(dir + "TAVROW/Xray"))
            if (file.is_regular_file() && (picture.empty() || file.file_size() > fs::file_size(picture)))
                picture = file.path();
        const fs::path folder = picture.parent_path();
        ASSERT_FALSE(picture.empty());
        for (int n = 1; n <= 7; ++n)
            fs::create_hard_link(picture, folder / ("LIEN" + std::to_string(n) + ".TIF"));
    };
    const RunSeen one = RunWith(1, kTargetVexa, linkPictures);
    std::unique_ptr<MeetingOnOneFile> meeting;
    const RunSeen four = RunWith(4, kTargetVexa, [&](const std::string& dir) {
        linkPictures(dir);
        meeting = std::make_unique<MeetingOnOneFile>(picture.string());
    });
    EXPECT_GE(meeting->mostAtOnce, 2) << "no two workers had the file open at once";
    meeting.reset();
    ExpectSameRun(one, four);
}

// Realistic pictures of one practice: twelve colour pictures and four
// radiographs.
void WriteBudgetPractice(const std::string& dir) { WriteRealisticPractice(dir, 4, 12); }

// Many workers under a budget that holds two of the largest pictures: every
// picture converts as with one worker, and what was admitted at once never
// passed the budget.
TEST(ParallelRun, ABudgetOfTwoPicturesConvertsEverythingAsOneWorker)
{
    RunSetting setting{"memory_budget", WriteBudgetPractice};
    const RunSeen one = RunWith(1, kTargetVexa, {}, setting);
    ASSERT_EQ(one.converted, 16);
    ASSERT_EQ(one.failed, 0);
    ASSERT_GT(one.largest, 1600u * 1200 * 3);  // a colour picture's raster at least
    setting.memoryBudget = 2 * one.largest + one.largest / 2;
    const RunSeen many = RunWith(8, kTargetVexa, {}, setting);
    ExpectSameRun(one, many);
    EXPECT_EQ(many.largest, one.largest);
    EXPECT_LE(many.peak, setting.memoryBudget);
    EXPECT_GE(many.peak, one.largest);
}

// A budget of one picture: the workers wait in line, also for a picture the
// run's thread prepares itself (one named like another's second page), and
// for a stop asked for in the middle, as one worker does.
TEST(ParallelRun, ABudgetOfOnePictureWaitsInLineForTheRunsThreadAndForAStop)
{
    const auto pageName = [](const std::string& dir) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "TAVROW/Image"))
            if (e.path().filename() == "PH0000.TIF")
                std::filesystem::copy_file(e.path(), e.path().parent_path() / "PH0000-2.TIF");
    };
    for (int stopAt : {0, 9}) {
        SCOPED_TRACE(stopAt);
        RunSetting setting{"memory_one_" + std::to_string(stopAt), WriteBudgetPractice};
        setting.stopAtCaption = stopAt;
        const RunSeen one = RunWith(1, kTargetVexa, pageName, setting);
        // Stopped after the folder with the page name, before the end.
        if (stopAt)
            ASSERT_TRUE(one.converted > 5 && one.converted < 17) << one.converted;
        else
            ASSERT_EQ(one.converted, 17);
        ASSERT_EQ(one.outcome, stopAt ? TransferOutcome::Interrupted : TransferOutcome::Completed);
        setting.memoryBudget = one.largest;
        RunSeen many = RunWith(8, kTargetVexa, pageName, setting);
        if (stopAt) {
            // The interrupted runs' journals stay; their checksums cover the
            // runs' own folders.
            EXPECT_EQ(one.targets.count("PATIENTS.TXT.reprise"), 1u);
            EXPECT_EQ(many.targets.erase("PATIENTS.TXT.reprise"), 1u);
            many.targets["PATIENTS.TXT.reprise"] = one.targets.at("PATIENTS.TXT.reprise");
        }
        ExpectSameRun(one, many);
        EXPECT_LE(many.peak, setting.memoryBudget);
    }
}

// A picture whose conversion takes more memory than the process can hold is
// not read: it fails with its own line and stays, the others convert.
TEST(ParallelRun, APictureOverTheLimitFailsWithItsLineAndStays)
{
    RunSetting setting{"memory_limit", WriteBudgetPractice};
    // Room for a radiograph (2000 x 1500 gray), not for a colour picture.
    setting.memoryLimit = 2000 * 1500 + (2u << 20);
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const RunSeen run = RunWith(workers, kTargetVexa, {}, setting);
        EXPECT_EQ(run.outcome, TransferOutcome::Completed);
        EXPECT_EQ(run.converted, 4);
        EXPECT_EQ(run.failed, 12);
        size_t lines = 0;
        for (size_t at = 0; (at = run.report.find(" : image trop grande pour la m\xE9moire de cet ordinateur (",
                                                  at)) != std::string::npos;
             ++at)
            ++lines;
        EXPECT_EQ(lines, 12u) << run.report;
        int colourLeft = 0, xrayLeft = 0;
        for (const auto& [path, bytes] : run.sources) {
            colourLeft += path.rfind("Image/", 0) == 0;
            xrayLeft += path.rfind("Xray/", 0) == 0;
        }
        EXPECT_EQ(colourLeft, 12);
        EXPECT_EQ(xrayLeft, 0);
    }
}

}  // namespace
