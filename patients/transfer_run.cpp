// The transfer run. Refusals come first (source, existing target, target
// creation) and leave nothing behind but the target directory; after that the
// run always closes the target, writes the summary and shows the outcome.
//
// An analysis (the dryRun option) is the same run writing nothing: no
// directory, no target, no picture, a report held in memory; the target's
// creation is foreseen from its directory, the patients are decoded but not
// written, the pictures decoded but not converted, and no final box is shown
// (the front end shows the analysis instead).
//
// With several workers, the patients after the one being transferred are
// read ahead and their picture folders queued (PatientScan), so that the
// workers go on from one patient's pictures to the next ones'; the report,
// the table and the hand-overs still come patient by patient. What was
// prepared for patients the run does not reach is dropped, and the folders
// made for them go again when they stayed empty.
//
// A run that deletes sources keeps its journal beside the target from before
// the target is made until it completes; a run stopped before its end leaves
// it, and the same run resumed takes it up (run/run_journal.h).
#include "patients/transfer_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "images/image_walk.h"
#include "patients/database_kx.h"
#include "patients/patient_record.h"
#include "patients/transfer_paths.h"
#include "patients/vexa_writer.h"
#include "run/run_journal.h"
#include "run/time_left.h"
#include "base/file_io.h"
#include "xbase/table.h"

namespace {

constexpr double kDurationShownAfterSeconds = 60;

class SourceFile {
public:
    ~SourceFile() { Close(); }
    bool Open(const char* path) { return FileOpenRead(path, &handle_) == kImageOk; }
    void Close()
    {
        if (handle_ != kInvalidFileHandle)
            FileClose(handle_);
        handle_ = kInvalidFileHandle;
    }

    // Reads block `index` whole; 1 when read, 0 at the end of a short file,
    // -1 on a read or seek error.
    int ReadBlock(uint32_t index, uint8_t* block)
    {
        uint32_t offset = index * static_cast<uint32_t>(kPatientBlockSize);
        if (FileSeek(offset, handle_) != offset)
            return -1;
        int32_t got = FileRead(block, static_cast<uint32_t>(kPatientBlockSize), handle_);
        if (got < 0)
            return -1;
        return got == static_cast<int32_t>(kPatientBlockSize) ? 1 : 0;
    }

private:
    FileHandle handle_ = kInvalidFileHandle;
};

// A patient block as read, ahead of its transfer or when its turn comes.
struct PatientStep {
    int read = 0;  // SourceFile::ReadBlock's result
    bool inUse = false;
    bool decoded = false;
    PatientRecord record{};
    char numberText[kNumberTextSize] = "";
    char badNumberName[kFieldNom.width + 1] = "";  // the trimmed last name when the number is not decoded
    bool toQueue = false;  // its picture folders are still to be queued
    PatientFolders folders{};
    bool foldersAsked = false;      // the scan asked for its two folders ahead of its turn
    bool madeLetterFolder = false;  // ... and made them
    bool madeImageFolder = false;
};

// Reads the patients ahead of their transfer and queues their picture
// folders, so that the workers prepare the next patients' pictures while
// the current ones are finished. It reads no further than the run will go
// (a block that cannot be read, a bad number, the header's count passed),
// nor while enough pictures are queued, nor past a patient whose folders
// cannot be queued yet.
class PatientScan {
public:
    PatientScan(Run& run, SourceFile& file, const PictureWalks& walks, const PicturePipeline& pipeline,
                int targetFormat, const char* sourceBase, const char* targetDirectory, uint32_t blockCount,
                uint16_t patientCount)
        : run_(run), file_(file), walks_(walks), pipeline_(pipeline), targetFormat_(targetFormat),
          sourceBase_(sourceBase), targetDirectory_(targetDirectory), blockCount_(blockCount),
          patientCount_(patientCount)
    {
    }

    // Block k, read ahead or now.
    PatientStep Take(uint32_t k)
    {
        if (steps_.empty()) {
            next_ = k + 1;
            steps_.push_back(Read(k));
        }
        PatientStep step = std::move(steps_.front());
        steps_.pop_front();
        return step;
    }

