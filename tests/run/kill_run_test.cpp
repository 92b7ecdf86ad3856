// The console program killed with SIGKILL at seeded random moments and at
// each step of its journal's life, on the sample practice, against the same
// run left to its end: a killed run has only deleted sources, each one whose
// targets stand complete as the whole run makes them, and has made no file
// the whole run does not make but its journal; the same command with
// --resume then ends in the whole run's files, byte for byte: the picture
// targets, the sources left, the target file and the report. The seed is
// printed; TKX_KILL_SEED replays it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp1252_utf8.h"
#include "run/run_journal.h"
#include "tests/images/practice_run.h"
#include "tests/patients/scratch.h"
#include "tests/support/kill_harness.h"

namespace {

namespace kh = killharness;

std::vector<std::string> Arguments(const kh::Practice& p, int jobs, bool resume = false)
{
    std::vector<std::string> args{"--source", p.Source(), "--target", p.Target(), "--jobs", std::to_string(jobs)};
    if (resume)
        args.push_back("--resume");
    return args;
}

std::string JournalOf(const kh::Practice& p) { return p.Target() + ".reprise"; }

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

// The whole run of the sample practice, and what it makes of each picture.
struct WholeRun {
    kh::Tree original;  // the practice's TAVROW before any run
    kh::Tree targets;   // KX after the whole run, with the practice's folder named alike
    kh::Tree sources;   // TAVROW after it
    std::vector<PictureFiles> pictures;
    size_t converted = 0;  // pictures whose source the whole run deleted
    std::chrono::microseconds lasted{0};
};

constexpr int kOrdinaryPatients = 12;

class KillAndResume : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        whole_ = new WholeRun;
        std::string error;
        kh::Practice p;
        ASSERT_TRUE(kh::MakePractice(ScratchDir("kill_whole"), kOrdinaryPatients, &p, &error)) << error;
        whole_->original = kh::ReadTree(p.dir + "TAVROW");
        kh::Child child = kh::Start(TKX_TAVROKX, Arguments(p, 2), p.dir + "out", p.dir + "err");
        ASSERT_GT(child.pid, 0);
        const kh::Ending ended = kh::Wait(child);
        ASSERT_FALSE(ended.killed);
        ASSERT_EQ(ended.exitStatus, 0) << ReadWholeFile(p.dir + "out");
        whole_->lasted = ended.lasted;
        whole_->targets = kh::ReadTree(p.dir + "KX", p.dir);
        whole_->sources = kh::ReadTree(p.dir + "TAVROW");
        whole_->pictures = MapPictures(p, kh::ReadTree(p.dir + "KX"));
        for (const PictureFiles& f : whole_->pictures)
            whole_->converted += whole_->sources.count(f.source) ? 0 : 1;
        ASSERT_GT(whole_->converted, 10u);
        ASSERT_FALSE(whole_->targets.count("PATIENTS.TXT.reprise"));
    }
    static void TearDownTestSuite()
    {
        delete whole_;
        whole_ = nullptr;
    }

    void SetUp() override
    {
        if (!whole_ || whole_->pictures.empty())
            GTEST_SKIP() << "the whole run failed";
    }

    kh::Practice Fresh(const std::string& name)
    {
        kh::Practice p;
        std::string error;
        EXPECT_TRUE(kh::MakePractice(ScratchDir(name), kOrdinaryPatients, &p, &error)) << error;
        return p;
    }

    // What a killed run left: sources only ever deleted, each deleted one
    // with its targets as the whole run made them, no file the whole run
    // does not make but the journal. Returns the sources gone.
    size_t CheckKilled(const kh::Practice& p)
    {
        const kh::Tree left = kh::ReadTree(p.dir + "TAVROW");
        const kh::Tree targets = kh::ReadTree(p.dir + "KX");
        kh::Tree unchanged;
        for (const auto& [path, bytes] : left)
            if (whole_->original.count(path))
                unchanged[path] = whole_->original.at(path);
        EXPECT_EQ(kh::TreeDiff(unchanged, left, "practice", "killed run"), "");
        size_t gone = 0;
        kh::Tree expected, made;
        for (const PictureFiles& picture : whole_->pictures) {
            if (left.count(picture.source))
                continue;
            ++gone;
            EXPECT_FALSE(whole_->sources.count(picture.source)) << picture.source << " was kept by the whole run";
            for (const std::string& t : picture.targets) {
                expected[t] = whole_->targets.at(t);
                if (targets.count(t))
                    made[t] = targets.at(t);
            }
        }
        EXPECT_EQ(kh::TreeDiff(expected, made, "whole run", "killed run"), "");
        EXPECT_EQ(whole_->original.size() - left.size(), gone) << "a source was deleted that no mapped picture explains";
        // The journal, or the one being made when the kill came.
        for (const auto& entry : targets)
            EXPECT_TRUE(whole_->targets.count(entry.first) || entry.first == "PATIENTS.TXT.reprise" ||
                        entry.first == "PATIENTS.TXT.reprise.tmp")
                << entry.first;
        return gone;
    }

    // Resumes the killed run, or for a run that had ended by itself or had
    // not made its journal yet, checks what --resume does then; either way
    // the practice must end as the whole run left its own.
    void ResumeAndCompare(const kh::Practice& p, int jobs)
    {
        const bool journal = std::filesystem::exists(JournalOf(p));
        const bool target = std::filesystem::exists(p.Target());
        const kh::Tree before = kh::ReadTree(p.dir);
        kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p, jobs, true), p.dir + "out", p.dir + "err");
        ASSERT_GT(c.pid, 0);
        const kh::Ending e = kh::Wait(c);
        ASSERT_FALSE(e.killed);
        if (!journal && target) {
            // A completed run's files are never touched by --resume.
            EXPECT_EQ(e.exitStatus, 2);
            kh::Tree after = kh::ReadTree(p.dir);
            after.erase("out");
            after.erase("err");
            kh::Tree was = before;
            was.erase("out");
            was.erase("err");
            EXPECT_EQ(kh::TreeDiff(was, after, "before --resume", "after"), "");
        } else {
            EXPECT_EQ(e.exitStatus, 0) << ReadWholeFile(p.dir + "out") << ReadWholeFile(p.dir + "err");
        }
        EXPECT_EQ(kh::TreeDiff(whole_->targets, kh::ReadTree(p.dir + "KX", p.dir), "whole run", "resumed run"), "");
        EXPECT_EQ(kh::TreeDiff(whole_->sources, kh::ReadTree(p.dir + "TAVROW"), "whole run", "resumed run"), "");
    }

    static WholeRun* whole_;
};

