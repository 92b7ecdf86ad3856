// Whole transfer runs on a small practice while the disk, the files or the
// source fail under them: the target disk full in the table, the VEXA file, a
// picture or the run report; picture folders that cannot be written; source
// pictures removed, unreadable or locked between the directory search and
// their conversion; the source patient file failing or locked; a target
// picture whose close fails. After each run:
// - the run ended as expected (a write error stops it);
// - no source picture was deleted unless its target had been created,
//   written without error and closed, before the deletion; and every
//   deleted picture's target holds its pixels, read back with libtiff;
// - the table (read by python3-dbf) or the VEXA file holds, complete and in
//   order, every patient the run got to before the fault.
// The run's journal failing under it (the disk full, a flush failing) stops
// the run as a write error does, and the same run resumed then ends as one
// uninterrupted run; those runs are made with one worker and with two.
// Disk-full points are placed on real writes: a first run with an unlimited
// disk logs every growth of a target file, and the faulty run gets a disk
// that fills up in the middle of the chosen write.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "patients/patient_record.h"
#include "patients/transfer_run.h"
#include "tests/faults/faulty_disk.h"
#include "tests/patients/scratch.h"
#include "tests/support/recording_window.h"
#include "tests/xbase/python_dbf.h"
#include "tools/practice_patients.h"

namespace {

namespace fs = std::filesystem;
using faults::Event;
using faults::FaultyDisk;
using faults::Growth;
constexpr char kSep = platform::kPathSep;

const platform::Date kToday{2026, 6, 15};

// --- Source pictures, written and read back with libtiff --------------------

struct Picture {
    std::vector<uint8_t> pixels;  // rows top first, samples interleaved
    uint32_t width = 0, height = 0, samples = 0;
};

Picture Pattern(uint32_t width, uint32_t height, uint32_t samples, uint32_t seed)
{
    Picture p{{}, width, height, samples};
    for (uint32_t i = 0; i < width * height * samples; ++i)
        p.pixels.push_back(static_cast<uint8_t>(i * 7 + seed * 31 + i / (width * samples) * 3));
    return p;
}

bool WriteTiff(const std::string& path, const Picture& p, uint16_t compression)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    bool ok = true;
    for (uint32_t y = 0; y < p.height && ok; ++y)
        ok = TIFFWriteScanline(t, const_cast<uint8_t*>(&p.pixels[size_t{y} * p.width * p.samples]), y) == 1;
    TIFFClose(t);
    return ok;
}

// Every image of the file, each read whole; false when libtiff refuses any.
bool ReadTiff(const std::string& path, std::vector<Picture>* images)
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    bool ok = true;
    do {
        Picture p;
        uint16_t samples = 0, bits = 0;
        ok = TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height) &&
             TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples) &&
             TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 8;
        p.samples = samples;
        p.pixels.resize(size_t{p.width} * p.height * p.samples);
        for (uint32_t y = 0; y < p.height && ok; ++y)
            ok = TIFFReadScanline(t, &p.pixels[size_t{y} * p.width * p.samples], y) == 1;
        images->push_back(std::move(p));
    } while (ok && TIFFReadDirectory(t));
    TIFFClose(t);
    return ok;
}

// --- The practice ------------------------------------------------------------

struct SourceFile {
    std::string path;    // in the source folders
    std::string target;  // where the run puts it
    int32_t number;      // of its patient
    Picture picture;     // empty for a damaged file
};

class Practice {
public:
    explicit Practice(const std::string& root) : root_(root)
    {
        for (int i = 1; patients_.size() < 5; ++i)
            if (SyntheticPatient(i).InUse())
                patients_.push_back(SyntheticPatient(i));
        fs::create_directories(root_ + "TAVROW" + kSep + "DATAS");
        source = root_ + "TAVROW" + kSep + "DATAS" + kSep + "CLIENTS.DAT";
        EXPECT_TRUE(WriteClientsDat(source, patients_));

        uint32_t seed = 0;
        for (const SourcePatient& p : patients_) {
            // Sizes of 8192 pixels or more are not enlarged: the target's
            // first image is the source itself.
            Add(p, "Xray", "A.tif", Pattern(120, 90, 1, ++seed), COMPRESSION_NONE);
            Add(p, "Xray", "B.tif", Pattern(300, 200, 1, ++seed), COMPRESSION_LZW);
            Add(p, "Image", "C.tif", Pattern(100, 90, 3, ++seed), COMPRESSION_LZW);
            if (&p == &patients_[2])
                Add(p, "Xray", "D.tif", Picture{}, 0);  // fails, and is reported
        }
    }

