// The analysis: the transfer run with its dryRun option, which reads and
// decodes everything the run would and writes nothing, then a text for the
// operator: the report the run would write, line for line (CR LF, as in
// echecs.txt), a blank line, and what the run will need (patients, pictures
// and pages, the sources' size, an upper bound of the targets' size against
// the target volume's free space, an estimate of the run's duration).
#pragma once

#include <cstdint>
#include <string>

#include "patients/transfer_run.h"

// The real run takes about this many times the analysis's time on the same
// machine with the same workers: it decodes the same pictures, then encodes,
// writes, forces to disk and reads back every target. Measured on the picture
// benchmark's practices: the analysis took 13 % to 33 % of the run's time,
// about 24 % in the middle (see the README).
inline constexpr double kRunToAnalysisTime = 4.2;

// What the statistics are made of, gathered by AnalyseTransfer; apart so
// that the text can be checked on chosen figures.
struct AnalysisFacts {
    bool completed = true;       // false: stopped, the figures cover the patients analysed
    int32_t patients = 0;
    int32_t pictures = 0;        // picture files read
    int64_t pages = 0;
    uint64_t sourceBytes = 0;
    uint64_t targetBound = 0;    // all targets together
    uint64_t peakOnSourceVolume = 0;  // at one time, when sources free their space on that volume
    int32_t patientRecords = 0;  // for the table or VEXA file and the report
    bool keepSources = false;
    bool freeKnown = false;
    uint64_t freeBytes = 0;      // on the target's volume
    bool sameVolume = false;     // sources and targets on one volume
    double seconds = 0;          // the analysis's own duration
    uint64_t largestPictureMemory = 0;  // the most one page takes in memory while converted
    uint64_t memoryBudget = 0;          // for the pictures converted at once
    uint64_t memoryLimit = 0;           // the most one picture may take
};

// Room counted for the patients' records (table, memo, index or VEXA lines)
// and the report: at most this much per patient, plus a fixed part.
inline constexpr uint64_t kRecordBytesPerPatient = 4096;
inline constexpr uint64_t kRecordBytesFixed = 65536;

// The bytes the target volume may need at the worst moment of the run.
uint64_t AnalysisNeed(const AnalysisFacts& facts);
// The statistics section (Windows-1252, CR LF line ends).
std::string AnalysisStatistics(const AnalysisFacts& facts);

struct TransferAnalysis {
    TransferOutcome outcome = TransferOutcome::Refused;
    std::string text;  // empty when refused
};

// Runs the analysis on `run` (its dryRun option set here) and composes its
// text; refusals are shown through the run's window as the run shows them.
TransferAnalysis AnalyseTransfer(Run& run, const char* source, const char* target, int targetFormat);
