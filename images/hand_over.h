// The hand-over of finished pictures several at a time, sharing their
// flushes while each picture keeps its order of durability: its targets are
// forced to disk by the worker that wrote them; then, for the whole batch,
// each target folder's entries are forced once, the journal records are
// written and forced by one flush, and only then is each picture finished in
// the walk's order (its source deleted, its report lines written). So a slow
// disk costs a folder flush and a journal flush a batch, not a picture.
//
// A picture gets what it would get on its own. The first picture of the
// batch whose folder or record cannot be forced to disk is reported as a
// write error (against its target, or the journal), which stops the run;
// nothing after it is made durable, nor after a picture whose own failure
// stops the run, and none of those is to be finished. The records of a
// failed journal write may have reached the disk all the same: the pictures
// they name keep their targets (RecordMayStand), since a resumed run deletes
// the source of every recorded picture.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "images/image_convert.h"
#include "run/run.h"
#include "run/run_journal.h"

class HandOverBatch {
public:
    explicit HandOverBatch(Run& run) : run_(run) {}
    HandOverBatch(const HandOverBatch&) = delete;
    HandOverBatch& operator=(const HandOverBatch&) = delete;

    // Adds the next picture in the walk's order, before MakeDurable, and
    // returns its place in the batch. What is given must outlive the batch.
    size_t AddPrepared(const PreparedPicture& prepared, const char* source, const char* target);
    // A picture the interrupted run being resumed handed over (see
    // FinishResumedPicture): only a source still there needs its folder forced.
    size_t AddResumed(const JournalPicture& record, const char* target, bool sourceLeft);

    // Forces to disk the target folders of the pictures that are handed
    // over, once each in the order the pictures meet them, then writes their
    // records into the run's journal with one flush. Called once.
    void MakeDurable();

    // Finishes the picture at `place`, in the batch's order, once MakeDurable
    // returned: reports it or hands its source over, with the result of
    // FinishPicture. No picture after one that stops the run is finished.
    int Finish(size_t place);

    // The picture's record was in a journal write, whether that reached the
    // disk or not: its targets are to stay though the picture is dropped.
    bool RecordMayStand(size_t place) const { return entries_[place].recordWritten; }

private:
    enum class Failure { None, Folder, Record };
    struct Entry {
        const PreparedPicture* prepared = nullptr;  // null for a resumed picture
        JournalPicture record;                       // the prepared picture's, or the resumed one's
        const char* source = nullptr;  // a prepared picture's
        const char* target = nullptr;
        bool needsFolder = false;    // its target folder goes to disk, then its source goes
        bool needsRecord = false;    // ... and its record after that
        bool recordWritten = false;  // its record was in the journal's write
        Failure failure = Failure::None;
    };

    Run& run_;
    std::vector<Entry> entries_;
    size_t stop_ = 0;  // the first picture MakeDurable did not make durable, or entries_.size()
};
