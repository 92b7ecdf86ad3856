// Pictures handed over together share their flushes and keep each its order
// of durability. A folder's pictures are all prepared by the workers before
// the first of them is finished (its preparation is held back until the
// others' targets are written and read back), so the run's thread finds them
// ready together: their folder is forced to disk and the journal flushed
// once or twice for the lot, against once a picture with one worker, while
// every picture still goes target forced and closed, folder entry forced,
// record written, record forced, source removed. A folder or journal flush
// failing in the middle of such a batch gives the one-worker run's report,
// counters and sources; a record that may have reached the disk in a failed
// journal write names a target that stays, complete. Targets are read back
// with libtiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "images/image_walk.h"
#include "run/run_journal.h"
#include "tests/images/image_test_support.h"
#include "tests/images/target_check.h"
#include "tools/practice_pictures.h"

namespace {

constexpr char kSep = platform::kPathSep;
constexpr int kPictures = 12;
constexpr PictureDate kDate{2001, 3, 5};

struct FileEvent {
    enum Kind { Sync, Close, SyncFolder, JournalWrite, Remove } kind;
    std::string path;
    std::string bytes;  // what a journal write wrote
};

// Logs, in order and from every thread, the forcing to disk of files and
// folders, the closes, the journal's writes and the removals. Holds the
// preparation of the `held` source until every other target has been
// closed twice (written, then read back), so that the workers prepare the
// others first. Folder flushes of the targets and the journal's flushes can
// be made to fail.
class FlushLog : public platform::ForwardingBackend {
public:
    FlushLog(std::string targetFolder, std::string held)
        : ForwardingBackend(platform::SystemBackend()), targetFolder_(std::move(targetFolder)), held_(std::move(held))
    {
        platform::SetBackend(this);
    }
    ~FlushLog() override { platform::SetBackend(nullptr); }

    platform::FileHandle Open(const char* path, platform::OpenMode mode) override
    {
        if (!held_.empty() && path == held_) {
            std::unique_lock<std::mutex> lock(mutex_);
            released = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
                size_t done = 0;
                for (const auto& [target, closes] : closes_)
                    done += closes >= 2 ? 1 : 0;
                return done == kPictures - 1;
            });
        }
        const platform::FileHandle h = inner_.Open(path, mode);
        std::lock_guard<std::mutex> lock(mutex_);
        paths_[h] = path;
        return h;
    }
    bool Write(platform::FileHandle h, const void* b, uint32_t c, uint32_t* d) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (IsJournal(paths_[h]))
            events.push_back({FileEvent::JournalWrite, paths_[h], std::string(static_cast<const char*>(b), c)});
        return inner_.Write(h, b, c, d);
    }
    bool Sync(platform::FileHandle h) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back({FileEvent::Sync, paths_[h], ""});
        return !(failJournalFlush && IsJournal(paths_[h])) && inner_.Sync(h);
    }
    bool Close(platform::FileHandle h) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string path = paths_[h];
        events.push_back({FileEvent::Close, path, ""});
        if (path.rfind(targetFolder_ + kSep, 0) == 0)
            ++closes_[path];
        changed_.notify_all();
        return inner_.Close(h);
    }
    bool SyncDirectory(const char* path) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back({FileEvent::SyncFolder, path, ""});
        return !(failFolderFlush && path == targetFolder_) && inner_.SyncDirectory(path);
    }
    bool Remove(const char* path) override
    {
        Removed(path);
        return inner_.Remove(path);
    }
    platform::RemoveResult RemoveFile(const char* path) override
    {
        Removed(path);
        return inner_.RemoveFile(path);
    }

    bool failFolderFlush = false;
    bool failJournalFlush = false;
    bool released = false;  // the held preparation went on once the others were ready
    std::vector<FileEvent> events;

private:
    static bool IsJournal(const std::string& path)
    {
        return path.size() > 8 && path.compare(path.size() - 8, 8, ".reprise") == 0;
    }
    void Removed(const char* path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.push_back({FileEvent::Remove, path, ""});
    }

    std::string targetFolder_;
    std::string held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<platform::FileHandle, std::string> paths_;
    std::map<std::string, int> closes_;  // target -> closes
};

// What one walk of the folder left.
struct Walked {
    int result = 0;
    std::string report;
    int32_t converted = 0, failed = 0;
    std::vector<FileEvent> events;
    bool released = false;
};

