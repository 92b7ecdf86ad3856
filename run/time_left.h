// The run's time: how long it has been going and an estimate of what it has
// left, for the Windows panel, the console's progress line and the final
// message alike.
//
// The estimate weighs the pictures and the bytes done so far against those
// of the whole run (its census: what the source's picture folders still
// hold once the run has gone ten seconds, plus what was done by then), and the
// patient blocks read against the source file's count: a picture costs its
// bytes plus a fixed share (opening, forcing to disk, reading back), a
// patient a small share of its own. The time still to come is the time so
// far scaled by the work left over the work done. It stays hidden until it
// means something: after ten seconds, once the census is taken, and once a
// hundredth of the work is done.
#pragma once

#include <cstdint>
#include <string>

class Run;

// Before this, the run shows no estimate and takes no census.
inline constexpr double kEstimateAfterSeconds = 10;

// Work done, or work in all.
struct RunWork {
    int64_t pictures = 0;
    uint64_t bytes = 0;   // the pictures' source bytes
    uint32_t blocks = 0;  // patient blocks of the source file
};

// Seconds left after `elapsed` seconds, or -1 while hidden.
int64_t EstimateSecondsLeft(double elapsed, const RunWork& done, const RunWork& all);

// The run's work done and in all, as its counters say now.
RunWork WorkDone(const Run& run);
RunWork WorkInAll(const Run& run);

// Seconds since the run started, on the run's clock.
double RunElapsed(const Run& run);
// "Temps restant estimé : 1 h 05 min", or empty while the estimate is hidden.
std::string TimeLeftText(const Run& run);

// "1 h 05 min 09 s", "5 min 09 s", "9 s": a duration in French.
std::string FrenchDuration(uint64_t seconds);
// An estimate, to the minute: "1 h 05 min", "12 min", "moins d'une minute".
std::string FrenchEstimate(uint64_t seconds);
