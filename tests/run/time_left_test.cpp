// The estimate of the time left and the French durations, read through a
// run whose clock the test sets.
#include <gtest/gtest.h>

#include <string>

#include "run/run.h"
#include "run/time_left.h"
#include "tests/support/silent_window.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(TimeLeft, HiddenUntilItMeansSomethingThenFromPicturesBytesAndBlocks)
{
    // The texts rest on elapsed time multiplied by work left over work done. A quarter done in 600
    // s leaves 600 * 3 = 1800 s, so 30 min; half the blocks in 90 s leave another 90 s, which
    // rounds up to 2 min. With 99 of 100 pictures but half the bytes done, the expected 10 min
    // follows the bytes. An empty text means that no estimate is shown.
    struct Case {
        const char* what;
        double elapsed;
        RunWork done, all;
        const char* text;
        bool census = true;
    } cases[] = {
        {"hidden before the census", 600, {100, 100 * kMiB, 250}, {400, 400 * kMiB, 1000}, "", false},
        {"hidden in the first ten seconds", 9.9, {200, 200 * kMiB, 500}, {400, 400 * kMiB, 1000}, ""},
        {"hidden while too little is done", 600, {0, 0, 5}, {400, 400 * kMiB, 1000}, ""},
        {"hidden once all is done", 600, {400, 400 * kMiB, 1000}, {400, 400 * kMiB, 1000}, ""},
        {"hidden when the census found nothing", 600, {0, 0, 0}, {0, 0, 0}, ""},
        {"steady rate: a quarter in 10 min", 600, {100, 100 * kMiB, 250}, {400, 400 * kMiB, 1000},
         "Temps restant estim\xE9 : 30 min"},
        {"steady rate past the hour", 3900, {50, 50 * kMiB, 500}, {100, 100 * kMiB, 1000},
         "Temps restant estim\xE9 : 1 h 05 min"},
        // 99 pictures of 100 done, but the last one holds half the bytes.
        {"bytes dominating", 600, {99, 1024 * kMiB, 1000}, {100, 2048 * kMiB, 1000},
         "Temps restant estim\xE9 : 10 min"},
        // A practice without pictures: its patients alone.
        {"blocks alone", 90, {0, 0, 30000}, {0, 0, 60000}, "Temps restant estim\xE9 : 2 min"},
        {"less than a minute left", 600, {99, 99 * kMiB, 990}, {100, 100 * kMiB, 1000},
         "Temps restant estim\xE9 : moins d'une minute"},
        // Pictures found past the census never make the work left negative.
        {"more done than counted", 600, {500, 500 * kMiB, 900}, {400, 400 * kMiB, 1000}, ""},
    };
    for (const Case& c : cases) {
        SilentWindow window;
        ::Run run(window);
        // The clock reads this by reference, so adding to it after StartedAt is set gives the run
        // exactly `elapsed` seconds. Moving StartedAt below the addition would make the elapsed
        // time zero.
        double now = 1000;
        run.Clock = [&now] { return now; };
        run.StartedAt = now;
        now += c.elapsed;
        // A failed picture counts as done: one is given as failed, the rest as converted. With no
        // picture done the two are -1 and 1, which still add up to 0.
        run.ImagesConverted = static_cast<int32_t>(c.done.pictures) - 1;
        run.ImagesFailed = 1;
        run.SourceBytesDone = c.done.bytes;
        run.BlocksDone = c.done.blocks;
        run.CensusTaken = c.census;
        run.PicturesInAll = static_cast<int32_t>(c.all.pictures);
        run.BytesInAll = c.all.bytes;
        run.BlockCount = c.all.blocks;
        EXPECT_EQ(TimeLeftText(run), c.text) << c.what;
    }
}

TEST(TimeLeft, DurationsInFrench)
{
    // FrenchDuration is exact to the second and pads the units after the first to two digits.
    // FrenchEstimate rounds to the nearest minute, halves up: 29 s is under a minute, 30 s is 1
    // min, and 3599 s becomes 60 min, written as 1 h 00 min. Hours run past 24 without turning
    // into days.
    struct Case {
        uint64_t seconds;
        const char* duration;
        const char* estimate;
    } cases[] = {
        {0, "0 s", "moins d'une minute"},
        {29, "29 s", "moins d'une minute"},
        {30, "30 s", "1 min"},
        {309, "5 min 09 s", "5 min"},
        {3599, "59 min 59 s", "1 h 00 min"},
        {3909, "1 h 05 min 09 s", "1 h 05 min"},
        {100 * 3600 + 1, "100 h 00 min 01 s", "100 h 00 min"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrenchDuration(c.seconds), c.duration) << c.seconds;
        EXPECT_EQ(FrenchEstimate(c.seconds), c.estimate) << c.seconds;
    }
}

}  // namespace
