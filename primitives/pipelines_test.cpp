/*
 * Tests of the generated pipelines called directly with buffer descriptors:
 * the checks that refuse a call before any pixel is written, bounds queries,
 * the 4:2:0 pipelines at odd sizes, the argv entry points and metadata, and
 * the wrappers' report of a refusal.
 */
#include "primitives/test_images.h"

#include "primitives/pipeline_entry_points.h"

#include <string>
#include <vector>

#include <HalideRuntime.h>
#include <gtest/gtest.h>

namespace
{

/* Installs the error handler that keeps refusals from ending the process. */
class PipelinesTest : public ::testing::Test
{
protected:
    void SetUp() override { quor::lumo::pipelines_setup(); }
};

/* A descriptor with its dimension array; a copy points at its own. */
struct Buffer
{
    halide_buffer_t buffer{};
    halide_dimension_t dims[3]{};

    Buffer() = default;
    Buffer(const Buffer& other) { *this = other; }
    Buffer& operator=(const Buffer& other)
    {
        buffer = other.buffer;
        for (int i = 0; i < 3; i++)
            dims[i] = other.dims[i];
        buffer.dim = dims;
        return *this;
    }
};

Buffer Rgb(const uint8_t* image, uint32_t w, uint32_t h, int32_t step)
{
    Buffer b;
    quor::lumo::halide_setup_rgb_buffer_t(&b.buffer, b.dims, image, w, h, step);
    return b;
}

Buffer Plane8(const uint8_t* plane, uint32_t w, uint32_t h, int32_t step)
{
    Buffer b;
    quor::lumo::halide_setup_ycocg_buffer_t(&b.buffer, b.dims, plane, w, h, step);
    return b;
}

Buffer Plane16(const int16_t* plane, uint32_t w, uint32_t h, int32_t step)
{
    Buffer b;
    quor::lumo::halide_setup_16s_buffer_t(&b.buffer, b.dims, plane, w, h, step);
    return b;
}

// A BGRA descriptor whose channel stride is not 1 is refused with the
// constraint error, and nothing is written.
TEST_F(PipelinesTest, ChannelStrideMustBeOne)
{
    std::vector<uint8_t> bgra(4 * 4 * 4, 200);
    std::vector<int16_t> planes(3 * 16, 7);
    Buffer in = Rgb(bgra.data(), 4, 4, 16);
    in.dims[0].stride = 2;
    Buffer y = Plane16(planes.data(), 4, 4, 8), co = Plane16(planes.data() + 16, 4, 4, 8),
           cg = Plane16(planes.data() + 32, 4, 4, 8);
    EXPECT_EQ(RgbToYCoCgR(&in.buffer, &y.buffer, &co.buffer, &cg.buffer),
              halide_error_code_constraint_violated);
    EXPECT_EQ(planes, std::vector<int16_t>(3 * 16, 7));
}

// The 4:2:0 decoder needs ceil(width / 2) chroma columns: 5 x 4 with 2 x 2
// chroma is refused and writes nothing, 4 x 4 converts.
TEST_F(PipelinesTest, YCoCgR420ToRgbNeedsChromaForOddSizes)
{
    std::vector<uint8_t> y(5 * 4, 100), chroma(2 * 2, 128);
    std::vector<uint8_t> out(5 * 4 * 4, 0xEE);
    Buffer py = Plane8(y.data(), 5, 4, 5), pco = Plane8(chroma.data(), 2, 2, 2),
           pcg = Plane8(chroma.data(), 2, 2, 2);
    Buffer o = Rgb(out.data(), 5, 4, 20);
    EXPECT_NE(YCoCgR420ToRgb(&py.buffer, &pco.buffer, &pcg.buffer, &o.buffer), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(5 * 4 * 4, 0xEE));

    Buffer o4 = Rgb(out.data(), 4, 4, 20);
    Buffer py4 = Plane8(y.data(), 4, 4, 5);
    EXPECT_EQ(YCoCgR420ToRgb(&py4.buffer, &pco.buffer, &pcg.buffer, &o4.buffer), 0);
    /* Y 100 with neutral chroma: G = 101, B = 100, R = 101. */
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 101);
    EXPECT_EQ(out[2], 101);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[16], 0xEE) << "the fifth column is outside the 4 x 4 output";
}

