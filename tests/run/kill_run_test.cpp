// The console program killed with SIGKILL at seeded random moments and at a
// chosen point of a run on the sample practice, against the same run left
// to its end: a killed run has only deleted sources, each one whose targets
// stand complete as the whole run makes them, and has made no target file
// the whole run does not make. The seed is printed; TKX_KILL_SEED replays it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/cp1252_utf8.h"
#include "tests/images/practice_run.h"
#include "tests/patients/scratch.h"
#include "tests/support/kill_harness.h"

namespace {

namespace kh = killharness;

std::vector<std::string> Arguments(const kh::Practice& p)
{
    return {"--source", p.Source(), "--target", p.Target(), "--jobs", "2"};
}

// A picture's source under TAVROW and the targets the whole run made of it
// under KX, as keys of the two trees.
struct PictureFiles {
    std::string source;
    std::vector<std::string> targets;
};

std::string Utf8(const std::string& text) { return platform::Cp1252ToUtf8(text.c_str()); }

// The pictures of patients whose number no other patient in use shares (the
// folder of a shared number goes to whichever patient walks it first).
std::vector<PictureFiles> MapPictures(const kh::Practice& p, const kh::Tree& wholeTargets)
{
    std::map<int32_t, int> users;
    for (const SourcePatient& patient : p.patients)
        users[patient.number] += patient.InUse() ? 1 : 0;
    std::vector<PictureFiles> pictures;
    for (const PlacedPicture& placed : p.plan) {
        const SourcePatient* owner = nullptr;
        for (const SourcePatient& patient : p.patients)
            if (patient.number == placed.patientNumber && patient.InUse())
                owner = &patient;
        if (!owner || users[placed.patientNumber] != 1 || PatientFolder(*owner).empty())
            continue;
        PictureFiles files;
        files.source = std::filesystem::relative(OnDisk(PicturePath(p.dir + "TAVROW", placed)), p.dir + "TAVROW").string();
        const std::string folder = Utf8(PatientFolder(*owner).substr(3));  // past "KX/"
        const std::string name = (placed.def.folder == PictureFolder::Xray ? "R" : "S") + placed.def.name;
        const size_t dot = name.rfind('.');
        const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
        std::string page = name;
        for (int k = 2; wholeTargets.count(folder + Utf8(page)); ++k) {
            files.targets.push_back(folder + Utf8(page));
            page = stem + "-" + std::to_string(k) + extension;
        }
        pictures.push_back(files);
    }
    return pictures;
}

size_t FilesUnder(const std::string& root)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

TEST(KillHarness, TreeDiffNamesEachFileAndWhereItDiffers)
{
    const kh::Tree a{{"KX/echecs.txt", "one\r\ntwo\r\nthree\r\n"}, {"KX/R1.TIF", std::string("II*\0\x08", 5)},
                     {"KX/same", "x"}, {"TAVROW/gone.tif", "g"}};
    kh::Tree b = a;
    EXPECT_EQ(kh::TreeDiff(a, b), "");
    b.erase("TAVROW/gone.tif");
    b["KX/new.tif"] = "n";
    b["KX/echecs.txt"] = "one\r\ntwo!\r\nthree\r\n";
    b["KX/R1.TIF"] = std::string("II*\0\x09", 5);
    EXPECT_EQ(kh::TreeDiff(a, b, "whole run", "resumed"),
              "differs: KX/R1.TIF (5 bytes in whole run, 5 in resumed, first difference at byte 4)\n"
              "differs: KX/echecs.txt (17 bytes in whole run, 18 in resumed, first difference at byte 8)\n"
              "  whole run line 2: two\n"
              "  resumed line 2: two!\n"
              "only in resumed: KX/new.tif\n"
              "only in whole run: TAVROW/gone.tif\n");
}

// A report names the practice's folder: read with the folder given, the
// trees of two copies of a practice compare.
TEST(KillHarness, TreesOfTwoCopiesCompareWithTheirFolderNamedAlike)
{
    std::vector<kh::Tree> trees;
    for (const char* copy : {"kill_copy_a", "kill_copy_b"}) {
        const std::string dir = ScratchDir(copy);
        std::filesystem::create_directories(dir + "KX");
        std::ofstream(dir + "KX/echecs.txt", std::ios::binary) << dir << "TAVROW/a.tif : x\r\n" << dir << "b\r\n";
        trees.push_back(kh::ReadTree(dir + "KX", dir));
    }
    EXPECT_EQ(trees[0].at("echecs.txt"), "<practice>/TAVROW/a.tif : x\r\n<practice>/b\r\n");
    EXPECT_EQ(kh::TreeDiff(trees[0], trees[1]), "");
}

TEST(KillHarness, AKilledRunLeavesEveryUnfinishedSourceAsItWas)
{
    const uint64_t seed = kh::SeedFromEnvironment(20261216);
    std::printf("kill seed %llu (TKX_KILL_SEED replays it)\n", static_cast<unsigned long long>(seed));
    std::string error;

    // The whole run, and what it makes of each picture.
    kh::Practice whole;
    ASSERT_TRUE(kh::MakePractice(ScratchDir("kill_whole"), 12, &whole, &error)) << error;
    const kh::Tree original = kh::ReadTree(whole.dir + "TAVROW");
    kh::Child child = kh::Start(TKX_TAVROKX, Arguments(whole), whole.dir + "out", whole.dir + "err");
    ASSERT_GT(child.pid, 0);
    const kh::Ending ended = kh::Wait(child);
    ASSERT_FALSE(ended.killed);
    ASSERT_EQ(ended.exitStatus, 0) << ReadWholeFile(whole.dir + "out");
    const kh::Tree wholeTargets = kh::ReadTree(whole.dir + "KX");
    const kh::Tree wholeSources = kh::ReadTree(whole.dir + "TAVROW");
    const std::vector<PictureFiles> pictures = MapPictures(whole, wholeTargets);
    size_t converted = 0;
    for (const PictureFiles& p : pictures)
        converted += wholeSources.count(p.source) ? 0 : 1;
    ASSERT_GT(converted, 10u);

    kh::Delays delays(seed);
    struct Kill {
        std::string what;
        std::function<kh::Ending(kh::Child&)> how;
    };
    std::vector<Kill> kills;
    for (int k = 0; k < 4; ++k) {
        const auto delay = delays.Next(ended.lasted);
        kills.push_back({"after " + std::to_string(delay.count()) + " us",
                         [delay](kh::Child& c) { return kh::KillAfter(c, delay); }});
    }
    std::string sources;  // the killed run's TAVROW, set before each run
    kills.push_back({"as the first source goes", [&](kh::Child& c) {
                         return kh::KillWhen(
                             c, [&] { return FilesUnder(sources) < original.size(); }, std::chrono::seconds(60));
                     }});

    for (size_t k = 0; k < kills.size(); ++k) {
        SCOPED_TRACE("kill " + kills[k].what + ", seed " + std::to_string(seed));
        kh::Practice p;
        ASSERT_TRUE(kh::MakePractice(ScratchDir("kill_" + std::to_string(k)), 12, &p, &error)) << error;
        sources = p.dir + "TAVROW";
        kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p), p.dir + "out", p.dir + "err");
        ASSERT_GT(c.pid, 0);
        const kh::Ending e = kills[k].how(c);
        const kh::Tree left = kh::ReadTree(p.dir + "TAVROW");
        const kh::Tree targets = kh::ReadTree(p.dir + "KX");

