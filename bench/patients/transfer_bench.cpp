// Transfer runs of generated practices to the VEXA target, without pictures:
// patients per second, and the process's peak resident memory after each run.
// The run holds one block and one record whatever the practice's size, so the
// peak must not grow from the small practice to the large one.
//
// A CLIENTS.DAT holds at most 65,535 patient blocks (its block count is
// 16-bit), so the large run is that largest possible practice.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "patients/transfer_run.h"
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
};

Measure RunOnce(const std::filesystem::path& root, int slots)
{
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "TAVROW" / "DATAS");
    std::string source = (root / "TAVROW" / "DATAS" / "CLIENTS.DAT").string();
    std::string target = (root / "KG" / "PATIENTS.TXT").string();

    ClientsDatWriter writer;
    writer.Open(source);
    for (int i = 0; i < slots; ++i) {
        SourcePatient p = SyntheticPatient(i);
        p.statusFlags = 0x80;  // every slot in use
        p.statusByte = 0x01;
        writer.Add(p);
    }
    int patients = writer.InUse();
    writer.Close();

    SilentWindow window;
    Run run(window);
    auto start = std::chrono::steady_clock::now();
    TransferOutcome outcome = TransferRun(run, source.c_str(), target.c_str(), kTargetVexa);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome != TransferOutcome::Completed)
        std::fprintf(stderr, "run did not complete: %s\n", window.last.c_str());
    return {patients, seconds, PeakRssKb()};
}

}  // namespace

int main()
{
    std::filesystem::path root = std::filesystem::temp_directory_path() / "tkx_bench_patients";
    Measure small = RunOnce(root, 10000);
    Measure large = RunOnce(root, kMaxSourceBlocks);
    std::filesystem::remove_all(root);

    for (const Measure& m : {small, large})
        std::printf("%6d patients: %7.3f s, %9.0f patients/s, peak RSS %ld KiB\n", m.patients, m.seconds,
                    m.patients / m.seconds, m.peakKb);
    std::printf("peak RSS growth from %d to %d patients: %ld KiB (%.2fx)\n", small.patients, large.patients,
                large.peakKb - small.peakKb, static_cast<double>(large.peakKb) / static_cast<double>(small.peakKb));
    return 0;
}