    // The patient's turn has come: its folders are queued first when they
    // were not, then the next patients' behind them.
    void Start(PatientStep& step)
    {
        if (step.toQueue)
            Queue(step);
        Ahead();
    }

    void Ahead()
    {
        if (!walks_.queue || run_.StopRequested)
            return;
        constexpr size_t kMostPatientsAhead = 256;
        while (QueuedPictures(run_) < pipeline_.Window()) {
            if (!steps_.empty() && steps_.back().toQueue) {
                if (!Queue(steps_.back()))
                    return;
                continue;
            }
            if (ended_ || next_ > blockCount_ || steps_.size() >= kMostPatientsAhead)
                return;
            steps_.push_back(Read(next_++));
        }
    }

    // The folders made ahead for patients the run did not reach go again
    // when they stayed empty (their pictures were dropped first).
    void RemoveFoldersMadeAhead()
    {
        platform::Backend& os = platform::Current();
        for (const PatientStep& step : steps_)
            if (step.madeImageFolder)
                os.RemoveEmptyDirectory(step.folders.imageFolder);
        for (const PatientStep& step : steps_)
            if (step.madeLetterFolder)
                os.RemoveEmptyDirectory(step.folders.letterFolder);
        steps_.clear();
    }

private:
    PatientStep Read(uint32_t k)
    {
        PatientStep step;
        uint8_t block[kPatientBlockSize] = {};
        step.read = file_.ReadBlock(k, block);
        if (step.read <= 0) {
            ended_ = true;
            return step;
        }
        step.inUse = PatientBlockInUse(block);
        if (!step.inUse)
            return step;
        step.decoded = DecodePatientRecord(block, &step.record, step.numberText);
        if (!step.decoded) {
            std::memcpy(step.badNumberName, block + kFieldNom.offset, kFieldNom.width);
            TrimText(step.badNumberName);
        }
        // The run stops at a bad number, and after the patient that passes the header's count.
        if (!step.decoded || ++patientsRead_ > patientCount_)
            ended_ = true;
        // Without workers nothing is queued: each folder is walked in its turn.
        step.toQueue = step.decoded && walks_.queue && pipeline_.Window() > 0;
        return step;
    }

    // False when the folders cannot be queued yet.
    bool Queue(PatientStep& step)
    {
        // The folder is named from the code as the target's writer leaves it.
        PatientRecord named = step.record;
        if (targetFormat_ != kTargetDbf)
            ReduceVexaRecord(&named);
        if (DerivePatientFolders(sourceBase_, targetDirectory_, named.numero, step.numberText, &step.folders) !=
            PatientFoldersStatus::Ok) {
            step.toQueue = false;  // the patient's turn reports it
            return true;
        }
        if (!run_.Options.dryRun) {
            platform::Backend& os = platform::Current();
            step.madeLetterFolder = os.CreateDirectory(step.folders.letterFolder) || step.madeLetterFolder;
            step.madeImageFolder = os.CreateDirectory(step.folders.imageFolder) || step.madeImageFolder;
            step.foldersAsked = true;
        }
        if (!walks_.queue(run_, step.folders.xraySource, step.folders.imageSource, step.folders.imageFolder))
            return false;
        step.toQueue = false;
        return true;
    }