        // The sources were only ever deleted, never changed.
        kh::Tree unchanged;
        for (const auto& [path, bytes] : left)
            if (original.count(path))
                unchanged[path] = original.at(path);
        EXPECT_EQ(kh::TreeDiff(unchanged, left, "practice", "killed run"), "");

        // Each deleted source is accounted for: its targets stand as the
        // whole run made them.
        size_t gone = 0;
        kh::Tree expected, made;
        for (const PictureFiles& picture : pictures) {
            if (left.count(picture.source))
                continue;
            ++gone;
            EXPECT_FALSE(wholeSources.count(picture.source)) << picture.source << " was kept by the whole run";
            for (const std::string& t : picture.targets) {
                expected[t] = wholeTargets.at(t);
                if (targets.count(t))
                    made[t] = targets.at(t);
            }
        }
        EXPECT_EQ(kh::TreeDiff(expected, made, "whole run", "killed run"), "");
        EXPECT_EQ(original.size() - left.size(), gone) << "a source was deleted that no mapped picture explains";

        // No file the whole run would not make.
        for (const auto& entry : targets)
            EXPECT_TRUE(wholeTargets.count(entry.first)) << entry.first;

        std::printf("kill %s: %s after %lld us, %zu of %zu sources gone\n", kills[k].what.c_str(),
                    e.killed ? "killed" : "ended", static_cast<long long>(e.lasted.count()), gone, converted);
        if (k + 1 == kills.size()) {
            // The chosen point is mid-run: some sources gone, not all.
            EXPECT_TRUE(e.killed);
            EXPECT_GE(gone, 1u);
            EXPECT_LT(gone, converted);
        }
    }
}

}  // namespace
