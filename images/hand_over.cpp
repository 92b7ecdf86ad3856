// The hand-over of a batch of finished pictures: the flushes they share,
// then each picture's finishing in order (see hand_over.h).
#include "images/hand_over.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

// The folder holding `target`, as the system is asked to force it.
std::string FolderOf(const char* target)
{
    std::string folder(target);
    folder.erase(std::min(folder.size(), folder.find_last_of(platform::kPathSep)));
    return folder;
}

}  // namespace

size_t HandOverBatch::AddPrepared(const PreparedPicture& prepared, const char* source, const char* target)
{
    Entry e;
    e.prepared = &prepared;
    e.source = source;
    e.target = target;
    if (prepared.stage == PreparedPicture::Written) {
        e.record = JournalPicture{source, prepared.pages, HandOverLines(prepared, source)};
        // An analysis hands nothing over.
        e.needsFolder = !run_.Options.dryRun;
        e.needsRecord = e.needsFolder && run_.Journal;
    }
    entries_.push_back(std::move(e));
    return entries_.size() - 1;
}

size_t HandOverBatch::AddResumed(const JournalPicture& record, const char* target, bool sourceLeft)
{
    Entry e;
    e.record = record;
    e.target = target;
    e.needsFolder = sourceLeft;  // its record is on disk already
    entries_.push_back(std::move(e));
    return entries_.size() - 1;
}

void HandOverBatch::MakeDurable()
{
    // Nothing is made durable past a picture that stops the run by itself.
    stop_ = entries_.size();
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].prepared && StopsTheRun(*entries_[i].prepared)) {
            stop_ = i + 1;
            break;
        }

    // The folder entries of the targets (the targets themselves are on disk),
    // each folder once.
    std::vector<std::string> synced;
    for (size_t i = 0; i < stop_; ++i) {
        Entry& e = entries_[i];
        if (!e.needsFolder)
            continue;
        std::string folder = FolderOf(e.target);
        if (std::find(synced.begin(), synced.end(), folder) != synced.end())
            continue;
        if (!platform::Current().SyncDirectory(folder.c_str())) {
            e.failure = Failure::Folder;
            stop_ = i;
            break;
        }
        synced.push_back(std::move(folder));
    }

    // Then the records of the pictures before the first failure, with one flush.
    size_t firstRecord = stop_;
    for (size_t i = 0; i < stop_; ++i) {
        Entry& e = entries_[i];
        if (!e.needsRecord)
            continue;
        run_.Journal->Stage(e.record);
        e.recordWritten = true;
        firstRecord = std::min(firstRecord, i);
    }
    if (firstRecord < stop_ && run_.Journal->Flush() != JournalStatus::Ok) {
        entries_[firstRecord].failure = Failure::Record;
        stop_ = firstRecord;
    }
}

int HandOverBatch::Finish(size_t place)
{
    const Entry& e = entries_[place];
    // A write error stops the run, the source staying; so does a journal
    // that cannot say the targets are complete.
    if (e.failure != Failure::None) {
        ReportImageStatus(run_.Report, kImageWriteError,
                          e.failure == Failure::Folder ? e.target : run_.Journal->Path().c_str());
        return kConvertStop;
    }
    if (place >= stop_)
        return kConvertStop;  // dropped with the run's stop, as if never finished
    if (e.prepared && e.prepared->stage != PreparedPicture::Written)
        return FinishUnwritten(run_, *e.prepared, e.source, e.target);
    if (e.needsFolder)
        ReleaseSource(run_, e.record.source.c_str());
    WriteHandOverLines(run_.Report, e.record);
    return kConvertDone;
}
