// Cost of reading every target back before its source goes, over one
// generated practice. Sources are kept (rehearsal mode) so every run converts
// the same pictures. Two measures:
//   whole runs  transfer runs with and without the read-back, in pairs whose
//               first mode alternates; the best wall and processor time
//               (user + system) of each mode.
//   pictures    each picture converted with and without the read-back, one
//               right after the other, again and again; the sums over the
//               pictures of each mode's best time.
// On a shared machine the speed drifts by tens of percent from one second to
// the next, which whole runs of a second or more cannot escape; the pairs of
// single conversions, a tenth of a second each, mostly can, so their figure
// is the steady one. A run's time is almost all conversions.
//   bench_images_verify <practice dir holding TAVROW/> [repetitions (9)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "images/image_convert.h"
#include "patients/transfer_run.h"
#include "tests/support/silent_window.h"

namespace fs = std::filesystem;

namespace {

struct Seconds {
    double wall = 1e300;
    double cpu = 1e300;
    void KeepBest(const Seconds& s)
    {
        wall = std::min(wall, s.wall);
        cpu = std::min(cpu, s.cpu);
    }
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work>
Seconds Timed(Work work)
{
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds() - cpuStart};
}

// Runs work(verify) for both modes `reps` times, in pairs whose first mode
// alternates, and keeps each mode's best time.
template <typename Work>
void BestOfPairs(int reps, Seconds best[2], Work work)
{
    for (int i = 0; i < reps; ++i)
        for (int k = 0; k < 2; ++k) {
            const int verify = (i + k) % 2;
            best[verify].KeepBest(Timed([&] { work(verify); }));
        }
}

void Print(const char* what, const Seconds best[2])
{
    const auto added = [](double without, double with) { return 100.0 * (with - without) / without; };
    std::printf("  %-9s wall %.3f s without read-back, %.3f s with: %+.1f %%; cpu %.3f s, %.3f s: %+.1f %%\n", what,
                best[0].wall, best[1].wall, added(best[0].wall, best[1].wall), best[0].cpu, best[1].cpu,
                added(best[0].cpu, best[1].cpu));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_images_verify <practice dir> [repetitions]\n");
        return 64;
    }
    const std::string practice = argv[1];
    const int reps = argc > 2 ? std::atoi(argv[2]) : 9;
    const fs::path out = fs::path(practice) / "KX-verify";
    bool failed = false;
    // Every source stays, so that each repetition converts the same pictures.
    const auto options = [](int verify) {
        RunOptions o;
        o.keepSources = true;
        o.verifyTargets = verify == 1;
        return o;
    };

    Seconds runs[2];
    BestOfPairs(reps, runs, [&](int verify) {
        fs::remove_all(out);
        SilentWindow window;
        Run run(window, options(verify));
        const TransferOutcome outcome = TransferRun(run, (practice + "/TAVROW/DATAS/CLIENTS.DAT").c_str(),
                                                    (out / "PATIENTS.TXT").c_str(), kTargetVexa);
        failed |= outcome != TransferOutcome::Completed || run.ImagesConverted == 0;
    });

    Seconds sums[2] = {{0, 0}, {0, 0}};
    fs::remove_all(out);
    fs::create_directories(out);
    for (const char* kind : {"Xray", "Image"}) {
        const fs::path folder = fs::path(practice) / "TAVROW" / kind;
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file() || !HasTifExtension(entry.path().c_str()))
                continue;
            const std::string source = entry.path().string();
            const std::string target = (out / "picture.tif").string();
            Seconds best[2];
            BestOfPairs(reps, best, [&](int verify) {
                fs::remove(target);
                SilentWindow window;
                Run run(window, options(verify));
                const int result = kind[0] == 'X' ? ConvertXrayFile(run, source.c_str(), target.c_str())
                                                  : ConvertImageFile(run, source.c_str(), target.c_str());
                failed |= result != kConvertDone;
            });
            for (int mode = 0; mode < 2; ++mode) {
                sums[mode].wall += best[mode].wall;
                sums[mode].cpu += best[mode].cpu;
            }
        }
    }
    fs::remove_all(out);
    if (failed)
        std::fprintf(stderr, "a run or a conversion failed\n");
    Print("runs", runs);
    Print("pictures", sums);
    return failed ? 1 : 0;
}