    Run& run_;
    SourceFile& file_;
    const PictureWalks& walks_;
    const PicturePipeline& pipeline_;
    const int targetFormat_;
    const char* sourceBase_;
    const char* targetDirectory_;
    const uint32_t blockCount_;
    const uint16_t patientCount_;
    std::deque<PatientStep> steps_;  // read ahead, in block order
    uint32_t next_ = 1;              // the next block to read
    int32_t patientsRead_ = 0;       // patients read and decoded
    bool ended_ = false;             // the run goes no further than the last block read
};

// Creates the patient's image folder, unless the scan made the same one
// ahead of its turn (`madeAhead`, null when it did not), and walks the two
// source folders. Returns false when a walk asks the run to stop.
bool TransferPictures(Run& run, const PictureWalks& walks, const char* sourceBase, const char* targetDirectory,
                      const PatientRecord& record, const char* numberText, const PatientFolders* madeAhead)
{
    PatientFolders folders;
    switch (DerivePatientFolders(sourceBase, targetDirectory, record.numero, numberText, &folders)) {
    case PatientFoldersStatus::Ok:
        break;
    case PatientFoldersStatus::UnusableCode:
        // Without a first character the folder would be the target directory
        // itself: the pictures stay in the source, and the report says so.
        run.Report.Printf("Patient n\xB0%s : code patient sans initiale valide, images non transf\xE9r\xE9" "es\n",
                        numberText);
        return true;
    case PatientFoldersStatus::TooLong:
        run.Report.Printf("Patient n\xB0%s : chemin trop long, images non transf\xE9r\xE9" "es\n", numberText);
        return true;
    }
    if (!run.Options.dryRun && !(madeAhead && std::strcmp(madeAhead->imageFolder, folders.imageFolder) == 0)) {
        platform::Current().CreateDirectory(folders.letterFolder);  // usually there already
        platform::Current().CreateDirectory(folders.imageFolder);
    }
    if (walks.xray(run, folders.xraySource, folders.imageFolder) < 0)
        return false;
    return walks.image(run, folders.imageSource, folders.imageFolder) >= 0;
}

// Whether the run could create its target in `directory` (with its
// trailing separator): it is there, or its last level can be made.
bool TargetDirectoryReachable(const char* directory)
{
    std::string folder(directory);
    if (!folder.empty())
        folder.pop_back();
    if (folder.empty() || platform::Current().Exists(folder.c_str()))
        return true;
    const size_t sep = folder.find_last_of(platform::kPathSep);
    if (sep == std::string::npos)
        return true;  // one level in the current folder
    const std::string parent = folder.substr(0, sep);
    return parent.empty() || platform::Current().Exists(parent.c_str());
}

// Ordinary files that are not hidden in `folder` and the folders below it.
// Links that loop are cut off by the depth.
int32_t CountFiles(const std::string& folder, int depth = 0)
{
    constexpr int kMaxDepth = 32;
    platform::Backend& os = platform::Current();
    int32_t count = 0;
    platform::FindData found;
    if (platform::FindSearch* search = os.FindFirst((folder + platform::kPathSep + "*").c_str(), &found)) {
        do {
            if (!platform::IsHiddenName(found.name))
                ++count;
        } while (os.FindNext(search, &found));
        os.FindClose(search);
    }
    std::vector<std::string> folders;
    if (depth < kMaxDepth && os.ListFolders(folder.c_str(), &folders))
        for (const std::string& name : folders)
            count += CountFiles(folder + platform::kPathSep + name, depth + 1);
    return count;
}

// Names each folder of Xray and Image that no transferred patient took, with
// the files it keeps (its whole tree).
void ReportLeftoverFolders(Run& run, const char* sourceBase, const std::set<std::string>& transferred)
{
    for (const char* kind : {"Xray", "Image"}) {
        const std::string parent = std::string(sourceBase) + kind;
        std::vector<std::string> folders;
        if (!platform::Current().ListFolders(parent.c_str(), &folders))
            continue;
        std::sort(folders.begin(), folders.end());
        for (const std::string& name : folders) {
            if (transferred.count(name))
                continue;
            const std::string folder = parent + platform::kPathSep + name;
            run.Report.Printf("%s : dossier laiss\xE9 en place, aucun patient n\xB0%s transf\xE9r\xE9 (%d fichiers)\n",
                              folder.c_str(), name.c_str(), static_cast<int>(CountFiles(folder)));
        }
    }
}

// The run's census, for the estimate of the time left, taken once the run
// has gone ten seconds (a shorter run needs no estimate and does without): the
// pictures the folders of Xray and Image still hold ("*.tif" in each) and
// their bytes, plus those done by then whose sources went. A folder no
// patient takes counts too, and so does a picture that failed before the
// census (it stays): the census is a directory search a folder, no more.
void TakeCensus(Run& run, const char* sourceBase)
{
    platform::Backend& os = platform::Current();
    int32_t pictures = 0;
    uint64_t bytes = 0;
    for (const char* kind : {"Xray", "Image"}) {
        const std::string parent = std::string(sourceBase) + kind;
        std::vector<std::string> folders;
        if (!os.ListFolders(parent.c_str(), &folders))
            continue;
        for (const std::string& name : folders) {
            platform::FindData found;
            const std::string pattern = parent + platform::kPathSep + name + platform::kPathSep + "*.tif";
            platform::FindSearch* search = os.FindFirst(pattern.c_str(), &found);
            if (!search)
                continue;
            do {
                ++pictures;
                bytes += found.size;
            } while (os.FindNext(search, &found));
            os.FindClose(search);
        }
    }
    // A rehearsal deletes nothing: what it did is still in the source.
    const bool sourcesWent = !run.Options.keepSources && !run.Options.dryRun;
    const RunWork done = WorkDone(run);
    run.PicturesInAll = pictures + (sourcesWent ? static_cast<int32_t>(done.pictures) : 0);
    run.BytesInAll = bytes + (sourcesWent ? done.bytes : 0);
    run.CensusTaken = true;
}

// Forces a file the run wrote to disk, when it is there.
bool SyncFile(const char* path)
{
    platform::Backend& os = platform::Current();
    if (!os.Exists(path))
        return true;
    platform::FileHandle h = os.Open(path, platform::OpenMode::ReadWriteExisting);
    if (h == platform::kInvalidHandle)
        return false;
    const bool synced = os.Sync(h);
    return os.Close(h) && synced;
}

// The run's journal for its length: the run's hooks point at it, and a run
// that does not complete leaves it closed where it is.
class JournalScope {
public:
    explicit JournalScope(Run& run) : run_(run) {}
    ~JournalScope()
    {
        run_.Journal = nullptr;
        run_.Resumed = nullptr;
    }
    JournalScope(const JournalScope&) = delete;
    JournalScope& operator=(const JournalScope&) = delete;