    std::string Code(const SourcePatient& p) const
    {
        std::string digits = std::to_string(p.number);
        std::string nom = p.nom.substr(p.nom.find_first_not_of(' '));
        return nom.substr(0, 1) + std::string(7 - digits.size(), '0') + digits;
    }
    std::string Folder(const SourcePatient& p, const char* kind) const
    {
        return root_ + "TAVROW" + kSep + kind + kSep + std::to_string(p.number);
    }

    const std::vector<SourcePatient>& patients() const { return patients_; }
    const std::vector<SourceFile>& files() const { return files_; }
    std::string source;

private:
    void Add(const SourcePatient& p, const char* kind, const char* name, const Picture& picture, uint16_t compression)
    {
        fs::create_directories(Folder(p, kind));
        const std::string path = Folder(p, kind) + kSep + name;
        if (picture.pixels.empty())
            std::ofstream(path, std::ios::binary).write("II*\0\x08\0\0\0\xFF\xFF", 10);
        else
            EXPECT_TRUE(WriteTiff(path, picture, compression)) << path;
        const std::string code = Code(p);
        const std::string target = root_ + "KX" + kSep + code[0] + ".ZKR" + kSep + code + kSep +
                                   (std::string(kind) == "Xray" ? 'R' : 'S') + name;
        files_.push_back({path, target, p.number, picture});
    }

    std::string root_;
    std::vector<SourcePatient> patients_;
    std::vector<SourceFile> files_;
};

// --- What the run left -------------------------------------------------------

// Patient codes of the target, in file order: the table's records, or the
// VEXA file's complete patients (seventeen lines, #PTN to #ATP).
std::vector<std::string> TargetCodes(const std::string& target, int format)
{
    std::vector<std::string> codes;
    if (format == kTargetDbf) {
        pydbf::Table table;
        std::string error;
        EXPECT_TRUE(pydbf::Read(target, &table, &error)) << error;
        for (const pydbf::Record& r : table.records) {
            std::string code = r.values.empty() ? "" : r.values[0];
            codes.push_back(code.substr(0, code.find_last_not_of(' ') + 1));
        }
        return codes;
    }
    static const char* const kTags[17] = {"PTN", "PTP", "PTC", "PTG", "PTD", "PTI", "PTB", "PTM", "PDS",
                                          "PDD", "AA1", "AA2", "ACP", "AVI", "ATD", "ATT", "ATP"};
    std::vector<std::string> lines;
    std::string text = ReadWholeFile(target);
    for (size_t at = 0, cr; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1)
        lines.push_back(text.substr(at, cr - at));
    for (size_t i = 0; i + 17 <= lines.size(); ++i) {
        bool complete = true;
        for (int k = 0; k < 17 && complete; ++k)
            complete = lines[i + k].compare(0, 4, std::string("#") + kTags[k]) == 0;
        if (complete)
            codes.push_back(lines[i + 2].substr(4));
    }
    return codes;
}

struct RunResult {
    TransferOutcome outcome;
    std::vector<RecordedBox> boxes;
    std::vector<Event> events;
    std::vector<Growth> growths;
};

class FaultRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = ScratchDir(std::string("faults_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        platform::SetTodayForTests(&kToday);
    }
    void TearDown() override { platform::SetTodayForTests(nullptr); }

    std::string TargetDirectory() const { return root_ + "KX" + kSep; }
    std::string TargetPath(int format) const
    {
        return TargetDirectory() + (format == kTargetDbf ? "PATIENTS.DBF" : "PATIENTS.TXT");
    }

    // A fresh practice, then one run on the faulty disk prepared by `arm`.
    RunResult Run(int format, const std::function<void(FaultyDisk&, const Practice&)>& arm)
    {
        fs::remove_all(root_);
        practice_ = std::make_unique<Practice>(root_);
        return RunAgain(format, arm);
    }

    // One more run on the practice as the last run left it.
    RunResult RunAgain(int format, const std::function<void(FaultyDisk&, const Practice&)>& arm)
    {
        RecordingWindow window;
        ::Run run(window, options_);
        run_ = &run;
        FaultyDisk disk(TargetDirectory());
        arm(disk, *practice_);
        window.onCaption = onCaption_;
        TransferOutcome outcome =
            TransferRun(run, practice_->source.c_str(), TargetPath(format).c_str(), format);
        run_ = nullptr;
        report_ = run.Report.Text();
        return {outcome, window.boxes, disk.events(), disk.growths()};
    }

    // Target space in use when the disk fills up in the middle of a write:
    // among the growths of the files whose path contains one of `names`, in a
    // first run on an unlimited disk, the one `where` along them (0 the first,
    // 1 the last).
    int64_t FullDuring(int format, std::vector<std::string> names, double where)
    {
        RunResult dry = Run(format, [](FaultyDisk&, const Practice&) {});
        std::vector<Growth> chosen;
        for (const Growth& g : dry.growths)
            for (const std::string& name : names)
                if (g.path.find(name) != std::string::npos) {
                    chosen.push_back(g);
                    break;
                }
        EXPECT_GT(chosen.size(), 2u);
        const Growth& g = chosen.at(static_cast<size_t>(where * static_cast<double>(chosen.size() - 1) + 0.5));
        return g.usedBefore + g.bytes / 2;
    }

    // A picture the run handed over: its target was created, written without
    // a failed write, forced to disk and closed, and its folder forced to
    // disk, all before the source went; and it holds the source's pixels.
    static void CheckHandedOver(const RunResult& run, const SourceFile& f)
    {
        auto removal = std::find_if(run.events.begin(), run.events.end(),
                                    [&](const Event& e) { return e.kind == Event::Remove && e.path == f.path; });
        ASSERT_NE(removal, run.events.end()) << f.path << " vanished without the run removing it";
        auto created = std::find_if(std::make_reverse_iterator(removal), run.events.rend(),
                                    [&](const Event& e) { return e.kind == Event::Create && e.path == f.target; });
        ASSERT_NE(created, run.events.rend()) << f.path << " removed before its target was created";
        const std::string folder = f.target.substr(0, f.target.rfind(kSep));
        bool synced = false, closed = false, folderSynced = false;
        for (auto e = created.base(); e != removal; ++e) {
            if (e->kind == Event::SyncDirectory && e->path == folder)
                folderSynced = closed;
            if (e->path != f.target)
                continue;
            EXPECT_NE(e->kind, Event::WriteFailed) << f.target << " failed a write, yet " << f.path << " went";
            EXPECT_NE(e->kind, Event::SyncFailed) << f.target << " failed its sync, yet " << f.path << " went";
            EXPECT_NE(e->kind, Event::CloseFailed) << f.target << " failed its close, yet " << f.path << " went";
            synced = e->kind == Event::Sync || (synced && e->kind == Event::Close);
            closed = e->kind == Event::Close;
        }
        EXPECT_TRUE(synced) << f.path << " removed before " << f.target << " was forced to disk";
        EXPECT_TRUE(closed) << f.path << " removed while " << f.target << " was still open";
        EXPECT_TRUE(folderSynced) << f.path << " removed before the folder entry of " << f.target
                                  << " was forced to disk";
        std::vector<Picture> images;
        ASSERT_TRUE(ReadTiff(f.target, &images)) << f.target << " is not a complete picture";
        EXPECT_EQ(images.at(0).pixels, f.picture.pixels) << f.target;
    }

    // Every rule of the header comment but the outcome; returns the number
    // of pictures the run handed over. `vanished` was removed by the test.
    int CheckNothingLost(const RunResult& run, int format, const std::string& vanished = "")
    {
        int handedOver = 0;
        for (const SourceFile& f : practice_->files()) {
            if (fs::exists(f.path) || f.path == vanished)
                continue;
            ++handedOver;
            CheckHandedOver(run, f);
        }

        // The patients the run got to: those whose pictures it handed over.
        std::vector<std::string> expected, handled;
        for (const SourcePatient& p : practice_->patients()) {
            expected.push_back(practice_->Code(p));
            const std::string xray = practice_->Folder(p, "Xray") + kSep;
            const std::string image = practice_->Folder(p, "Image") + kSep;
            if (std::any_of(run.events.begin(), run.events.end(), [&](const Event& e) {
                    return e.kind == Event::Remove && (e.path.compare(0, xray.size(), xray) == 0 ||
                                                       e.path.compare(0, image.size(), image) == 0);
                }))
                handled.push_back(practice_->Code(p));
        }
        std::vector<std::string> codes;
        if (fs::exists(TargetPath(format)))
            codes = TargetCodes(TargetPath(format), format);
        EXPECT_LE(codes.size(), expected.size());
        expected.resize(std::min(expected.size(), codes.size()));
        EXPECT_EQ(codes, expected) << "the target holds the source's patients in order, each complete";
        EXPECT_GE(codes.size(), handled.size()) << "a patient whose pictures were walked is missing";
        return handedOver;
    }

    std::string Report() const { return ReadWholeFile(TargetDirectory() + "echecs.txt"); }

    std::string root_;
    std::unique_ptr<Practice> practice_;
    RunOptions options_;
    std::function<void(const char*)> onCaption_;  // given to the run's window
    ::Run* run_ = nullptr;  // during Run()
    std::string report_;    // an analysis's report, held in memory
};

