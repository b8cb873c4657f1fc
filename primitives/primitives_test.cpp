/*
 * Tests of the dispatch table and the SIMD switch: which variant each flag
 * bit installs in which slot, the process-wide table, and the decision
 * taken from SIMD_FORCENONE (in a fresh process, where the first call
 * matters).
 */
#include "primitives/primitives_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* Which kind of variant sits in each of the eight slots. */
enum Kind
{
    kNull,
    kGeneric,
    kSimd,
    kHalide
};

std::vector<Kind> SlotKinds(const LumoPrimitives& t)
{
    auto kind = [](void* fn, void* generic, std::vector<void*> simd, void* halide)
    {
        if (!fn)
            return kNull;
        if (fn == generic)
            return kGeneric;
        if (halide && fn == halide)
            return kHalide;
        for (void* s : simd)
        {
            if (s && fn == s)
                return kSimd;
        }
        return kNull;
    };
    auto p = [](auto fn) { return reinterpret_cast<void*>(fn); };
    return {
        kind(p(t.Compare32), p(Lumo_Compare32_generic),
             {p(Lumo_Compare32_simd), p(Lumo_Compare32_avx2)}, nullptr),
        kind(p(t.Compare8), p(Lumo_Compare8_generic),
             {p(Lumo_Compare8_simd), p(Lumo_Compare8_avx2)}, nullptr),
        kind(p(t.Copy), p(Lumo_Copy_generic), {p(Lumo_Copy_simd)}, p(Lumo_Copy_halide)),
        kind(p(t.Move), p(Lumo_Move_generic), {p(Lumo_Move_simd)}, nullptr),
        kind(p(t.YCoCgRToRGB_16s_P3AC4R), p(Lumo_YCoCgRToRGB_16s_P3AC4R_generic),
             {p(Lumo_YCoCgRToRGB_16s_P3AC4R_simd), p(Lumo_YCoCgRToRGB_16s_P3AC4R_avx2)},
             p(Lumo_YCoCgRToRGB_16s_P3AC4R_halide)),
        kind(p(t.RGBToYCoCgR_16s_P3AC4R), p(Lumo_RGBToYCoCgR_16s_P3AC4R_generic),
             {p(Lumo_RGBToYCoCgR_16s_P3AC4R_simd), p(Lumo_RGBToYCoCgR_16s_P3AC4R_avx2)},
             p(Lumo_RGBToYCoCgR_16s_P3AC4R_halide)),
        kind(p(t.YCoCgR420ToRGB_8u_P3AC4R), p(Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic),
             {p(Lumo_YCoCgR420ToRGB_8u_P3AC4R_simd), p(Lumo_YCoCgR420ToRGB_8u_P3AC4R_avx2)},
             p(Lumo_YCoCgR420ToRGB_8u_P3AC4R_halide)),
        kind(p(t.RGBToYCoCgR420_8u_P3AC4R), p(Lumo_RGBToYCoCgR420_8u_P3AC4R_generic),
             {p(Lumo_RGBToYCoCgR420_8u_P3AC4R_simd), p(Lumo_RGBToYCoCgR420_8u_P3AC4R_avx2)},
             p(Lumo_RGBToYCoCgR420_8u_P3AC4R_halide)),
    };
}

/* Restores the SIMD flag and SIMD_FORCENONE after a test that changes them. */
class SimdFlagTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_ = Lumo_SimdGet();
        const char* env = getenv("SIMD_FORCENONE");
        hadEnv_ = env != nullptr;
        if (env)
            env_ = env;
    }
    void TearDown() override
    {
        if (hadEnv_)
            setenv("SIMD_FORCENONE", env_.c_str(), 1);
        else
            unsetenv("SIMD_FORCENONE");
        Lumo_SimdSet(saved_);
    }

private:
    int32_t saved_ = -1;
    bool hadEnv_ = false;
    std::string env_;
};

// Each flag combination installs the documented variant in each slot, later
// bits overwriting earlier ones, with vector code allowed.
TEST_F(SimdFlagTest, InitFlagsTable)
{
    struct Case
    {
        uint32_t flags;
        int result;
        std::vector<Kind> slots;
    };
    const Kind N = kNull, G = kGeneric, S = kSimd, H = kHalide;
    const std::vector<Case> cases = {
        {0, 0, {N, N, N, N, N, N, N, N}}, {1, 1, {G, G, G, G, G, G, G, G}},
        {2, 1, {S, S, S, S, N, N, S, S}}, {3, 1, {S, S, S, S, G, G, S, S}},
        {4, 1, {N, N, H, N, H, H, H, H}}, {5, 1, {G, G, H, G, H, H, H, H}},
        {6, 1, {S, S, H, S, H, H, H, H}}, {7, 1, {S, S, H, S, H, H, H, H}},
        {8, 0, {N, N, N, N, N, N, N, N}},
    };
    Lumo_SimdSet(1);
    for (const Case& c : cases)
    {
        LumoPrimitives table;
        memset(&table, 0xFF, sizeof(table));
        EXPECT_EQ(LumoPrimitives_Init(&table, c.flags), c.result) << "flags " << c.flags;
        EXPECT_EQ(SlotKinds(table), c.slots) << "flags " << c.flags;
    }
}

