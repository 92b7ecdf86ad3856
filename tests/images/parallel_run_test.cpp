// The whole run with several workers against the same run with one, on the
// sample practice (every layout, failing pictures, awkward patients): the
// same outcome, message boxes, captions in the same order, counters, target
// files byte for byte, report and sources left.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "patients/transfer_run.h"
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

// Several names of one file in a folder (hard links): a worker that meets
// the file held by another under its other name must not report it as not
// opened, as one worker, converting the names one after the other, never does.
TEST(ParallelRun, NamesOfOneFileAreConvertedAsWithOneWorker)
{
    namespace fs = std::filesystem;
    const auto linkPictures = [](const std::string& dir) {
        // The practice's largest radiograph, under seven more names: its
        // reading takes long enough for the workers to meet on it.
        fs::path picture;
        for (const auto& file : fs::recursive_directory_iterator(dir + "TAVROW/Xray"))
            if (file.is_regular_file() && (picture.empty() || file.file_size() > fs::file_size(picture)))
                picture = file.path();
        const fs::path folder = picture.parent_path();
        ASSERT_FALSE(picture.empty());
        for (int n = 1; n <= 7; ++n)
            fs::create_hard_link(picture, folder / ("LIEN" + std::to_string(n) + ".TIF"));
    };
    const RunSeen one = RunWith(1, kTargetVexa, linkPictures);
    ExpectSameRun(one, RunWith(4, kTargetVexa, linkPictures));
}

}  // namespace