    // Makes the journal of a new run, or takes up the interrupted run's.
    JournalStatus Start(const JournalRun& journalRun, bool resuming)
    {
        const JournalStatus status = resuming ? journal_.Resume(journalRun, &resumed_) : journal_.Create(journalRun);
        if (status == JournalStatus::Ok) {
            run_.Journal = &journal_;
            run_.Resumed = resuming ? &resumed_ : nullptr;
        }
        return status;
    }
    RunJournal& Journal() { return journal_; }
    const JournalContents& Resumed() const { return resumed_; }

private:
    Run& run_;
    RunJournal journal_;
    JournalContents resumed_;
};

// A run that stops before its end leaves its journal for a later resume. One
// that completes forces its target and report to disk, then removes the
// journal, unless sources it converted could not be deleted: their records
// stay for a resume to try again. False when that cannot be done (the
// journal stays, and a resume would make the same files again).
bool EndJournal(Run& run, const char* target, int targetFormat, const char* reportPath, bool interrupted)
{
    if (interrupted) {
        run.Journal->Close();
        return true;
    }
    std::string folder(target);
    folder.erase(std::min(folder.size(), folder.find_last_of(platform::kPathSep)));
    JournalStatus status = JournalStatus::WriteError;
    // A table's memo and index file too: the journal is the only way back
    // to a whole target.
    bool synced = SyncFile(target) && (!*reportPath || SyncFile(reportPath));
    if (targetFormat == kTargetDbf)
        for (const char* ext : {"FPT", "CDX"})
            synced = synced && SyncFile(xbase::SiblingPath(target, ext).c_str());
    if (synced && platform::Current().SyncDirectory(folder.c_str())) {
        if (run.SourcesLeft > 0) {
            run.Journal->Close();
            return true;
        }
        status = run.Journal->Remove();
    }
    if (status == JournalStatus::Ok)
        return true;
    run.Journal->Close();
    run.Window().MessageBox(JournalStatusMessage(status, run.Journal->Path(), 0, JournalContents{}).c_str(), "ERREUR",
                            kMbOk | kMbIconStop);
    return false;
}

// What the operator must do about a patient number the run stopped at: the
// number is put right in the source file, then the run taken up again from
// that patient (a rehearsal or an analysis keeps no journal: the number is
// put right before the transfer).
std::string BadNumberAdvice(const Run& run, const char* source)
{
    if (!run.Journal)
        return std::string("corrigez-le dans ") + source + " avant le transfert";
    return std::string("corrigez-le dans ") + source + ", puis relancez " + run.Options.resumeHow +
           " : le transfert reprendra \xE0 ce patient";
}

// "n°<number> (<last name>)", as the operator finds the patient in the source.
std::string BadNumberPatient(const PatientStep& step)
{
    std::string patient = std::string("n\xB0") + step.numberText;
    if (step.badNumberName[0])
        patient += std::string(" (") + step.badNumberName + ")";
    return patient;
}

}  // namespace