// A NULL table gives 0.
TEST(LumoPrimitivesTest, InitNullTable) { EXPECT_EQ(LumoPrimitives_Init(nullptr, 7), 0); }

// With the SIMD flag at 0 the vector bit installs the plain variants and
// leaves the pipeline-only slots empty.
TEST_F(SimdFlagTest, VectorBitInstallsPlainWhenSwitchedOff)
{
    Lumo_SimdSet(0);
    LumoPrimitives table;
    EXPECT_EQ(LumoPrimitives_Init(&table, LUMO_PRIMITIVES_SIMD), 1);
    EXPECT_EQ(SlotKinds(table), (std::vector<Kind>{kGeneric, kGeneric, kGeneric, kGeneric, kNull,
                                                   kNull, kGeneric, kGeneric}));
}

/* Whether every slot holds what a table filled with the vector bit or one
 * filled with the pipeline bit holds there (under the current SIMD flag),
 * never an empty slot. Slots 4 and 5, which the vector bit leaves empty,
 * may hold their vector variant (plain when the flag is 0). */
bool SlotsFromVectorOrPipeline(const LumoPrimitives& table)
{
    LumoPrimitives vector, pipeline;
    if (LumoPrimitives_Init(&vector, LUMO_PRIMITIVES_SIMD) != 1 ||
        LumoPrimitives_Init(&pipeline, LUMO_PRIMITIVES_HALIDE) != 1)
        return false;
    const std::vector<Kind> slots = SlotKinds(table), v = SlotKinds(vector),
                            h = SlotKinds(pipeline);
    for (size_t i = 0; i < slots.size(); i++)
    {
        const Kind vectorOrPlain = v[i] != kNull ? v[i] : (Lumo_SimdGet() == 0 ? kGeneric : kSimd);
        if (slots[i] == kNull || (slots[i] != vectorOrPlain && slots[i] != h[i]))
            return false;
    }
    return true;
}

// The process-wide table is the same every time; each slot holds the vector
// (the plain when the flag is 0) or the pipeline variant under the flag it
// was filled with, whichever was cheaper here, and slots with one candidate
// hold it.
TEST(LumoPrimitivesTest, ProcessTableIsStable)
{
    const LumoPrimitives* first = LumoPrimitives_Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LumoPrimitives_Get(), first);
    EXPECT_TRUE(SlotsFromVectorOrPipeline(*first));
}

// Set stores any value; Auto decides from SIMD_FORCENONE again, which only
// the exact text "1" switches off.
TEST_F(SimdFlagTest, SetAndAuto)
{
    EXPECT_EQ(Lumo_SimdSet(5), 5);
    EXPECT_EQ(Lumo_SimdGet(), 5);
    struct Case
    {
        const char* value; /* nullptr: unset */
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {nullptr, 1}, {"1", 0}, {"0", 1}, {"TRUE", 1}, {"", 1}, {"11", 1}, {" 1", 1},
    };
    for (const Case& c : cases)
    {
        if (c.value)
            setenv("SIMD_FORCENONE", c.value, 1);
        else
            unsetenv("SIMD_FORCENONE");
        EXPECT_EQ(Lumo_SimdAuto(), c.expected) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(Lumo_SimdGet(), c.expected);
    }
}

// Init decides only while the flag is undecided.
TEST_F(SimdFlagTest, InitDecidesOnce)
{
    Lumo_SimdSet(-1);
    setenv("SIMD_FORCENONE", "1", 1);
    EXPECT_EQ(Lumo_SimdInit(), 0);
    unsetenv("SIMD_FORCENONE");
    EXPECT_EQ(Lumo_SimdInit(), 0);
    EXPECT_EQ(Lumo_SimdGet(), 0);
}

/* Death-test style "threadsafe" runs the checks below in a freshly started
 * copy of this test program, where the flag and the table are still
 * undecided; each check exits with 0 when it holds. */
class FreshProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

