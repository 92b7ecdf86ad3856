// The one probe of the processor's instruction sets.
#include "platform/cpu_features.h"

namespace platform {
namespace {

CpuFeatureSet Probe()
{
    CpuFeatureSet set;
#if defined(__x86_64__) || defined(__i386__)
    // libgcc's probe: cpuid, and for AVX2 also xgetbv (the operating system
    // saves the YMM state), on Linux and Windows alike.
    __builtin_cpu_init();
    set.sse2 = __builtin_cpu_supports("sse2") != 0;
    set.ssse3 = __builtin_cpu_supports("ssse3") != 0;
    set.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    return set;
}

}  // namespace

const CpuFeatureSet& CpuFeatures()
{
    static const CpuFeatureSet set = Probe();
    return set;
}

const char* CpuFeatureName(CpuFeature f)
{
    switch (f) {
    case CpuFeature::None:
        return "plain";
    case CpuFeature::Sse2:
        return "SSE2";
    case CpuFeature::Ssse3:
        return "SSSE3";
    case CpuFeature::Avx2:
        return "AVX2";
    }
    return "?";
}

}  // namespace platform