WholeRun* KillAndResume::whole_ = nullptr;

TEST_F(KillAndResume, KilledAtRandomMomentsThenResumedEqualsOneRun)
{
    const uint64_t first = kh::SeedFromEnvironment(20261216);
    std::printf("kill seeds %llu and the next (TKX_KILL_SEED replays them)\n", static_cast<unsigned long long>(first));
    int k = 0;
    for (const uint64_t seed : {first, first + 1}) {
        for (const int jobs : {1, 2}) {
            kh::Delays delays(seed * 2 + static_cast<uint64_t>(jobs));
            for (int round = 0; round < 2; ++round, ++k) {
                const auto delay = delays.Next(whole_->lasted);
                SCOPED_TRACE("--jobs " + std::to_string(jobs) + ", kill after " + std::to_string(delay.count()) +
                             " us, seed " + std::to_string(seed));
                const kh::Practice p = Fresh("kill_random_" + std::to_string(k));
                kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p, jobs), p.dir + "out", p.dir + "err");
                ASSERT_GT(c.pid, 0);
                const kh::Ending e = kh::KillAfter(c, delay);
                const size_t gone = CheckKilled(p);
                std::printf("seed %llu, --jobs %d: %s after %lld us, %zu of %zu sources gone\n",
                            static_cast<unsigned long long>(seed), jobs, e.killed ? "killed" : "ended",
                            static_cast<long long>(e.lasted.count()), gone, whole_->converted);
                ResumeAndCompare(p, jobs);
            }
        }
    }
}