/* Slot kinds a fresh process's table may hold: the plain or vector kind of
 * the slots without a pipeline (0, 1, 3), the vector (or plain) or the
 * pipeline kind, whichever is cheaper, in the others. */
[[noreturn]] void ExitWithFirstCallResult(const char* forceNone, int32_t expectedFlag,
                                          Kind vectorKind)
{
    if (forceNone)
        setenv("SIMD_FORCENONE", forceNone, 1);
    else
        unsetenv("SIMD_FORCENONE");
    const bool undecided = Lumo_SimdGet() == -1;
    const std::vector<Kind> slots = SlotKinds(*LumoPrimitives_Get());
    const std::vector<std::vector<Kind>> allowed = {
        {vectorKind},          {vectorKind},          {vectorKind, kHalide}, {vectorKind},
        {vectorKind, kHalide}, {vectorKind, kHalide}, {vectorKind, kHalide}, {vectorKind, kHalide}};
    bool ok = undecided && Lumo_SimdGet() == expectedFlag && slots.size() == allowed.size();
    for (size_t i = 0; ok && i < slots.size(); i++)
        ok = std::find(allowed[i].begin(), allowed[i].end(), slots[i]) != allowed[i].end();
    _exit(ok ? 0 : 1);
}

// SIMD_FORCENONE=1 before the first call: the flag reads 0 and the
// process-wide table holds plain variants where it would hold vector ones.
TEST_F(FreshProcessTest, ForceNoneSwitchesVectorVariantsOff)
{
    EXPECT_EXIT(ExitWithFirstCallResult("1", 0, kGeneric), ::testing::ExitedWithCode(0), "");
}

// Without SIMD_FORCENONE, or with another value, the first call decides 1
// and the table holds the vector and pipeline variants.
TEST_F(FreshProcessTest, DefaultAllowsVectorVariants)
{
    EXPECT_EXIT(ExitWithFirstCallResult(nullptr, 1, kSimd), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitWithFirstCallResult("0", 1, kSimd), ::testing::ExitedWithCode(0), "");
}

// The pipeline thread count is clamped to 1 .. 8, and a pipeline gives the
// same bytes on one thread as on several.
TEST(LumoPrimitivesTest, PipelineThreadsClampAndKeepResults)
{
    EXPECT_EQ(Lumo_SetPipelineThreads(0), 1);
    EXPECT_EQ(Lumo_SetPipelineThreads(100), 8);
    constexpr uint32_t kW = 64, kH = 48;
    std::vector<uint8_t> bgra(kW * kH * 4);
    for (size_t i = 0; i < bgra.size(); i++)
        bgra[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<uint8_t> many(kW * kH * 3 / 2), one(kW * kH * 3 / 2);
    const int32_t steps[3] = {kW, kW / 2, kW / 2};
    for (auto* out : {&many, &one})
    {
        uint8_t* planes[3] = {out->data(), out->data() + kW * kH,
                              out->data() + kW * kH + kW * kH / 4};
        EXPECT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R_halide(bgra.data(), kW * 4, planes, steps, kW, kH),
                  LUMO_SUCCESS);
        EXPECT_EQ(Lumo_SetPipelineThreads(1), 1);
    }
    EXPECT_EQ(many, one);
}

// A failing argument check reaches the caller through the public entry
// points: NULL planes are refused, as are odd 16-bit steps.
TEST(LumoPrimitivesTest, EntryPointsReportInvalidArguments)
{
    uint8_t bgra[16] = {};
    int16_t samples[8] = {};
    int16_t* planes16[3] = {samples, samples + 2, nullptr};
    const int32_t steps[3] = {4, 4, 4};
    EXPECT_EQ(Lumo_RGBToYCoCgR_16s_P3AC4R(bgra, 8, planes16, steps, 2, 2), LUMO_ERROR_INVALID);
    planes16[2] = samples + 4;
    const int32_t oddSteps[3] = {4, 5, 4};
    EXPECT_EQ(Lumo_RGBToYCoCgR_16s_P3AC4R(bgra, 8, planes16, oddSteps, 1, 1), LUMO_ERROR_INVALID);
    EXPECT_EQ(Lumo_Copy(nullptr, 8, 0, 0, 1, 1, bgra, 8, 0, 0), LUMO_ERROR_INVALID);
    EXPECT_EQ(Lumo_Move(nullptr, 8, 0, 0, 1, 1, 0, 0), LUMO_ERROR_INVALID);
    uint8_t* planes8[3] = {bgra, nullptr, bgra};
    EXPECT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R(bgra, 8, planes8, steps, 2, 2), LUMO_ERROR_INVALID);
}

} // namespace
