// The processor's vector instruction sets, probed once for the process and
// shared by every codec that picks kernels. On x86 (native and MinGW builds)
// the answer comes from the processor and, for AVX2, from the operating
// system keeping the YMM registers; on other processors every feature is
// absent and the plain kernels run.
#pragma once

namespace platform {

enum class CpuFeature {
    None,   // the plain code: always present
    Sse2,
    Ssse3,
    Avx2,
};

struct CpuFeatureSet {
    bool sse2 = false;
    bool ssse3 = false;
    bool avx2 = false;

    bool Has(CpuFeature f) const
    {
        switch (f) {
        case CpuFeature::None:
            return true;
        case CpuFeature::Sse2:
            return sse2;
        case CpuFeature::Ssse3:
            return ssse3;
        case CpuFeature::Avx2:
            return avx2;
        }
        return false;
    }
};

// Probed on first use (thread-safe), then cached.
const CpuFeatureSet& CpuFeatures();

// "SSE2", "SSSE3", "AVX2", or "plain" for CpuFeature::None.
const char* CpuFeatureName(CpuFeature f);

}  // namespace platform
