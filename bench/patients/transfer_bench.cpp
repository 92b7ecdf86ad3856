// Transfer runs of generated practices to the VEXA target, without pictures:
// patients per second, and the process's peak resident memory after each run.
// The run holds one block and one record whatever the practice's size, so the
// peak must not grow from the small practice to the large one.
//
// A CLIENTS.DAT holds at most 65,535 patient blocks (its block count is
// 16-bit), so the large run is that largest possible practice.
//
// Then the practice `make_practice --patients 65000 --no-pictures` gives
// (58,500 patients, every tenth block out of use) with one worker, two and
// one per processor: a run with workers must take no longer than with one,
// and read no more folders to match names without regard to case. Each is
// the best of a few runs, the machine being shared.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "patients/transfer_run.h"
#include "platform/platform.h"
#include "tests/support/silent_window.h"
#include "tools/practice_patients.h"

namespace {

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // kilobytes on Linux
}

struct Measure {
    int patients;
    double seconds;
    long peakKb;
    uint64_t folderReads;
};

// Every slot in use, or the generator's practice (`allInUse` false).
Measure RunOnce(const std::filesystem::path& root, int slots, bool allInUse, int workers)
{
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "TAVROW" / "DATAS");
    std::string source = (root / "TAVROW" / "DATAS" / "CLIENTS.DAT").string();
    std::string target = (root / "KG" / "PATIENTS.TXT").string();

    ClientsDatWriter writer;
    writer.Open(source);
    for (int i = 0; i < slots; ++i) {
        SourcePatient p = SyntheticPatient(i);
        if (allInUse) {
            p.statusFlags = 0x80;
            p.statusByte = 0x01;
        }
        writer.Add(p);
    }
    int patients = writer.InUse();
    writer.Close();

    SilentWindow window;
    RunOptions options;
    options.workers = workers;
    Run run(window, options);
    const uint64_t readsBefore = platform::FolderReads();
    auto start = std::chrono::steady_clock::now();
    TransferOutcome outcome = TransferRun(run, source.c_str(), target.c_str(), kTargetVexa);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome != TransferOutcome::Completed)
        std::fprintf(stderr, "run did not complete: %s\n", window.last.c_str());
    return {patients, seconds, PeakRssKb(), platform::FolderReads() - readsBefore};
}

}  // namespace

int main()
{
    std::filesystem::path root = std::filesystem::temp_directory_path() / "tkx_bench_patients";
    Measure small = RunOnce(root, 10000, true, 1);
    Measure large = RunOnce(root, kMaxSourceBlocks, true, 1);

    for (const Measure& m : {small, large})
        std::printf("%6d patients: %7.3f s, %9.0f patients/s, peak RSS %ld KiB\n", m.patients, m.seconds,
                    m.patients / m.seconds, m.peakKb);
    std::printf("peak RSS growth from %d to %d patients: %ld KiB (%.2fx)\n", small.patients, large.patients,
                large.peakKb - small.peakKb, static_cast<double>(large.peakKb) / static_cast<double>(small.peakKb));

    constexpr int kPracticeSlots = 65000;
    constexpr int kRepeats = 3;
    const int processors = platform::ProcessorCount();
    double oneWorker = 0;
    for (int workers : {1, 2, processors}) {
        Measure best{};
        for (int r = 0; r < kRepeats; ++r) {
            const Measure m = RunOnce(root, kPracticeSlots, false, workers);
            if (r == 0 || m.seconds < best.seconds)
                best = m;
        }
        if (workers == 1)
            oneWorker = best.seconds;
        std::printf("%6d patients, --jobs %2d: %7.3f s (%.2fx the time with one), %9.0f patients/s, %llu folder "
                    "reads\n",
                    best.patients, workers, best.seconds, best.seconds / oneWorker, best.patients / best.seconds,
                    static_cast<unsigned long long>(best.folderReads));
    }
    std::filesystem::remove_all(root);
    return 0;
}
