// Appending 100,000 patients to PATIENTS.DBF through WriteDbfPatient, each
// append flushed with its index entries as in a real run. Reports appends per
// second over the 1,000 appends that bring the table to 1,000, 10,000 and
// 100,000 records, and the ratio of the cost of an append at 100,000 records
// to its cost at 1,000: the tags are updated in place, so the cost grows only
// with the depth of their trees and must stay within twice the small one.
// Windows are timed in process CPU time (user and system, so the writes
// count), which other processes on a busy machine do not inflate.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "patients/database_kx.h"
#include "tests/support/silent_window.h"
#include "tools/practice_patients.h"

namespace {

constexpr int kWindow = 1000;
constexpr int kMarks[] = {1000, 10000, 100000};

// The decoded record of synthetic patient `i`, as the run hands it over.
PatientRecord Patient(int i)
{
    SourcePatient p = SyntheticPatient(i);
    p.statusFlags = 0x80;
    p.statusByte = 0x01;
    uint8_t block[kPatientBlockSize];
    EncodePatientBlock(p, block);
    PatientRecord record{};
    char number[kNumberTextSize];
    DecodePatientRecord(block, &record, number);
    return record;
}

void BM_AppendPatients(benchmark::State& state)
{
    const int total = kMarks[2];
    std::vector<PatientRecord> patients;
    patients.reserve(total);
    for (int i = 0; i < total; ++i)
        patients.push_back(Patient(i));
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tkx_bench_dbf";

    double perSecond[3] = {};
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        SilentWindow window;
        CDatabaseKX database(window, (dir / "PATIENTS.DBF").string().c_str());
        if (!database.IsOpen()) {
            state.SkipWithError("table not created");
            return;
        }
        std::clock_t windowStart = std::clock();
        size_t mark = 0;
        for (int i = 0; i < total; ++i) {
            if (i == kMarks[mark] - kWindow)
                windowStart = std::clock();
            PatientRecord record = patients[static_cast<size_t>(i)];
            if (WriteDbfPatient(window, &record, database) != 0) {
                state.SkipWithError("append failed");
                return;
            }
            if (i + 1 == kMarks[mark]) {
                double seconds = static_cast<double>(std::clock() - windowStart) / CLOCKS_PER_SEC;
                perSecond[mark++] = kWindow / seconds;
            }
        }
    }
    std::filesystem::remove_all(dir);
    state.counters["appends/s at 1k"] = perSecond[0];
    state.counters["appends/s at 10k"] = perSecond[1];
    state.counters["appends/s at 100k"] = perSecond[2];
    // Cost at 100k / cost at 1k; at most 2 is the target.
    state.counters["cost 100k/1k"] = perSecond[0] / perSecond[2];
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * total);
}

BENCHMARK(BM_AppendPatients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
