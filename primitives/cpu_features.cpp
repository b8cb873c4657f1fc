/*
 * The processor checks of primitives/cpu_features.h. The compiler's
 * __builtin_cpu_supports answers for the features both gcc and clang name;
 * F16C and LZCNT, which clang 14 does not name, are read from CPUID here, from
 * the same bits gcc's runtime reads.
 */
#include "primitives/cpu_features.h"

#include <cpuid.h>

namespace
{

/* Bit `bit` of CPUID leaf `leaf`'s ECX; false when the leaf is beyond the
 * processor's highest (__get_cpuid checks that for basic and extended leaves). */
bool CpuidEcxBit(unsigned int leaf, unsigned int bit)
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(leaf, &eax, &ebx, &ecx, &edx) && (ecx & bit) != 0;
}

} // namespace

namespace quor::lumo
{

bool cpu_has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

bool cpu_has_pipeline_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx") &&
                            __builtin_cpu_supports("fma") && CpuidEcxBit(1, bit_F16C) &&
                            __builtin_cpu_supports("sse4.1");
    return has;
}

bool cpu_has_bit_manipulation()
{
    static const bool has = CpuidEcxBit(0x80000001, bit_LZCNT) && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2");
    return has;
}

} // namespace quor::lumo