// The journal's life, each step caught by watching the files: a kill before
// the journal exists, right after it is made, once the first source went,
// and once the report holds its summary (the last record is in; the journal
// is about to go, or just went).
TEST_F(KillAndResume, KilledAtEachStepOfTheJournalThenResumedEqualsOneRun)
{
    struct Step {
        const char* what;
        std::function<bool(const kh::Practice&)> reached;
        std::optional<bool> journalThere;  // what the kill must find; none: either
    };
    const std::vector<Step> steps{
        {"before the journal exists", [](const kh::Practice&) { return true; }, false},
        {"right after the journal is made",
         [](const kh::Practice& p) { return std::filesystem::exists(JournalOf(p)); }, true},
        {"as the first source goes",
         [](const kh::Practice& p) { return FilesUnder(p.dir + "TAVROW") < whole_->original.size(); }, true},
        {"once the report holds its summary",
         [](const kh::Practice& p) {
             return ReadWholeFile(p.dir + "KX/echecs.txt").find("Nombre de patients convertis") != std::string::npos;
         },
         // The journal goes a few milliseconds after the summary, the
         // process ends a little later: the kill may come on either side.
         std::nullopt},
    };
    int k = 0;
    for (int jobs : {1, 2}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string("kill ") + step.what + ", --jobs " + std::to_string(jobs));
            const kh::Practice p = Fresh("kill_step_" + std::to_string(k++));
            kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p, jobs), p.dir + "out", p.dir + "err");
            ASSERT_GT(c.pid, 0);
            const kh::Ending e = kh::KillWhen(c, [&] { return step.reached(p); }, std::chrono::seconds(60));
            // The last step is a few milliseconds wide; a run that ended
            // before the kill is checked for what --resume does to it.
            if (e.killed && step.journalThere) {
                EXPECT_EQ(std::filesystem::exists(JournalOf(p)), *step.journalThere);
            }
            std::printf("%s, --jobs %d: %s after %lld us\n", step.what, jobs, e.killed ? "killed" : "ended",
                        static_cast<long long>(e.lasted.count()));
            CheckKilled(p);
            ResumeAndCompare(p, jobs);
        }
    }
}

// A kill between a picture's record and its source's deletion leaves the
// record durable and the source there: made here by putting back the
// source of the journal's last picture after a kill. The resume deletes it
// and counts it once.
TEST_F(KillAndResume, APictureRecordedButNotDeletedIsFinishedOnce)
{
    const kh::Practice p = Fresh("kill_recorded");
    kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p, 2), p.dir + "out", p.dir + "err");
    ASSERT_GT(c.pid, 0);
    kh::KillWhen(
        c, [&] { return FilesUnder(p.dir + "TAVROW") + 3 < whole_->original.size(); }, std::chrono::seconds(60));
    CheckKilled(p);
    const std::string journal = ReadWholeFile(JournalOf(p));
    const size_t last = journal.rfind("\nIMAGE\t");
    ASSERT_NE(last, std::string::npos) << journal;
    const size_t from = last + 7;
    const std::string source = journal.substr(from, journal.find('\t', from) - from);
    ASSERT_EQ(source.rfind(p.dir + "TAVROW/", 0), 0u) << source;
    const std::string key = source.substr(p.dir.size() + 7);
    // The kill may have come between that record and the deletion already.
    if (!std::filesystem::exists(source))
        std::ofstream(source, std::ios::binary) << whole_->original.at(key);
    EXPECT_EQ(ReadWholeFile(source), whole_->original.at(key));
    ResumeAndCompare(p, 2);
}

