// Cost of reading every target back before its source goes: whole transfer
// runs over one generated practice with and without the read-back. Sources
// are kept (rehearsal mode) so every run converts the same pictures.
//   bench_images_verify <practice dir holding TAVROW/> [repetitions (3)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

double RunSeconds(const std::string& practice, const std::string& target)
{
    std::filesystem::remove_all(std::filesystem::path(target).parent_path());
    SilentWindow window;
    const auto start = std::chrono::steady_clock::now();
    const TransferOutcome outcome =
        TransferRun(window, (practice + "/TAVROW/DATAS/CLIENTS.DAT").c_str(), target.c_str(), kTargetVexa);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    double best[2] = {1e300, 1e300};
    for (int i = 0; i < reps; ++i)
        for (int verify = 0; verify < 2; ++verify) {
            SetVerifyTargets(verify == 1);
            const double s = RunSeconds(practice, target);
            if (s < best[verify])
                best[verify] = s;
        }
    std::filesystem::remove_all(std::filesystem::path(target).parent_path());
    std::printf("without read-back %.3f s, with read-back %.3f s, added cost %.1f %%\n", best[0], best[1],
                100.0 * (best[1] - best[0]) / best[0]);
    return 0;
}