class HandOverTest : public ::testing::Test {
protected:
    // A fresh folder of kPictures radiographs; `order` gets them in the
    // order the walk meets them.
    void MakeFolder(const std::string& name)
    {
        dir_ = ScratchDir("hand_over_" + name);
        source_ = dir_ + "TAVROW" + kSep + "Xray" + kSep + "123";
        target_ = dir_ + "KX" + kSep + "D.ZKR" + kSep + "D0000123";
        std::filesystem::create_directories(target_);
        for (int k = 0; k < kPictures; ++k) {
            const std::string path = source_ + kSep + "P" + std::to_string(k) + ".TIF";
            imagetest::Put(path, imagetest::Gray8(100 + k, 90));
            ASSERT_TRUE(SetPictureDate(path, kDate));
        }
        order_ = imagetest::WalkOrder(source_);
        ASSERT_EQ(order_.size(), static_cast<size_t>(kPictures));
    }
    std::string In(size_t k) const { return source_ + kSep + order_[k]; }
    std::string Out(size_t k) const { return target_ + kSep + "R" + order_[k]; }

    // Walks the folder with a journal; with several workers the first
    // picture is prepared last.
    Walked WalkWith(int workers, const std::function<void(FlushLog&)>& arm = {})
    {
        Walked w;
        imagetest::Report report(dir_);
        report.run.Options.workers = workers;
        RunJournal journal;
        {
            FlushLog log(target_, workers > 1 ? In(0) : "");
            EXPECT_EQ(journal.Create({dir_ + "CLIENTS.DAT", dir_ + "KX" + kSep + "PATIENTS.TXT", 1}),
                      JournalStatus::Ok);
            report.run.Journal = &journal;
            if (arm)
                arm(log);
            w.result = WalkXrayFolder(report.run, source_.c_str(), target_.c_str());
            journal.Close();
            w.events = log.events;
            w.released = log.released;
        }
        w.report = report.Text();
        w.converted = report.run.ImagesConverted;
        w.failed = report.run.ImagesFailed;
        return w;
    }

    // The target of picture k holds the source as libtiff reads it.
    void CheckTarget(size_t k, const targetcheck::Source& source)
    {
        const std::string block = targetcheck::ExpectedBlock(true, source, kDate.year, kDate.month, kDate.day);
        targetcheck::CheckTarget(Out(k), targetcheck::Expect(true, source, block), Out(k));
    }

    std::string dir_, source_, target_;
    std::vector<std::string> order_;
};

size_t Count(const std::vector<FileEvent>& events, FileEvent::Kind kind, const std::string& path)
{
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const FileEvent& e) {
        return e.kind == kind && e.path == path;
    }));
}

// The first event from `from` on that `match` takes; events.size() if none.
size_t Next(const std::vector<FileEvent>& events, size_t from, const std::function<bool(const FileEvent&)>& match)
{
    while (from < events.size() && !match(events[from]))
        ++from;
    return from;
}

TEST_F(HandOverTest, ReadyPicturesShareTheirFolderAndJournalFlushesInTheirOrder)
{
    struct Case {
        int workers;
        size_t mostFlushes;  // of the target folder, and of the journal
    };
    // With one worker each picture is finished as soon as it is made.
    for (const Case c : {Case{1, kPictures}, Case{4, kPictures / 4}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " worker(s)");
        MakeFolder("grouped_" + std::to_string(c.workers));
        std::vector<targetcheck::Source> sources(kPictures);
        std::string error;
        for (size_t k = 0; k < kPictures; ++k)
            ASSERT_TRUE(targetcheck::ReadSource(In(k), &sources[k], &error)) << error;

        const Walked w = WalkWith(c.workers);
        ASSERT_EQ(w.result, 0);
        EXPECT_EQ(w.report, "");
        EXPECT_EQ(w.converted, kPictures);
        if (c.workers > 1) {
            EXPECT_TRUE(w.released) << "the first picture's preparation was not held until the others were ready";
        }
        const std::string journal = dir_ + "KX" + kSep + "PATIENTS.TXT.reprise";
        const size_t folderFlushes = Count(w.events, FileEvent::SyncFolder, target_);
        const size_t journalFlushes = Count(w.events, FileEvent::Sync, journal);
        std::printf("%d worker(s): %zu folder flushes, %zu journal flushes for %d pictures\n", c.workers,
                    folderFlushes, journalFlushes, kPictures);
        EXPECT_GE(folderFlushes, 1u);
        EXPECT_LE(folderFlushes, c.mostFlushes);
        EXPECT_GE(journalFlushes, 1u);
        EXPECT_LE(journalFlushes, c.mostFlushes);

        // Each picture: its target forced and closed, the folder forced, its
        // record written, the journal forced, its source removed.
        for (size_t k = 0; k < kPictures; ++k) {
            SCOPED_TRACE(order_[k]);
            const auto& ev = w.events;
            const size_t synced = Next(ev, 0, [&](const FileEvent& e) { return e.kind == FileEvent::Sync && e.path == Out(k); });
            const size_t closed = Next(ev, synced, [&](const FileEvent& e) { return e.kind == FileEvent::Close && e.path == Out(k); });
            const size_t folder = Next(ev, closed, [&](const FileEvent& e) { return e.kind == FileEvent::SyncFolder && e.path == target_; });
            const std::string record = "IMAGE\t" + In(k) + "\t";
            const size_t recorded = Next(ev, folder, [&](const FileEvent& e) {
                return e.kind == FileEvent::JournalWrite && e.bytes.find(record) != std::string::npos;
            });
            const size_t durable = Next(ev, recorded, [&](const FileEvent& e) { return e.kind == FileEvent::Sync && e.path == journal; });
            const size_t removed = Next(ev, durable, [&](const FileEvent& e) { return e.kind == FileEvent::Remove && e.path == In(k); });
            EXPECT_LT(removed, ev.size()) << "target sync " << synced << ", close " << closed << ", folder " << folder
                                          << ", record " << recorded << ", journal sync " << durable;
            EXPECT_EQ(Count(ev, FileEvent::Remove, In(k)), 1u);
            EXPECT_FALSE(FileExists(In(k)));
            CheckTarget(k, sources[k]);
        }
    }
}

