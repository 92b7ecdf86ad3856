// Cost of reading every target back before its source goes: whole transfer
// runs over one generated practice with and without the read-back. Sources
// are kept (rehearsal mode) so every run converts the same pictures. Prints
// the best wall time and the best processor time (user + system) of each
// mode: the syncs to disk make the wall time jumpy on a shared machine, the
// processor time is the steadier figure.
//   bench_images_verify <practice dir holding TAVROW/> [repetitions (3)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "images/image_convert.h"
#include "patients/transfer_run.h"

namespace {

class SilentWindow final : public RunWindow {
public:
    int MessageBox(const char*, const char*, unsigned) override { return 1; }
    void SetCaption(const char*) override {}
    uintptr_t SetWaitCursor() override { return 0; }
    void RestoreCursor(uintptr_t) override {}
};

struct Seconds {
    double wall;
    double cpu;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Seconds RunSeconds(const std::string& practice, const std::string& target)
{
    std::filesystem::remove_all(std::filesystem::path(target).parent_path());
    SilentWindow window;
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const TransferOutcome outcome =
        TransferRun(window, (practice + "/TAVROW/DATAS/CLIENTS.DAT").c_str(), target.c_str(), kTargetVexa);
    const Seconds seconds{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                          CpuSeconds() - cpuStart};
    if (outcome != TransferOutcome::Completed || window.ImagesConverted == 0)
        std::fprintf(stderr, "run did not convert the practice\n");
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_images_verify <practice dir> [repetitions]\n");
        return 64;
    }
    const std::string practice = argv[1];
    const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string target = practice + "/KX-verify/PATIENTS.TXT";
    SetKeepSources(true);
    Seconds best[2] = {{1e300, 1e300}, {1e300, 1e300}};
    for (int i = 0; i < reps; ++i)
        for (int verify = 0; verify < 2; ++verify) {
            SetVerifyTargets(verify == 1);
            const Seconds s = RunSeconds(practice, target);
            best[verify].wall = std::min(best[verify].wall, s.wall);
            best[verify].cpu = std::min(best[verify].cpu, s.cpu);
        }
    std::filesystem::remove_all(std::filesystem::path(target).parent_path());
    const auto added = [](double without, double with) { return 100.0 * (with - without) / without; };
    std::printf("wall %.3f s without read-back, %.3f s with, added %.1f %%; "
                "cpu %.3f s without, %.3f s with, added %.1f %%\n",
                best[0].wall, best[1].wall, added(best[0].wall, best[1].wall), best[0].cpu, best[1].cpu,
                added(best[0].cpu, best[1].cpu));
    return 0;
}