TEST_F(KillAndResume, AResumeKilledInTurnIsResumedAgain)
{
    const uint64_t seed = kh::SeedFromEnvironment(20261216) + 1;
    kh::Delays delays(seed);
    for (int jobs : {1, 2}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs) + ", seed " + std::to_string(seed));
        const kh::Practice p = Fresh("kill_twice_" + std::to_string(jobs));
        kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p, jobs), p.dir + "out", p.dir + "err");
        ASSERT_GT(c.pid, 0);
        kh::KillWhen(
            c, [&] { return FilesUnder(p.dir + "TAVROW") + 4 < whole_->original.size(); }, std::chrono::seconds(60));
        CheckKilled(p);
        kh::Child r = kh::Start(TKX_TAVROKX, Arguments(p, jobs, true), p.dir + "out", p.dir + "err");
        ASSERT_GT(r.pid, 0);
        const kh::Ending e = kh::KillAfter(r, delays.Next(whole_->lasted / 2));
        std::printf("--jobs %d: the resume %s after %lld us\n", jobs, e.killed ? "killed" : "ended",
                    static_cast<long long>(e.lasted.count()));
        CheckKilled(p);
        ResumeAndCompare(p, jobs);
    }
}

// The whole practice folder but the program's own output files.
kh::Tree PracticeFiles(const kh::Practice& p)
{
    kh::Tree tree = kh::ReadTree(p.dir);
    for (const char* own : {"out", "err"})
        tree.erase(own);
    return tree;
}

// A journal line with its checksum, as the program writes one.
std::string JournalLine(const std::string& text)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "\t%08lx\r\n", static_cast<unsigned long>(JournalCrc32(text.data(), text.size())));
    return text + crc;
}