// The first picture the walk meets is damaged, so the flush failing is that
// of the pictures after it, in the same batch with several workers.
TEST_F(HandOverTest, AFlushFailingAmidABatchFailsThePictureItCoversAsAlone)
{
    struct Case {
        const char* what;
        std::function<void(FlushLog&)> arm;
        bool journal;  // the journal's flush, else the folder's
    };
    const Case cases[] = {
        {"folder flush", [](FlushLog& log) { log.failFolderFlush = true; }, false},
        {"journal flush", [](FlushLog& log) { log.failJournalFlush = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<int, Walked> runs;
        for (int workers : {1, 4}) {
            MakeFolder(std::string("failing_") + (c.journal ? "journal_" : "folder_") + std::to_string(workers));
            tifftest::WriteBytes(In(0), {'I', 'I', '*', 0, 8, 0, 0, 0, 0xFF, 0xFF});
            std::vector<targetcheck::Source> sources(kPictures);
            std::string error;
            for (size_t k = 1; k < kPictures; ++k)
                ASSERT_TRUE(targetcheck::ReadSource(In(k), &sources[k], &error)) << error;
            Walked w = WalkWith(workers, c.arm);
            SCOPED_TRACE(std::to_string(workers) + " worker(s)");
            EXPECT_EQ(w.result, -1);
            EXPECT_EQ(w.converted, 0);
            EXPECT_EQ(w.failed, 2);
            const std::string failing = c.journal ? dir_ + "KX" + kSep + "PATIENTS.TXT.reprise" : Out(1);
            EXPECT_EQ(w.report.substr(w.report.find('\n') + 1), failing + " : Erreur en \xE9" "criture\r\n");
            EXPECT_EQ(w.report.rfind(In(0) + " : ", 0), 0u) << w.report;
            for (size_t k = 0; k < kPictures; ++k)
                EXPECT_TRUE(FileExists(In(k))) << order_[k];
            // The picture that failed keeps its target, as alone.
            EXPECT_TRUE(FileExists(Out(1)));
            CheckTarget(1, sources[1]);
            // Every picture the journal names has its target, complete: a
            // resumed run would delete its source.
            const std::string written = ReadWholeFile(dir_ + "KX" + kSep + "PATIENTS.TXT.reprise");
            size_t named = 0;
            for (size_t k = 1; k < kPictures; ++k) {
                if (written.find("IMAGE\t" + In(k) + "\t") == std::string::npos) {
                    if (k > 1) {
                        EXPECT_FALSE(FileExists(Out(k))) << order_[k] << " was prepared and dropped";
                    }
                    continue;
                }
                ++named;
                SCOPED_TRACE(order_[k] + " is recorded");
                CheckTarget(k, sources[k]);
            }
            // The journal's write went through before its flush failed: it
            // held the first record, and with four workers those of whatever
            // pictures were ready beside it.
            if (!c.journal)
                EXPECT_EQ(named, 0u);
            else if (workers == 1)
                EXPECT_EQ(named, 1u);
            else
                EXPECT_TRUE(named >= 1 && named <= kPictures - 1) << named;
            // The reports of the two runs compare with their folders named alike.
            for (size_t at; (at = w.report.find(dir_)) != std::string::npos;)
                w.report.replace(at, dir_.size(), "<dir>/");
            runs[workers] = w;
        }
        EXPECT_EQ(runs[4].report, runs[1].report);
    }
}

}  // namespace