TransferOutcome TransferRun(Run& run, const char* source, const char* target, int targetFormat)
{
    return TransferRun(run, source, target, targetFormat,
                       PictureWalks{WalkXrayFolder, WalkImageFolder, QueuePictureFolders});
}

TransferOutcome TransferRun(Run& run, const char* source, const char* target, int targetFormat,
                            const PictureWalks& walks)
{
    Run::Attach attached(run);
    run.StartedAt = run.Clock();
    RunWindow& window = run.Window();
    // A run lasts the night: the system does not sleep until it ends,
    // however it ends.
    platform::KeepAwake awake;
    PathText sourceBase;
    PathText targetDirectory;
    bool sourceFits = DeriveSourceBase(source, sourceBase);
    bool targetFits = DeriveTargetDirectory(target, targetDirectory);
    const bool dryRun = run.Options.dryRun;
    if (targetFits && !dryRun)
        CreateTargetDirectory(targetDirectory);

    // A path past the system's limit cannot be opened or created: it meets the
    // same refusal as a file that is not there or cannot be made.
    SourceFile sourceFile;
    if (!sourceFits || !sourceFile.Open(source)) {
        window.MessageBox("Fichier d'origine introuvable", kAppTitle, kMbOk);
        return TransferOutcome::Refused;
    }
    // A target is never written over, unless it is the one an interrupted
    // run left with its journal and the operator takes that run up.
    const bool journaling = !run.Options.keepSources && !run.Options.dryRun;
    const JournalRun journalRun{source, target, targetFormat};
    const bool interruptedTarget = targetFits && platform::Current().Exists(RunJournal::PathFor(target).c_str());
    if (targetFits && (interruptedTarget ? !journaling : platform::Current().Exists(target))) {
        window.MessageBox("Fichier de destination existe d\xE9j\xE0", kAppTitle, kMbOk);
        return TransferOutcome::Refused;
    }
    JournalScope journal(run);
    if (interruptedTarget) {
        JournalContents contents;
        int line = 0;
        const JournalStatus status = RunJournal::Read(journalRun, &contents, &line);
        if (status != JournalStatus::Ok) {
            window.MessageBox(
                JournalStatusMessage(status, RunJournal::PathFor(target), line, contents).c_str(), "ERREUR",
                kMbOk | kMbIconStop);
            return TransferOutcome::Refused;
        }
        if (!run.Options.resume &&
            window.MessageBox(kResumeQuestion, kAppTitle, kMbYesNo | kMbIconQuestion) != kIdYes)
            return TransferOutcome::Refused;
    }
    auto cannotCreate = [&] {
        if (targetFormat == kTargetDbf)
            window.MessageBox(kDbfCreateError, "ERREUR", kMbOk | kMbIconStop);
        else
            window.MessageBox("Impossible de cr\xE9" "er le fichier VEXA", "ERREUR", kMbOk | kMbIconStop);
    };
    if (journaling) {
        const JournalStatus status = journal.Start(journalRun, interruptedTarget);
        if (status != JournalStatus::Ok) {
            // Where a new run cannot make its journal it cannot make the
            // target either: the operator is told so.
            if (interruptedTarget)
                window.MessageBox(JournalStatusMessage(status, RunJournal::PathFor(target),
                                                       journal.Journal().FailedLine(), journal.Resumed())
                                      .c_str(),
                                  "ERREUR", kMbOk | kMbIconStop);
            else
                cannotCreate();
            return TransferOutcome::Refused;
        }
    }
    // A new run refused past this point leaves no journal; an interrupted
    // one keeps its own.
    auto refuse = [&] {
        if (!interruptedTarget && run.Journal)
            run.Journal->Remove();
        return TransferOutcome::Refused;
    };

    std::unique_ptr<CDatabaseKX> database;
    std::FILE* vexa = nullptr;
    if (dryRun) {
        // The target is not made: only a directory that cannot be made
        // foretells the refusal of its creation.
        if (!targetFits || !TargetDirectoryReachable(targetDirectory)) {
            cannotCreate();
            return TransferOutcome::Refused;
        }
    } else if (targetFormat == kTargetDbf) {
        if (targetFits)
            database = std::make_unique<CDatabaseKX>(window, target);
        if (!database || !database->IsOpen()) {
            cannotCreate();
            return refuse();
        }
    } else {
        vexa = targetFits ? platform::Current().OpenStream(target, "wb") : nullptr;
        if (!vexa) {
            cannotCreate();
            return refuse();
        }
        WriteVexaHeader(vexa);
    }

    uint8_t block[kPatientBlockSize] = {};
    // A header that cannot be read whole announces no patient.
    uint16_t patientCount = 0;
    uint16_t blockCount = 0;
    if (sourceFile.ReadBlock(0, block) == 1) {
        patientCount = HeaderPatientCount(block);
        blockCount = HeaderBlockCount(block);
    }

    uintptr_t previousCursor = window.SetWaitCursor();
    bool interrupted = false;
    int32_t convertedPatients = 0;
    run.ImagesFailed = 0;
    run.ImagesConverted = 0;
    run.SourcesLeft = 0;
    run.PatientsDone = 0;
    run.PatientsInFile = patientCount;
    run.BlocksDone = 0;
    run.BlockCount = blockCount;
    run.Pictures = PictureTally{};
    run.SourceBytesDone = 0;
    run.CensusTaken = false;
    PathText reportPath = "";
    if (dryRun)
        run.Report.OpenInMemory();
    else if (FormatPath(reportPath, "%sechecs.txt", targetDirectory))
        run.Report.Open(reportPath);  // a report that cannot be made only loses its lines
    std::set<std::string> transferred;  // number texts of the patients taken
    std::string badNumber;              // the final message's words on a bad patient number

    PicturePipeline pipeline(run);
    PatientScan scan(run, sourceFile, walks, pipeline, targetFormat, sourceBase, targetDirectory, blockCount,
                     patientCount);
    pipeline.SetRefill([&] { scan.Ahead(); });
    if (walks.queue)
        run.Pictures.SetLookahead(static_cast<int32_t>(pipeline.Window()));
    for (uint32_t k = 1; k <= blockCount; ++k) {
        if (run.StopRequested) {
            interrupted = true;
            break;
        }
        // A file shorter than its header claims ends the scan there; a read
        // error stops the run.
        if (!run.CensusTaken && RunElapsed(run) >= kEstimateAfterSeconds)
            TakeCensus(run, sourceBase);
        PatientStep step = scan.Take(k);
        if (step.read <= 0) {
            interrupted = step.read < 0;
            break;
        }
        run.BlocksDone = k;
        if (!step.inUse)
            continue;

        PatientRecord& record = step.record;
        const char* numberText = step.numberText;
        window.SetCaption(numberText);
        if (!step.decoded) {
            window.MessageBox(numberText, "Num\xE9ro incorrect", kMbOk);
            const std::string advice = BadNumberAdvice(run, source);
            const std::string patient = BadNumberPatient(step);
            run.Report.Printf("Patient %s : num\xE9ro incorrect, transfert interrompu ; %s\n", patient.c_str(),
                              advice.c_str());
            badNumber = "\nNum\xE9ro incorrect pour le patient " + patient + " : " + advice + ".";
            interrupted = true;
            break;
        }
        int written = 0;
        if (!dryRun)
            written = database ? WriteDbfPatient(window, &record, *database) : WriteVexaPatient(window, &record, vexa);
        else if (targetFormat != kTargetDbf)
            ReduceVexaRecord(&record);  // the code the pictures' folder is named from, as the writer leaves it
        if (written < 0) {
            interrupted = true;
            break;
        }
        scan.Start(step);
        if (!TransferPictures(run, walks, sourceBase, targetDirectory, record, numberText,
                              step.foldersAsked ? &step.folders : nullptr)) {
            interrupted = true;
            break;
        }
        run.PatientsDone = ++convertedPatients;
        transferred.insert(numberText);
        // The header's patient count bounds the run: it stops once exceeded.
        if (convertedPatients > patientCount)
            break;
    }

    // What was prepared for the patients after a stop never happened.
    pipeline.Drop();
    scan.RemoveFoldersMadeAhead();
    sourceFile.Close();
    if (dryRun) {
        // nothing was opened
    } else if (database) {
        database.reset();  // closes the table, whatever the status
    } else {
        // An unfinished file is not a completed transfer, even if every
        // patient was written before the trailer failed.
        if (WriteVexaTrailer(window, vexa) < 0)
            interrupted = true;
        std::fclose(vexa);
    }

    // Folders of patients the run did not reach because it stopped are not
    // left for good: they are named only after a run that went through.
    if (!interrupted)
        ReportLeftoverFolders(run, sourceBase, transferred);
    run.Report.Printf("\n");
    run.Report.Printf("Nombre de patients convertis = %d\n", static_cast<int>(convertedPatients));
    run.Report.Printf("Nombre d'images trait\xE9" "es = %d\n",
                      static_cast<int>(run.ImagesConverted + run.ImagesFailed));
    run.Report.Printf("Dont : converties = %d\n", static_cast<int>(run.ImagesConverted));
    run.Report.Printf("       \xE9" "checs     = %d\n", static_cast<int>(run.ImagesFailed));
    run.Report.Close();
    if (run.Journal)
        interrupted = !EndJournal(run, target, targetFormat, reportPath, interrupted) || interrupted;

    run.ShowQueuedBoxes();  // none is left behind the final message
    window.RestoreCursor(previousCursor);
    window.SetCaption(kFrameCaption);

    if (dryRun)
        return interrupted ? TransferOutcome::Interrupted : TransferOutcome::Completed;
    std::string message = interrupted ? "Transfert interrompu." : "Transfert termin\xE9.";
    if (run.ImagesFailed > 0)
        message += "\nEchec de la conversion sur " + std::to_string(run.ImagesFailed) + " image(s).";
    if (run.SourcesLeft > 0)
        message += "\n" + std::to_string(run.SourcesLeft) +
                   " original(s) converti(s) non supprim\xE9(s) (voir echecs.txt) : relancez " +
                   run.Options.resumeHow + " pour r\xE9" "essayer.";
    message += badNumber;
    // A run of a minute or more says how long it took.
    const double duration = RunElapsed(run);
    if (duration >= kDurationShownAfterSeconds)
        message += "\nDur\xE9" "e du transfert : " + FrenchDuration(static_cast<uint64_t>(duration));
    window.MessageBox(message.c_str(), kAppTitle, kMbOk);
    return interrupted ? TransferOutcome::Interrupted : TransferOutcome::Completed;
}