// The 4:2:0 encoder called directly at 5 x 4 writes 5 x 4 Y samples and
// 2 x 2 chroma samples, the whole blocks matching the plain variant.
TEST_F(PipelinesTest, RgbToYCoCgR420OddWidth)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> bgra(5 * 4 * 4);
    for (uint8_t& b : bgra)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> y(5 * 4, 0xEE), co(4, 0xEE), cg(4, 0xEE);
    Buffer in = Rgb(bgra.data(), 5, 4, 20);
    Buffer py = Plane8(y.data(), 5, 4, 5), pco = Plane8(co.data(), 2, 2, 2),
           pcg = Plane8(cg.data(), 2, 2, 2);
    ASSERT_EQ(RgbToYCoCgR420(&in.buffer, &py.buffer, &pco.buffer, &pcg.buffer), 0);

    std::vector<uint8_t> ey(5 * 4, 0xEE), eco(4, 0xEE), ecg(4, 0xEE);
    uint8_t* planes[3] = {ey.data(), eco.data(), ecg.data()};
    const int32_t steps[3] = {5, 2, 2};
    ASSERT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R_generic(bgra.data(), 20, planes, steps, 4, 4), 0);
    EXPECT_EQ(co, eco);
    EXPECT_EQ(cg, ecg);
    for (int row = 0; row < 4; row++)
    {
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(y[row * 5 + x], ey[row * 5 + x]);
        const uint8_t* px = &bgra[row * 20 + 16];
        const int co5 = px[2] - px[0], t = px[0] + (co5 >> 1);
        EXPECT_EQ(y[row * 5 + 4], static_cast<uint8_t>(t + ((px[1] - t) >> 1))) << "row " << row;
    }
}

// Null host pointers with zero extents are a bounds query: the pipeline
// fills in the region it needs and returns 0.
TEST_F(PipelinesTest, BoundsQuery)
{
    std::vector<uint8_t> out(8 * 6 * 4, 0xEE);
    Buffer o = Rgb(out.data(), 8, 6, 32);
    Buffer py = Plane8(nullptr, 0, 0, 0), pco = Plane8(nullptr, 0, 0, 0),
           pcg = Plane8(nullptr, 0, 0, 0);
    ASSERT_EQ(YCoCgR420ToRgb(&py.buffer, &pco.buffer, &pcg.buffer, &o.buffer), 0);
    EXPECT_EQ(py.dims[0].extent, 8);
    EXPECT_EQ(py.dims[1].extent, 6);
    EXPECT_EQ(pco.dims[0].extent, 4);
    EXPECT_EQ(pco.dims[1].extent, 3);
    EXPECT_EQ(pcg.dims[0].extent, 4);
    EXPECT_EQ(out, std::vector<uint8_t>(8 * 6 * 4, 0xEE));

    Buffer in = Rgb(nullptr, 0, 0, 0);
    for (halide_dimension_t& d : in.dims)
        d = halide_dimension_t(0, 0, 0);
    std::vector<int16_t> plane(8 * 6);
    Buffer y = Plane16(plane.data(), 8, 6, 16), co = Plane16(plane.data(), 8, 6, 16),
           cg = Plane16(plane.data(), 8, 6, 16);
    ASSERT_EQ(RgbToYCoCgR(&in.buffer, &y.buffer, &co.buffer, &cg.buffer), 0);
    EXPECT_EQ(in.dims[0].min, 0);
    EXPECT_EQ(in.dims[0].extent, 3) << "channels 0 to 2 are read";
    EXPECT_EQ(in.dims[1].extent, 8);
    EXPECT_EQ(in.dims[2].extent, 6);
}

// Null descriptors, wrong element types and wrong dimension counts are
// refused with the runtime's errors.
TEST_F(PipelinesTest, RefusedDescriptors)
{
    std::vector<uint32_t> a(16), b(16, 3);
    Buffer in, out;
    quor::lumo::halide_setup_u32_buffer_t(&in.buffer, in.dims, reinterpret_cast<uint8_t*>(a.data()),
                                          4, 4, 16);
    quor::lumo::halide_setup_u32_buffer_t(&out.buffer, out.dims,
                                          reinterpret_cast<uint8_t*>(b.data()), 4, 4, 16);
    EXPECT_EQ(Copy(nullptr, &out.buffer), halide_error_code_buffer_argument_is_null);

    Buffer badType = in;
    badType.buffer.type = halide_type_t(halide_type_int, 32);
    EXPECT_EQ(Copy(&badType.buffer, &out.buffer), halide_error_code_bad_type);

    Buffer badDims = in;
    badDims.buffer.dimensions = 3;
    badDims.dims[2] = halide_dimension_t(0, 1, 64);
    EXPECT_EQ(Copy(&badDims.buffer, &out.buffer), halide_error_code_bad_dimensions);
    EXPECT_EQ(b, std::vector<uint32_t>(16, 3));

    EXPECT_EQ(Copy(&in.buffer, &out.buffer), 0);
    EXPECT_EQ(b, a);
}

