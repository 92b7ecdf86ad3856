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
#include "tests/images/practice_run.h"
#include "tests/support/recording_window.h"

namespace {

struct RunSeen {
    TransferOutcome outcome;
    std::vector<RecordedBox> boxes;
    std::vector<std::string> captions;
    int converted, failed;
    std::map<std::string, std::string> targets, sources;
};

RunSeen RunWith(int workers, int format, const std::function<void(const std::string&)>& change = {})
{
    const std::string dir =
        ScratchDir("parallel_run_" + std::to_string(workers) + "_" + std::to_string(format));
    WriteSamplePractice(dir, 24);
    if (change)
        change(dir);

    RecordingWindow window;
    ::Run run(window);
    run.Options.workers = workers;
    const std::string target = dir + (format == kTargetDbf ? "KX/PATIENTS.DBF" : "KX/PATIENTS.TXT");
    RunSeen seen;
    seen.outcome = TransferRun(run, (dir + "TAVROW/DATAS/CLIENTS.DAT").c_str(), target.c_str(), format);
    seen.boxes = window.boxes;
    seen.captions = window.captions;
    seen.converted = run.ImagesConverted;
    seen.failed = run.ImagesFailed;
    seen.targets = FileTree(dir + "KX", dir);
    seen.sources = FileTree(dir + "TAVROW", dir);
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

}  // namespace