const char kDbfWrite[] = "Erreur en \xE9" "criture du fichier DBF.";
const char kVexaWrite[] = "Erreur en \xE9" "criture du fichier VEXA.";
const char kStopped[] = "Transfert interrompu.";
const char kDone[] = "Transfert termin\xE9.";

bool Shown(const RunResult& run, const std::string& text)
{
    return std::any_of(run.boxes.begin(), run.boxes.end(), [&](const RecordedBox& b) { return b.text == text; });
}
std::string FinalMessage(const RunResult& run) { return run.boxes.empty() ? "" : run.boxes.back().text; }

// --- Target disk full --------------------------------------------------------

TEST_F(FaultRunTest, DiskFullInTheTableStopsTheRunWithTheTableReadable)
{
    const int64_t capacity = FullDuring(kTargetDbf, {"PATIENTS.DBF", "PATIENTS.FPT", "PATIENTS.CDX"}, 0.7);
    RunResult run = Run(kTargetDbf, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    EXPECT_TRUE(Shown(run, kDbfWrite));
    EXPECT_EQ(FinalMessage(run).rfind(kStopped, 0), 0u);
    CheckNothingLost(run, kTargetDbf);
}

TEST_F(FaultRunTest, DiskFullInTheVexaFileStopsTheRun)
{
    const int64_t capacity = FullDuring(kTargetVexa, {"PATIENTS.TXT"}, 0.6);
    RunResult run = Run(kTargetVexa, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    EXPECT_TRUE(Shown(run, kVexaWrite));
    CheckNothingLost(run, kTargetVexa);
}

TEST_F(FaultRunTest, DiskFullInTheVexaTrailerIsNotACompletedTransfer)
{
    const int64_t capacity = FullDuring(kTargetVexa, {"PATIENTS.TXT"}, 1.0);
    RunResult run = Run(kTargetVexa, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    EXPECT_TRUE(Shown(run, kVexaWrite));
    EXPECT_EQ(CheckNothingLost(run, kTargetVexa), static_cast<int>(practice_->files().size()) - 1);
    EXPECT_EQ(TargetCodes(TargetPath(kTargetVexa), kTargetVexa).size(), practice_->patients().size());
}

TEST_F(FaultRunTest, DiskFullInAPictureStopsTheRunAndKeepsItsSource)
{
    for (int format : {kTargetDbf, kTargetVexa}) {
        SCOPED_TRACE(format == kTargetDbf ? "DBF" : "VEXA");
        const int64_t capacity = FullDuring(format, {".ZKR"}, 0.5);
        RunResult run = Run(format, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
        EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
        EXPECT_EQ(FinalMessage(run).rfind(kStopped, 0), 0u);
        const int handedOver = CheckNothingLost(run, format);
        EXPECT_GT(handedOver, 0);
        EXPECT_LT(handedOver, static_cast<int>(practice_->files().size()) - 1);
    }
}

TEST_F(FaultRunTest, DiskFullInTheReportStopsTheRunAtTheNextWrite)
{
    const int64_t capacity = FullDuring(kTargetDbf, {"echecs.txt"}, 0);  // the damaged picture's line
    RunResult run = Run(kTargetDbf, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    CheckNothingLost(run, kTargetDbf);
}

TEST_F(FaultRunTest, DiskFullInTheSummaryLeavesACompletedTransfer)
{
    const int64_t capacity = FullDuring(kTargetVexa, {"echecs.txt"}, 0.8);  // the summary's fourth line
    RunResult run = Run(kTargetVexa, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
    EXPECT_EQ(run.outcome, TransferOutcome::Completed);
    EXPECT_EQ(CheckNothingLost(run, kTargetVexa), static_cast<int>(practice_->files().size()) - 1);
    EXPECT_EQ(TargetCodes(TargetPath(kTargetVexa), kTargetVexa).size(), practice_->patients().size());
}

// --- Target folders that cannot be written -------------------------------------

TEST_F(FaultRunTest, PictureFoldersThatCannotBeWrittenKeepEverySource)
{
    RunResult run = Run(kTargetDbf, [](FaultyDisk& d, const Practice&) { d.readOnlyPictureFolders = true; });
    EXPECT_EQ(run.outcome, TransferOutcome::Completed);
    EXPECT_EQ(CheckNothingLost(run, kTargetDbf), 0);
    EXPECT_EQ(TargetCodes(TargetPath(kTargetDbf), kTargetDbf).size(), practice_->patients().size());
    EXPECT_EQ(FinalMessage(run), std::string(kDone) + "\nEchec de la conversion sur " +
                                     std::to_string(practice_->files().size()) + " image(s).");
}

// --- Source pictures failing between the search and their conversion ---------

struct SourceFault {
    const char* name;
    std::function<void(FaultyDisk&, const std::string& path)> apply;
    const char* reportLine;  // after the path
};

TEST_F(FaultRunTest, SourcePictureFailingAfterTheSearchIsReportedAndKept)
{
    std::vector<platform::FileHandle> held;
    const SourceFault kFaults[] = {
        {"removed", [](FaultyDisk&, const std::string& p) { fs::remove(p); }, " : Impossible d'ouvrir le fichier"},
        {"locked",
         [&](FaultyDisk&, const std::string& p) {
             // Held open for writing, as a program still at work on it would:
             // readers share a file, a writer keeps it.
             held.push_back(platform::SystemBackend().Open(p.c_str(), platform::OpenMode::ReadWriteExisting));
         },
         " : Impossible d'ouvrir le fichier"},
        {"unreadable", [](FaultyDisk& d, const std::string& p) { d.unreadable.push_back(p); },
         " : Erreur en lecture"},
    };
    for (const SourceFault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        std::string victim;
        RunResult run = Run(kTargetDbf, [&](FaultyDisk& d, const Practice& practice) {
            const std::string folder = practice.Folder(practice.patients()[1], "Xray");
            d.onFound = [&, folder](const std::string& path) {
                if (victim.empty() && path.compare(0, folder.size(), folder) == 0) {
                    victim = path;
                    fault.apply(d, path);
                }
            };
        });
        for (platform::FileHandle h : held)
            platform::SystemBackend().Close(h);
        held.clear();

        EXPECT_EQ(run.outcome, TransferOutcome::Completed);
        ASSERT_FALSE(victim.empty());
        EXPECT_EQ(fs::exists(victim), std::string(fault.name) != "removed");
        EXPECT_NE(Report().find(victim + fault.reportLine), std::string::npos) << Report();
        // The victim and the damaged picture fail; everything else goes over.
        EXPECT_EQ(CheckNothingLost(run, kTargetDbf, victim), static_cast<int>(practice_->files().size()) - 2);
        EXPECT_EQ(TargetCodes(TargetPath(kTargetDbf), kTargetDbf).size(), practice_->patients().size());
    }
}

// --- The source patient file -------------------------------------------------------

TEST_F(FaultRunTest, SourceFileFailingMidRunStopsTheRun)
{
    RunResult run = Run(kTargetVexa, [](FaultyDisk& d, const Practice& practice) {
        d.failingSource = practice.source;
        d.failFromOffset = 4 * static_cast<uint32_t>(kPatientBlockSize);
    });
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    EXPECT_EQ(CheckNothingLost(run, kTargetVexa), 3 * 3);  // three pictures each; the damaged one fails
    EXPECT_EQ(TargetCodes(TargetPath(kTargetVexa), kTargetVexa).size(), 3u);
}

TEST_F(FaultRunTest, LockedSourceFileRefusesTheRun)
{
    platform::FileHandle held = platform::kInvalidHandle;
    RunResult run = Run(kTargetDbf, [&](FaultyDisk&, const Practice& practice) {
        // The source program, still running, holds it open for writing.
        held = platform::SystemBackend().Open(practice.source.c_str(), platform::OpenMode::ReadWriteExisting);
    });
    platform::SystemBackend().Close(held);
    EXPECT_EQ(run.outcome, TransferOutcome::Refused);
    EXPECT_EQ(run.boxes, (std::vector<RecordedBox>{{"Fichier d'origine introuvable", kAppTitle, kMbOk}}));
    EXPECT_FALSE(fs::exists(TargetPath(kTargetDbf)));
    EXPECT_EQ(CheckNothingLost(run, kTargetDbf), 0);
}

// --- A target picture whose last bytes may not be on disk ---------------------

TEST_F(FaultRunTest, TargetPictureWhoseSyncOrCloseFailsStopsTheRunAndKeepsItsSource)
{
    for (bool closeFails : {false, true}) {
        SCOPED_TRACE(closeFails ? "close" : "sync");
        RunResult run = Run(kTargetDbf, [&](FaultyDisk& d, const Practice&) {
            (closeFails ? d.failClosesOf : d.failSyncsOf) = "RB.tif";
        });
        EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
        const SourceFile& b = practice_->files()[1];  // the first patient's B.tif
        EXPECT_TRUE(fs::exists(b.path));
        EXPECT_NE(Report().find(b.target + " : Erreur en \xE9" "criture"), std::string::npos) << Report();
        CheckNothingLost(run, kTargetDbf);
    }
}

// --- A stop during the analysis ----------------------------------------------

TEST_F(FaultRunTest, StopDuringTheAnalysisEndsItInterruptedHavingWrittenNothing)
{
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        options_.dryRun = true;
        options_.workers = workers;
        std::map<std::string, std::string> before;
        RunResult run = Run(
            kTargetDbf,
            [&](FaultyDisk&, const Practice& practice) {
                for (const SourceFile& f : practice.files())
                    before[f.path] = ReadWholeFile(f.path);
                // Asked for once the run comes to the third patient (the
                // caption names the patient by number, as the folder does).
                const std::string folder = practice.Folder(practice.patients()[2], "Xray");
                const std::string number = folder.substr(folder.rfind(kSep) + 1);
                onCaption_ = [this, number](const char* caption) {
                    if (caption == number)
                        run_->StopRequested = true;
                };
            });
        onCaption_ = nullptr;
        EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
        EXPECT_TRUE(run.boxes.empty()) << "an analysis ends without the run's final box";
        EXPECT_FALSE(fs::exists(TargetDirectory())) << "an analysis makes no folder";
        for (const Event& e : run.events)
            EXPECT_EQ(e.kind, Event::Search) << "an analysis created, synced or removed " << e.path;
        for (const auto& [path, bytes] : before)
            EXPECT_EQ(ReadWholeFile(path), bytes) << path;
        // Stopped at the third patient: two analysed, and no folder named as
        // left in place since the rest of the file was never reached.
        EXPECT_NE(report_.find("\r\nNombre de patients convertis = 2\r\n"), std::string::npos) << report_;
        EXPECT_EQ(report_.find("dossier laiss"), std::string::npos) << report_;
    }
}

// --- Pictures prepared ahead -------------------------------------------------

// With several workers, the next patients' pictures are prepared while the
// first patient's are finished. A stop then drops them: their targets and
// the folders made for them go again, their sources stay.
TEST_F(FaultRunTest, StopDropsWhatWasPreparedForLaterPatients)
{
    options_.workers = 3;
    std::mutex mutex;
    std::condition_variable changed;
    bool thirdMade = false;
    RunResult run = Run(kTargetVexa, [&](FaultyDisk& d, const Practice& practice) {
        const std::string third = practice.Code(practice.patients()[2]);
        d.onCreate = [&, third](const std::string& path) {
            if (path.find(kSep + third + kSep) == std::string::npos)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            thirdMade = true;
            changed.notify_all();
        };
        // The run's thread holds at the first picture until one of the
        // third patient's is made ahead, then the stop is asked for.
        onCaption_ = [&](const char* caption) {
            if (run_->StopRequested || std::string(caption).find(".tif") == std::string::npos)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return thirdMade; });
            run_->StopRequested = true;
        };
    });
    onCaption_ = nullptr;
    EXPECT_TRUE(thirdMade) << "nothing of the third patient was prepared ahead";
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    EXPECT_EQ(CheckNothingLost(run, kTargetVexa), 1) << "the picture being finished, and no other";
    const std::string first = practice_->Code(practice_->patients()[0]);
    for (size_t i = 1; i < practice_->patients().size(); ++i) {
        const std::string code = practice_->Code(practice_->patients()[i]);
        const std::string letter = TargetDirectory() + code[0] + ".ZKR";
        EXPECT_FALSE(fs::exists(letter + kSep + code)) << code;
        if (code[0] != first[0]) {
            EXPECT_FALSE(fs::exists(letter)) << code;
        }
    }
    for (const SourceFile& f : practice_->files())
        EXPECT_EQ(fs::exists(f.target), !fs::exists(f.path)) << f.path;
}

// --- The journal ------------------------------------------------------------

// Every source the run deleted went after its picture's record was forced to
// disk: the last flush of the journal before each removal succeeded (a
// resumed run makes its journal again, under a temporary name, first).
void CheckRecordedBeforeDeletion(const RunResult& run, const Practice& practice, const std::string& journal)
{
    for (const SourceFile& f : practice.files()) {
        auto removal = std::find_if(run.events.begin(), run.events.end(),
                                    [&](const Event& e) { return e.kind == Event::Remove && e.path == f.path; });
        if (removal == run.events.end())
            continue;
        auto last = std::find_if(std::make_reverse_iterator(removal), run.events.rend(),
                                 [&](const Event& e) { return e.path.rfind(journal, 0) == 0 && e.kind != Event::Close; });
        ASSERT_NE(last, run.events.rend()) << f.path << " removed without a journal record";
        EXPECT_EQ(last->kind, Event::Sync) << f.path << " removed after its record failed";
    }
}

// The journal is the only way back to a whole target: a completed run
// removes it only once the table, its memo and index files, the report and
// their folder are on disk; a table file that cannot be forced keeps it.
TEST_F(FaultRunTest, JournalGoesOnlyOnceEveryTargetFileIsOnDisk)
{
    const std::string journal = TargetPath(kTargetDbf) + ".reprise";
    RunResult clean = Run(kTargetDbf, [](FaultyDisk&, const Practice&) {});
    ASSERT_EQ(clean.outcome, TransferOutcome::Completed);
    const auto removal = std::find_if(clean.events.begin(), clean.events.end(),
                                      [&](const Event& e) { return e.kind == Event::Remove && e.path == journal; });
    ASSERT_NE(removal, clean.events.end());
    for (const char* name : {"PATIENTS.DBF", "PATIENTS.FPT", "PATIENTS.CDX", "echecs.txt"}) {
        const std::string path = TargetDirectory() + name;
        EXPECT_NE(std::find_if(clean.events.begin(), removal,
                               [&](const Event& e) { return e.kind == Event::Sync && e.path == path; }),
                  removal)
            << name << " was not forced to disk before the journal went";
    }
    RunResult failing = Run(kTargetDbf, [](FaultyDisk& d, const Practice&) { d.failSyncsOf = "PATIENTS.CDX"; });
    EXPECT_EQ(failing.outcome, TransferOutcome::Interrupted);
    EXPECT_TRUE(fs::exists(journal));
}

TEST_F(FaultRunTest, JournalWriteFailureStopsTheRunAndTheResumeEndsAsOneRun)
{
    const int format = kTargetVexa;
    const std::string journal = TargetPath(format) + ".reprise";
    for (int workers : {1, 2}) {
        options_.workers = workers;
        RunResult clean = Run(format, [](FaultyDisk&, const Practice&) {});
        ASSERT_EQ(clean.outcome, TransferOutcome::Completed);
        EXPECT_FALSE(fs::exists(journal));
        const std::string cleanReport = Report();
        const std::string cleanTarget = ReadWholeFile(TargetPath(format));
        std::vector<Growth> appends;
        for (const Growth& g : clean.growths)
            if (g.path == journal)
                appends.push_back(g);
        ASSERT_GT(appends.size(), 4u);
        const Growth& middle = appends[appends.size() / 2];

        struct JournalFault {
            const char* what;
            std::function<void(FaultyDisk&, const Practice&)> arm;
            bool reported;  // a full disk takes the report's line too
        };
        const JournalFault faults[] = {
            {"disk full while appending",
             [&](FaultyDisk& d, const Practice&) { d.capacity = middle.usedBefore + middle.bytes / 2; }, false},
            {"failing flush of an append",
             [](FaultyDisk& d, const Practice&) {
                 d.failSyncsOf = ".reprise";
                 d.syncsBeforeFailing = 4;  // the journal's making, then three records
             },
             true},
        };
        for (const JournalFault& fault : faults) {
            SCOPED_TRACE(std::string(fault.what) + ", " + std::to_string(workers) + " worker(s)");
            options_.resume = false;
            RunResult run = Run(format, fault.arm);
            EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
            EXPECT_EQ(FinalMessage(run).rfind(kStopped, 0), 0u);
            if (fault.reported) {
                EXPECT_NE(Report().find(journal + " : Erreur en \xE9" "criture"), std::string::npos) << Report();
            }
            EXPECT_TRUE(fs::exists(journal));
            const int handedOver = CheckNothingLost(run, format);
            EXPECT_GT(handedOver, 0);
            EXPECT_LT(handedOver, static_cast<int>(practice_->files().size()) - 1);
            CheckRecordedBeforeDeletion(run, *practice_, journal);

            options_.resume = true;
            RunResult resumed = RunAgain(format, [](FaultyDisk&, const Practice&) {});
            options_.resume = false;
            EXPECT_EQ(resumed.outcome, TransferOutcome::Completed);
            EXPECT_FALSE(fs::exists(journal));
            CheckRecordedBeforeDeletion(resumed, *practice_, journal);
            RunResult both = run;
            both.events.insert(both.events.end(), resumed.events.begin(), resumed.events.end());
            EXPECT_EQ(CheckNothingLost(both, format), static_cast<int>(practice_->files().size()) - 1);
            EXPECT_EQ(Report(), cleanReport);
            EXPECT_EQ(ReadWholeFile(TargetPath(format)), cleanTarget);
            EXPECT_EQ(FinalMessage(resumed), FinalMessage(clean));
        }
    }
}

// A write error in a picture stops the run at that picture with several
// workers as with one: the pictures prepared after it are undone.
TEST_F(FaultRunTest, DiskFullInAPictureWithTwoWorkersStopsTheRunAndKeepsItsSource)
{
    options_.workers = 2;
    const int64_t capacity = FullDuring(kTargetDbf, {".ZKR"}, 0.5);
    RunResult run = Run(kTargetDbf, [&](FaultyDisk& d, const Practice&) { d.capacity = capacity; });
    EXPECT_EQ(run.outcome, TransferOutcome::Interrupted);
    EXPECT_EQ(FinalMessage(run).rfind(kStopped, 0), 0u);
    // The disk filled inside a picture; how many were handed over before
    // depends on how far the workers had written ahead of the finishing.
    EXPECT_TRUE(std::any_of(run.events.begin(), run.events.end(), [](const Event& e) {
        return e.kind == Event::WriteFailed && e.path.find(".ZKR") != std::string::npos;
    }));
    const int handedOver = CheckNothingLost(run, kTargetDbf);
    EXPECT_LT(handedOver, static_cast<int>(practice_->files().size()) - 1);
}

}  // namespace