// A width of 17 runs as one vector step of 16 and one of 1 per row, with
// the plain variant's results.
TEST_F(PipelinesTest, WidthSeventeen)
{
    std::mt19937 rng(17);
    std::vector<uint8_t> bgra(17 * 3 * 4);
    for (uint8_t& v : bgra)
        v = static_cast<uint8_t>(rng());
    std::vector<int16_t> got(3 * 17 * 3), expected(3 * 17 * 3);
    const int32_t steps[3] = {34, 34, 34};
    int16_t* g[3] = {got.data(), got.data() + 51, got.data() + 102};
    int16_t* e[3] = {expected.data(), expected.data() + 51, expected.data() + 102};
    Buffer in = Rgb(bgra.data(), 17, 3, 68);
    Buffer y = Plane16(g[0], 17, 3, 34), co = Plane16(g[1], 17, 3, 34),
           cg = Plane16(g[2], 17, 3, 34);
    ASSERT_EQ(RgbToYCoCgR(&in.buffer, &y.buffer, &co.buffer, &cg.buffer), 0);
    ASSERT_EQ(Lumo_RGBToYCoCgR_16s_P3AC4R_generic(bgra.data(), 68, e, steps, 17, 3), 0);
    EXPECT_EQ(got, expected);
}

// The argv entry point runs the same pipeline; the metadata name it, its
// arguments in order and its version.
TEST_F(PipelinesTest, ArgvAndMetadata)
{
    std::vector<uint32_t> a = {1, 2, 3, 4}, b(4, 0);
    Buffer in, out;
    quor::lumo::halide_setup_u32_buffer_t(&in.buffer, in.dims, reinterpret_cast<uint8_t*>(a.data()),
                                          2, 2, 8);
    quor::lumo::halide_setup_u32_buffer_t(&out.buffer, out.dims,
                                          reinterpret_cast<uint8_t*>(b.data()), 2, 2, 8);
    void* args[2] = {&in.buffer, &out.buffer};
    EXPECT_EQ(Copy_argv(args), 0);
    EXPECT_EQ(b, a);

    struct Case
    {
        const halide_filter_metadata_t* metadata;
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {RgbToYCoCgR_metadata(), "RgbToYCoCgR", {"inputRgb", "outputY", "outputCo", "outputCg"}},
        {YCoCgRToRgb_metadata(), "YCoCgRToRgb", {"inputY", "inputCo", "inputCg", "outputRgb"}},
        {RgbToYCoCgR420_metadata(),
         "RgbToYCoCgR420",
         {"inputRgb", "outputY", "outputCo", "outputCg"}},
        {YCoCgR420ToRgb_metadata(),
         "YCoCgR420ToRgb",
         {"inputY", "inputCo", "inputCg", "outputRgb"}},
        {Copy_metadata(), "Copy", {"input", "output"}},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.metadata, nullptr);
        EXPECT_EQ(c.metadata->version, 1);
        EXPECT_STREQ(c.metadata->name, c.name);
        ASSERT_EQ(c.metadata->num_arguments, static_cast<int32_t>(c.arguments.size())) << c.name;
        for (size_t i = 0; i < c.arguments.size(); i++)
        {
            EXPECT_EQ(c.metadata->arguments[i].name, c.arguments[i]) << c.name;
            const halide_filter_argument_t& a = c.metadata->arguments[i];
            EXPECT_EQ(a.scalar_def, nullptr) << c.name;
            EXPECT_EQ(a.scalar_min, nullptr) << c.name;
            EXPECT_EQ(a.scalar_max, nullptr) << c.name;
            EXPECT_EQ(a.scalar_estimate, nullptr) << c.name;
            for (int32_t k = 0; a.buffer_estimates && k < 2 * a.dimensions; k++)
                EXPECT_EQ(a.buffer_estimates[k], nullptr) << c.name;
        }
    }
}

// A refusal reaches the caller of a pipeline variant as LUMO_ERROR_PIPELINE
// (here a rectangle of 2^32 pixels, beyond the runtime's 2^31 - 1), and
// nothing is written.
TEST_F(PipelinesTest, WrapperReportsRefusal)
{
    std::vector<uint8_t> src(64, 1), dst(64, 2);
    EXPECT_EQ(Lumo_Copy_halide(dst.data(), 4 << 20, 0, 0, 1 << 20, 4096, src.data(), 4 << 20, 0, 0),
              LUMO_ERROR_PIPELINE);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 2));
}

} // namespace