TEST_F(KillAndResume, RefusalsOfAnInterruptedTargetChangeNothing)
{
    const kh::Practice p = Fresh("kill_refusals");
    kh::Child c = kh::Start(TKX_TAVROKX, Arguments(p, 2), p.dir + "out", p.dir + "err");
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(kh::KillWhen(
                    c, [&] { return FilesUnder(p.dir + "TAVROW") + 3 < whole_->original.size(); },
                    std::chrono::seconds(60))
                    .killed);
    const std::string journal = ReadWholeFile(JournalOf(p));
    const size_t headerEnd = journal.find("\r\n") + 2;
    const size_t secondEnd = journal.find("\r\n", headerEnd) + 2;
    ASSERT_LT(secondEnd, journal.size());

    // Each case: the journal as it is made for it, the arguments, and a text
    // the program's output must hold.
    struct Case {
        const char* what;
        std::string journal;
        std::vector<std::string> args;
        std::string says;
    };
    std::string damaged = journal;
    damaged[secondEnd + 8] ^= 1;  // a complete line of the second record
    std::string newer = journal;
    newer.replace(0, headerEnd,
                  JournalLine("TKXREPRISE\t2\t" + p.Source() + "\t" + p.Target() + "\t1"));
    const std::string otherSource = p.dir + "TAVROW/DATAS/COPIE.DAT";
    std::filesystem::copy_file(p.Source(), otherSource);
    std::vector<std::string> withDbf = Arguments(p, 2, true);
    withDbf.insert(withDbf.end(), {"--format", "dbf"});
    std::vector<std::string> withOtherSource = Arguments(p, 2, true);
    withOtherSource[1] = otherSource;
    const std::vector<Case> cases{
        {"a plain run", journal, Arguments(p, 2), "--resume"},
        {"a damaged record", damaged, Arguments(p, 2, true), "endommag\xC3\xA9 (ligne 3)"},
        {"a newer journal", newer, Arguments(p, 2, true), "plus r\xC3\xA9" "cente"},
        {"no journal at all", "", Arguments(p, 2, true), "Fichier de destination existe d\xC3\xA9j\xC3\xA0"},
        {"another target format", journal, withDbf, "autre format de destination"},
        {"another source", journal, withOtherSource, "autre fichier d'origine"},
        {"a file that is no journal", "PATIENTS\r\n", Arguments(p, 2, true), "n'est pas un journal de reprise"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(JournalOf(p));
        if (!k.journal.empty())
            std::ofstream(JournalOf(p), std::ios::binary) << k.journal;
        const kh::Tree before = PracticeFiles(p);
        kh::Child r = kh::Start(TKX_TAVROKX, k.args, p.dir + "out", p.dir + "err");
        ASSERT_GT(r.pid, 0);
        const kh::Ending e = kh::Wait(r);
        EXPECT_EQ(e.exitStatus, 2);
        const std::string said = ReadWholeFile(p.dir + "out") + ReadWholeFile(p.dir + "err");
        EXPECT_NE(said.find(k.says), std::string::npos) << said;
        EXPECT_EQ(kh::TreeDiff(before, PracticeFiles(p), "before", "after the refusal"), "");
    }

    // The journal put back, the resume completes as one run would have.
    std::filesystem::remove(otherSource);
    std::ofstream(JournalOf(p), std::ios::binary) << journal;
    ResumeAndCompare(p, 2);

    // The target of a completed run: --resume refuses and touches nothing.
    const kh::Tree completed = PracticeFiles(p);
    kh::Child again = kh::Start(TKX_TAVROKX, Arguments(p, 2, true), p.dir + "out", p.dir + "err");
    ASSERT_GT(again.pid, 0);
    EXPECT_EQ(kh::Wait(again).exitStatus, 2);
    EXPECT_EQ(kh::TreeDiff(completed, PracticeFiles(p), "completed", "after --resume"), "");
}

// A table target (with its memo and index files) is made again from the
// start by the resume, as the text file is.
TEST_F(KillAndResume, ATableTargetIsMadeAgainByTheResume)
{
    auto arguments = [](const kh::Practice& p, bool resume) {
        std::vector<std::string> args{"--source", p.Source(), "--target", p.dir + "KX/PATIENTS.DBF", "--jobs", "2"};
        if (resume)
            args.push_back("--resume");
        return args;
    };
    const kh::Practice whole = Fresh("kill_dbf_whole");
    kh::Child w = kh::Start(TKX_TAVROKX, arguments(whole, false), whole.dir + "out", whole.dir + "err");
    ASSERT_GT(w.pid, 0);
    ASSERT_EQ(kh::Wait(w).exitStatus, 0);
    const kh::Tree wholeTargets = kh::ReadTree(whole.dir + "KX", whole.dir);
    ASSERT_TRUE(wholeTargets.count("PATIENTS.CDX"));

    const kh::Practice p = Fresh("kill_dbf");
    kh::Child c = kh::Start(TKX_TAVROKX, arguments(p, false), p.dir + "out", p.dir + "err");
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(kh::KillWhen(
                    c, [&] { return FilesUnder(p.dir + "TAVROW") + 5 < whole_->original.size(); },
                    std::chrono::seconds(60))
                    .killed);
    ASSERT_TRUE(std::filesystem::exists(p.dir + "KX/PATIENTS.DBF.reprise"));
    kh::Child r = kh::Start(TKX_TAVROKX, arguments(p, true), p.dir + "out", p.dir + "err");
    ASSERT_GT(r.pid, 0);
    EXPECT_EQ(kh::Wait(r).exitStatus, 0) << ReadWholeFile(p.dir + "out");
    EXPECT_EQ(kh::TreeDiff(wholeTargets, kh::ReadTree(p.dir + "KX", p.dir), "whole run", "resumed run"), "");
    EXPECT_EQ(kh::TreeDiff(kh::ReadTree(whole.dir + "TAVROW"), kh::ReadTree(p.dir + "TAVROW"), "whole run",
                           "resumed run"),
              "");
}

}  // namespace
