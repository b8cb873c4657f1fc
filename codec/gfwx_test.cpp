/*
 * Tests of the GFWX bridge and coder against the format's known answers:
 * the entropy codes, the 8 x 5 lifting and quantiser example, full payloads
 * byte for byte, the hashes of every payload and decoded image of the
 * reference table (the 300 x 260 rows with block sizes 2 and 3 guard the
 * block count), and the refusals: truncated and over-reading streams and
 * damaged headers leave the surface untouched. The codec object's id-3 path
 * is checked with lossless round trips of a photo and a text screen, odd
 * rectangles and 1 x 1.
 */
#include "codec/gfwx.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mbedtls/sha256.h>

#include "codec/codec_private.h"
#include "codec/codec_test_support.h"
#include "codec/gfwx_bits.h"
#include "codec/gfwx_coder.h"
#include "primitives/primitives.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"

namespace gfwx_test
{

namespace
{

using Bytes = std::vector<uint8_t>;

/* ---- The format's test images (BGRA, alpha 255, row-major) ---- */

Bytes Image(uint32_t w, uint32_t h, const std::function<void(uint32_t, uint32_t, uint8_t*)>& f)
{
    Bytes out(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; y++)
    {
        for (uint32_t x = 0; x < w; x++)
        {
            uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
            f(x, y, p);
            p[3] = 255;
        }
    }
    return out;
}

Bytes Grad(uint32_t w, uint32_t h)
{
    return Image(w, h,
                 [](uint32_t x, uint32_t y, uint8_t* p)
                 {
                     p[0] = static_cast<uint8_t>(16 * x);
                     p[1] = static_cast<uint8_t>(16 * y);
                     p[2] = static_cast<uint8_t>(8 * (x + y));
                 });
}

Bytes Noise(uint32_t w, uint32_t h)
{
    uint32_t state = 12345;
    return Image(w, h,
                 [&state](uint32_t, uint32_t, uint8_t* p)
                 {
                     for (int c = 0; c < 3; c++)
                     {
                         state = state * 1664525u + 1013904223u;
                         p[c] = static_cast<uint8_t>(state >> 24);
                     }
                 });
}

Bytes Screen(uint32_t w, uint32_t h)
{
    return Image(w, h,
                 [](uint32_t x, uint32_t y, uint8_t* p)
                 {
                     uint8_t b = 255, g = 255, r = 255;
                     if (y < 6)
                         b = 200, g = 120, r = 40;
                     else if ((x / 2 + y / 3) % 5 == 0 && y % 8 < 5 && x % 13 < 9)
                         b = g = r = 30;
                     p[0] = b;
                     p[1] = g;
                     p[2] = r;
                 });
}

struct TestImage
{
    const char* name;
    uint32_t w, h;
    Bytes (*make)(uint32_t, uint32_t);
};

const TestImage kImages[] = {
    {"grad4x4", 4, 4, Grad},
    {"grad1x1", 1, 1, Grad},
    {"grad2x1", 2, 1, Grad},
    {"grad1x5", 1, 5, Grad},
    {"grad13x7", 13, 7, Grad},
    {"noise16x16", 16, 16, Noise},
    {"screen64x48", 64, 48, Screen},
    {"noise300x260", 300, 260, Noise},
    {"screen300x260", 300, 260, Screen},
};

const TestImage& ImageNamed(const std::string& name)
{
    for (const TestImage& image : kImages)
        if (name == image.name)
            return image;
    ADD_FAILURE() << name;
    return kImages[0];
}

/* First 16 hex digits of the SHA-256 of the bytes. */
std::string Sha16(const Bytes& bytes)
{
    unsigned char digest[32];
    EXPECT_EQ(mbedtls_sha256_ret(bytes.data(), bytes.size(), digest, 0), 0);
    char hex[17];
    for (int i = 0; i < 8; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

ORU_GFWX_PARAMS Params(uint16_t quality, uint8_t chroma, uint8_t encoder = 1, uint8_t filter = 0,
                       uint8_t block = 7)
{
    ORU_GFWX_PARAMS p{};
    EXPECT_EQ(OruGfwx_GetParams(4, &p), 1);
    p.quality_level = quality;
    p.chroma_scale = chroma;
    p.boost = quality == ORU_GFWX_QUALITY_LOSSLESS ? 1 : 8;
    p.encoder = encoder;
    p.filter = filter;
    p.block_size = block;
    return p;
}

ORU_GFWX_PARAMS ModeParams(uint32_t mode)
{
    ORU_GFWX_PARAMS p{};
    EXPECT_EQ(OruGfwx_GetParams(mode, &p), 1);
    return p;
}

/* A crew of workers for one call, as the codec object keeps one. */
struct TestCrew
{
    TestCrew() : crew(OruGfwxCrew_New(ORU_GFWX_CREW_MAX_WORKERS)) {}
    ~TestCrew() { OruGfwxCrew_Free(crew); }
    TestCrew(const TestCrew&) = delete;
    TestCrew& operator=(const TestCrew&) = delete;
    OruGfwxCrew* crew;
};

/* The payload of a whole w x h image, with room for outSize bytes;
 * empty on failure. */
Bytes Encode(const Bytes& image, uint32_t w, uint32_t h, const ORU_GFWX_PARAMS& params,
             size_t outSize = 0)
{
    std::vector<int16_t> work(3 * static_cast<size_t>(w) * h);
    Bytes out(outSize ? outSize : 8 * image.size() + 1024);
    const TestCrew crew;
    const int n = OruGfwx_Encode(out.data(), static_cast<uint32_t>(out.size()), 0, 0, w, h,
                                 image.data(), 4 * w, &params, work.data(), crew.crew);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

/* Decodes a payload into a w x h surface filled with 0x5A first; returns
 * the decoder's result and leaves the surface in *surface. */
int Decode(const Bytes& payload, uint32_t w, uint32_t h, Bytes* surface,
           ORU_GFWX_PARAMS* params = nullptr)
{
    std::vector<int16_t> work(3 * static_cast<size_t>(w) * h);
    surface->assign(static_cast<size_t>(w) * h * 4, 0x5A);
    ORU_GFWX_PARAMS local{};
    const TestCrew crew;
    return OruGfwx_Decode(surface->data(), 4 * w, 0, 0, w, h, payload.data(),
                          static_cast<uint32_t>(payload.size()), params ? params : &local,
                          work.data(), crew.crew);
}

bool Untouched(const Bytes& surface)
{
    return std::all_of(surface.begin(), surface.end(), [](uint8_t b) { return b == 0x5A; });
}

} // namespace

/* ---- Entropy codes ---- */

/* U, S and I write the format's bit strings and read back what they wrote. */
TEST(GfwxBits, CodesMatchKnownBitStrings)
{
    using quor::gfwx::BitReader;
    using quor::gfwx::BitWriter;
    const struct
    {
        char kind; /* 'U' Golomb-Rice, 'S' signed, 'I' interleaved */
        int32_t value;
        uint32_t k;
        const char* bits;
    } cases[] = {
        {'U', 0, 0, "1"},
        {'U', 0, 4, "10000"},
        {'U', 1, 0, "01"},
        {'U', 1, 3, "1001"},
        {'U', 5, 0, "000001"},
        {'U', 5, 1, "0011"},
        {'U', 5, 3, "1101"},
        {'U', 11, 0, "000000000001"},
        {'U', 11, 2, "00111"},
        {'U', 12, 0, "00000000000010000"},
        {'U', 12, 1, "00000010"},
        {'U', 12, 4, "11100"},
        {'U', 100, 0, "0000000000000000011000"},
        {'U', 100, 1, "00000000000000101100"},
        {'U', 100, 2, "0000000000001110100"},
        {'U', 100, 3, "00000000000010000100"},
        {'U', 100, 4, "00000010100"},
        {'U', 204, 0, "000000000000000000000000100000000"},
        {'U', 1000, 0, "000000000000000000000000000100011100"},
        {'U', 1000, 3, "000000000000000000010001000"},
        {'U', 1000, 4, "000000000000000100101000"},
        {'S', -1, 2, "1010"},
        {'S', 1, 2, "1011"},
        {'S', 0, 4, "10000"},
        {'I', 0, 0, "1"},
        {'I', 1, 0, "01"},
        {'I', -1, 0, "001"},
        {'I', 2, 0, "0001"},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> sink(64);
        BitWriter w(sink.data(), sink.size() / 4);
        if (c.kind == 'U')
            w.Golomb(static_cast<uint32_t>(c.value), c.k);
        else if (c.kind == 'S')
            w.Signed(c.value, c.k);
        else
            w.Interleaved(c.value, c.k);
        w.Flush();
        sink.resize(4 * w.Words());
        std::string bits;
        for (size_t i = 0; i < sink.size(); i += 4)
        {
            const uint32_t word = quor::gfwx::LoadWord(&sink[i]);
            for (int b = 31; b >= 0; b--)
                bits += ((word >> b) & 1) ? '1' : '0';
        }
        const std::string expected = c.bits;
        ASSERT_GE(bits.size(), expected.size()) << c.kind << c.value << "," << c.k;
        EXPECT_EQ(bits.substr(0, expected.size()), expected) << c.kind << c.value << "," << c.k;
        EXPECT_EQ(bits.find('1', expected.size()), std::string::npos) << "padding";

        BitReader r(sink.data(), sink.size() / 4);
        const int32_t back = c.kind == 'U'   ? static_cast<int32_t>(r.Golomb(c.k))
                             : c.kind == 'S' ? r.Signed(c.k)
                                             : r.Interleaved(c.k);
        EXPECT_EQ(back, c.value) << c.kind << c.value << "," << c.k;
        EXPECT_FALSE(r.Error());
    }
}

/* A read past the last word is flagged. */
TEST(GfwxBits, ReaderFlagsAReadPastTheEnd)
{
    const uint8_t zeros[4] = {};
    quor::gfwx::BitReader r(zeros, 1);
    (void)r.Golomb(0); /* 12 zeros: an escape, then 20 more zero bits run out */
    EXPECT_TRUE(r.Error());
}

/* The combined read of a value with its sign gives what the separate
 * reads give, and the magnitude it reports ahead of the value is the
 * value's, also where escapes make values wrap round 32 bits. */
TEST(GfwxBits, CodedMatchesTheSeparateReads)
{
    using quor::gfwx::BitReader;
    std::vector<std::vector<uint8_t>> streams = {std::vector<uint8_t>(64, 0),
                                                 std::vector<uint8_t>(64, 0xFF)};
    /* Zeros with a one bit here and there: escapes of every length, some
     * adding up past 2^31. */
    for (size_t at : {3, 17, 28, 33, 38})
    {
        std::vector<uint8_t> s(64, 0);
        s[at] = 0x10;
        streams.push_back(s);
    }
    uint32_t seed = 12345;
    for (int n = 0; n < 20; n++)
    {
        std::vector<uint8_t> s(64);
        for (uint8_t& b : s)
        {
            seed = seed * 1103515245u + 12345u;
            /* Mostly zero bits, so that long prefixes come up. */
            b = static_cast<uint8_t>((seed >> 16) & (seed >> 8) & (seed >> 24));
        }
        streams.push_back(s);
    }
    for (const auto& stream : streams)
        for (uint32_t k = 0; k <= 4; k++)
            for (uint32_t isSigned : {0u, 1u})
            {
                BitReader combined(stream.data(), stream.size() / 4);
                BitReader separate(stream.data(), stream.size() / 4);
                for (int i = 0; i < 24; i++)
                {
                    uint32_t magnitude = 0;
                    const int32_t v = combined.Coded(k, isSigned, &magnitude);
                    const int32_t expected =
                        isSigned ? separate.Signed(k) : separate.Interleaved(k);
                    ASSERT_EQ(v, expected) << "k " << k << " signed " << isSigned << " read " << i;
                    ASSERT_EQ(magnitude, quor::gfwx::BitWriter::Magnitude(v));
                    ASSERT_EQ(combined.Error(), separate.Error());
                }
            }
}

/* ---- Lifting and quantisation: the 8 x 5 plane of the format ---- */

TEST(GfwxTransform, EightByFivePlaneThroughBothFilters)
{
    std::vector<int16_t> input(40);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 8; x++)
            input[y * 8 + x] =
                static_cast<int16_t>((((37 * x + 91 * y + 13 * x * y) % 256) - 128) * 8);
    const std::vector<int16_t> linearLifted = {
        -1024, 0,    0,    0,     1222, 0,   154, -1752, 0,    -512,  1152,  1024,  -896, -512,
        128,   1024, 1024, 640,   -176, 512, -11, 896,   -512, 248,   -1024, -1024, 1024, 1024,
        -768,  0,    512,  -2048, 864,  512, 232, 512,   -939, -1024, -62,   -312};
    const std::vector<int16_t> linearQuantised = {
        -1024, 0, 0,  0, 38, 0,  2, -13, 0,  -4, 9, 8,   -7, -4, 1, 8, 16,  5,  -2, 4,
        0,     7, -8, 1, -8, -8, 8, 8,   -6, 0,  4, -16, 27, 4,  3, 4, -29, -8, 0,  -2};
    const std::vector<int16_t> linearDequantised = {
        -1024, 0,    0,    0,     1232, 0,   160, -1728, 0,    -576,  1216,  1088,  -960, -576,
        192,   1088, 1056, 704,   -160, 576, 0,   960,   -544, 192,   -1088, -1088, 1088, 1088,
        -832,  0,    576,  -2112, 880,  576, 224, 576,   -944, -1088, 0,     -320};
    const std::vector<int16_t> linearReconstructed = {
        -1024, -726, -428, -130, 168,  464, 760,  -968, -272, 125,  555,  986,  -792, -360,
        120,   568,  480,  1041, -638, -75, 424,  992,  -648, -200, -912, -255, 337,  1013,
        -552,  140,  816,  -704, -128, 624, -864, -60,  680,  -712, 72,   808};
    const std::vector<int16_t> cubicLifted = {
        -1024, 37,   10,   0,     1222, -37, 144, -1752, -37,  -638,  1158,  1024,  -856, -514,
        124,   1037, 1015, 636,   -234, 512, 9,   849,   -496, 225,   -1115, -1165, 1017, 1024,
        -629,  66,   551,  -2152, 814,  531, 301, 512,   -898, -1080, -48,   -364};
    const std::vector<int16_t> cubicQuantised = {
        -1024, 0, 0,  0, 38, 0,  2, -13, 0,  -4, 9, 8,   -6, -4, 0, 8, 15,  4,  -3, 4,
        0,     6, -7, 1, -8, -9, 7, 8,   -4, 0,  4, -16, 25, 4,  4, 4, -28, -8, 0,  -2};
    const std::vector<int16_t> cubicReconstructed = {
        -1024, -763, -428, -130, 168,  501,  760,  -968, -277, 128,  523,  999,  -743, -420,
        -20,   410,  400,  853,  -620, -109, 351,  926,  -573, -125, -879, -322, 239,  981,
        -497,  101,  781,  -603, -160, 619,  -795, -71,  597,  -689, 27,   763};
    const struct
    {
        int filter;
        const std::vector<int16_t>& lifted;
        const std::vector<int16_t>& quantised;
        const std::vector<int16_t>* dequantised;
        const std::vector<int16_t>& reconstructed;
    } cases[] = {
        {ORU_GFWX_FILTER_LINEAR, linearLifted, linearQuantised, &linearDequantised,
         linearReconstructed},
        {ORU_GFWX_FILTER_CUBIC, cubicLifted, cubicQuantised, nullptr, cubicReconstructed},
    };
    for (const auto& c : cases)
    {
        std::vector<int16_t> plane = input;
        OruGfwx_Lift(plane.data(), 8, 5, c.filter);
        EXPECT_EQ(plane, c.lifted) << c.filter;
        std::vector<int16_t> exact = plane;
        OruGfwx_Unlift(exact.data(), 8, 5, c.filter);
        EXPECT_EQ(exact, input) << c.filter;

        OruGfwx_Quantise(plane.data(), 8, 5, 64, 8192);
        EXPECT_EQ(plane, c.quantised) << c.filter;
        OruGfwx_Dequantise(plane.data(), 8, 5, 64, 8192);
        if (c.dequantised)
        {
            EXPECT_EQ(plane, *c.dequantised) << c.filter;
        }
        OruGfwx_Unlift(plane.data(), 8, 5, c.filter);
        EXPECT_EQ(plane, c.reconstructed) << c.filter;
    }
}

/* The vector lifting (levels 1, 2 and 4 swept down the plane, the other
 * levels pass by pass) gives the plain transform's samples, forward and
 * inverse, on every shape up to 13 x 13 (short planes have few lines to
 * sweep, so the border clamps meet) and on larger odd ones, for both
 * filters, with samples over the whole 16-bit range. */
TEST(GfwxTransform, VectorLiftingMatchesPlainOnEveryShape)
{
    std::vector<std::pair<uint32_t, uint32_t>> shapes;
    for (uint32_t w = 1; w <= 13; w++)
        for (uint32_t h = 1; h <= 13; h++)
            shapes.emplace_back(w, h);
    for (const auto& shape : {std::pair<uint32_t, uint32_t>{67, 35}, {40, 67}, {129, 18}})
        shapes.push_back(shape);
    /* Rows of every length modulo 32 past the shortest vector row, and
     * level-2 rows of every length modulo 16: the rows' vector blocks and
     * their last samples. */
    for (uint32_t w = 14; w <= 99; w++)
        shapes.emplace_back(w, 3);
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> any(INT16_MIN, INT16_MAX);
    for (const auto& [w, h] : shapes)
    {
        for (int filter : {ORU_GFWX_FILTER_LINEAR, ORU_GFWX_FILTER_CUBIC})
        {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " filter " << filter);
            std::vector<int16_t> input(static_cast<size_t>(w) * h);
            for (int16_t& v : input)
                v = static_cast<int16_t>(any(random));
            std::vector<int16_t> fast = input, plain = input;
            OruGfwx_Lift(fast.data(), w, h, filter);
            OruGfwx_LiftPlain(plain.data(), w, h, filter);
            ASSERT_EQ(fast, plain);
            fast = plain = input;
            OruGfwx_Unlift(fast.data(), w, h, filter);
            OruGfwx_UnliftPlain(plain.data(), w, h, filter);
            ASSERT_EQ(fast, plain);
            /* With the boost's division in the finest level's rows. */
            fast = input;
            OruGfwx_UnliftUnboost(fast.data(), w, h, filter);
            OruGfwx_Unboost(plain.data(), plain.size());
            ASSERT_EQ(fast, plain);
            /* With its multiplication in the finest level's rows. */
            fast = plain = input;
            OruGfwx_BoostLift(fast.data(), w, h, filter);
            OruGfwx_Boost(plain.data(), plain.size());
            OruGfwx_LiftPlain(plain.data(), w, h, filter);
            ASSERT_EQ(fast, plain);
        }
    }
}

/* ---- Quantiser and boost against the plain arithmetic ---- */

namespace
{

/* The format's arithmetic, with C++ division truncating towards zero like
 * the format's "div" and results stored truncated to 16 bits. */
int16_t PlainQuantise(int32_t v, int32_t qq, int32_t maxQ)
{
    return static_cast<int16_t>(int64_t{v} * qq / maxQ);
}

int16_t PlainDequantise(int32_t v, int32_t qq, int32_t maxQ)
{
    const int64_t sign = v > 0 ? 1 : v < 0 ? -1 : 0;
    return static_cast<int16_t>((int64_t{v} * maxQ + sign * (maxQ / 2)) / qq);
}

/* A plane of height 2 has one quantised level, with the quality asked
 * for: row 1 is all detail samples, row 0 only those at odd x. Row 1
 * holds the values; row 0 holds them too, shifted by one so that its
 * detail samples see the other half. */
void CheckOneLevel(const std::vector<int16_t>& values, int32_t qq, int32_t maxQ)
{
    const uint32_t w = static_cast<uint32_t>(values.size());
    std::vector<int16_t> plane(2 * static_cast<size_t>(w));
    for (uint32_t x = 0; x < w; x++)
    {
        plane[x] = values[(x + 1) % w];
        plane[w + x] = values[x];
    }
    auto expect = [&](int16_t (*plain)(int32_t, int32_t, int32_t))
    {
        std::vector<int16_t> out = plane;
        for (size_t i = 0; i < out.size(); i++)
        {
            const bool detail = i >= w || i % 2 == 1;
            if (detail && qq < maxQ)
                out[i] = plain(plane[i], qq, maxQ);
        }
        return out;
    };
    const std::vector<int16_t> quantised = expect(PlainQuantise);
    const std::vector<int16_t> dequantised = expect(PlainDequantise);
    std::vector<int16_t> got = plane;
    OruGfwx_Quantise(got.data(), w, 2, static_cast<uint32_t>(qq), static_cast<uint32_t>(maxQ));
    EXPECT_EQ(got, quantised) << "quantise " << qq << "/" << maxQ;
    got = plane;
    OruGfwx_Dequantise(got.data(), w, 2, static_cast<uint32_t>(qq), static_cast<uint32_t>(maxQ));
    EXPECT_EQ(got, dequantised) << "dequantise " << qq << "/" << maxQ;
}

std::vector<int16_t> EveryInt16(size_t extra)
{
    std::vector<int16_t> values(65536 + extra);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<int16_t>(static_cast<int32_t>(i % 65536) - 32768);
    return values;
}

} // namespace

/* Every int16 value through each level quality of the codec's modes: luma
 * 48, 64, 96 and chroma 6, 16, 48 doubling towards 8192, and lossless 1024,
 * which leaves the samples alone. The width is odd so that vector loops
 * have a tail. */
TEST(GfwxTransform, QuantiserMatchesPlainArithmeticForEveryInt16)
{
    const std::vector<int16_t> values = EveryInt16(3);
    const struct
    {
        int32_t quality, maxQ;
    } channels[] = {{48, 8192}, {64, 8192}, {96, 8192}, {6, 8192}, {16, 8192}, {1024, 1024}};
    for (const auto& c : channels)
    {
        int32_t qq = c.quality;
        do
        {
            CheckOneLevel(values, qq, c.maxQ);
            qq *= 2;
        } while (qq < c.maxQ);
    }
}

/* A foreign stream may carry any quality and chroma scale: every level
 * quality below 8192 and below 1024, on the extremes, the values next to
 * multiples of the powers of two and a spread of the rest. */
TEST(GfwxTransform, QuantiserMatchesPlainArithmeticForEveryQuality)
{
    std::vector<int16_t> values;
    for (int32_t v = -32768; v <= 32767; v += 251)
        values.push_back(static_cast<int16_t>(v));
    for (int32_t p = 1; p <= 16384; p *= 2)
        for (int32_t v : {p - 1, p, p + 1})
            for (int32_t sign : {-1, 1})
                values.push_back(static_cast<int16_t>(sign * v));
    values.push_back(32767);
    for (int32_t maxQ : {1024, 8192})
        for (int32_t qq = 1; qq < maxQ; qq++)
            CheckOneLevel(values, qq, maxQ);
}

/* The division by the boost after a lossy decode truncates towards zero. */
TEST(GfwxBridge, BoostAndUnboostMatchIntegerArithmeticForEveryInt16)
{
    const std::vector<int16_t> values = EveryInt16(7);
    std::vector<int16_t> got = values;
    OruGfwx_Unboost(got.data(), got.size());
    for (size_t i = 0; i < values.size(); i++)
        ASSERT_EQ(got[i], values[i] / 8) << values[i];
    got = values;
    OruGfwx_Boost(got.data(), got.size());
    for (size_t i = 0; i < values.size(); i++)
        ASSERT_EQ(got[i], static_cast<int16_t>(values[i] * 8)) << values[i];
}

/* ---- The fast coder against its plain form ---- */

namespace
{

/* Three planes of w x h samples in the coder's range (lossy: x8 boosted
 * YCoCg-R; lossless: unboosted): flat areas that become zero runs, text-like
 * hard edges, gradients, noise, and the range's extremes. */
std::vector<int16_t> MixedPlanes(uint32_t w, uint32_t h, bool lossless)
{
    std::mt19937 random(w * 7919u + h);
    std::vector<int16_t> planes(3 * static_cast<size_t>(w) * h);
    for (int c = 0; c < 3; c++)
    {
        const int32_t lo = lossless ? (c == 0 ? -128 : -255) : (c == 0 ? -1024 : -2040);
        const int32_t hi = lossless ? (c == 0 ? 127 : 255) : (c == 0 ? 1016 : 2040);
        std::uniform_int_distribution<int32_t> any(lo, hi);
        for (uint32_t y = 0; y < h; y++)
        {
            for (uint32_t x = 0; x < w; x++)
            {
                int32_t v = 0;
                switch ((x / 24 + y / 16 + c) % 5)
                {
                case 0:
                    v = 0;
                    break;
                case 1:
                    v = ((x / 2 + y / 3) % 5 == 0 && y % 8 < 5) ? lo : hi / 2;
                    break;
                case 2:
                    v = lo + static_cast<int32_t>((x * 5 + y * 3) % static_cast<uint32_t>(hi - lo));
                    break;
                case 3:
                    v = any(random);
                    break;
                default:
                    v = (x + y) % 2 ? lo : hi;
                    break;
                }
                planes[(static_cast<size_t>(c) * h + y) * w + x] = static_cast<int16_t>(v);
            }
        }
    }
    return planes;
}

struct CoderRun
{
    int64_t length;
    Bytes stream;
};

/* The plain forms run on the caller's thread alone, the fast ones with a
 * crew (large passes spread over its workers). */
CoderRun CoderEncode(OruGfwxCoderParams params, std::vector<int16_t> planes, bool plain)
{
    params.plain = plain ? 1 : 0;
    const TestCrew crew;
    params.crew = plain ? nullptr : crew.crew;
    CoderRun run;
    run.stream.resize(4 * planes.size() + 4096);
    run.length = OruGfwxCoder_Encode(&params, planes.data(), run.stream.data(), run.stream.size());
    run.stream.resize(run.length > 0 ? static_cast<size_t>(run.length) : 0);
    return run;
}

int CoderDecode(OruGfwxCoderParams params, const Bytes& stream, bool plain,
                std::vector<int16_t>* planes)
{
    params.plain = plain ? 1 : 0;
    const TestCrew crew;
    params.crew = plain ? nullptr : crew.crew;
    planes->assign(3 * static_cast<size_t>(params.width) * params.height, 0x5A5A);
    return OruGfwxCoder_Decode(&params, stream.data(), stream.size(), planes->data());
}

/* The primitives' vector switch set for the object's lifetime. */
class VectorSwitch
{
public:
    explicit VectorSwitch(int32_t value) : saved_(Lumo_SimdGet()) { (void)Lumo_SimdSet(value); }
    ~VectorSwitch() { (void)Lumo_SimdSet(saved_); }
    VectorSwitch(const VectorSwitch&) = delete;
    VectorSwitch& operator=(const VectorSwitch&) = delete;

private:
    int32_t saved_;
};

} // namespace

/* The fast block loops (fast mode, quantising as they read and
 * dequantising as they store) and the vector lifting give the plain path's
 * stream and decoded samples, over frame sizes with odd edges, one pixel and a full
 * frame plus one, in the four quality modes. Small frames also go through
 * every encoder and filter (the plain loops serve turbo and contextual;
 * lifting is vector code for all). The fast forms run with the vector
 * switch on and off, which picks the block loops' build for the processor
 * or the one for any x86-64. Damaged and truncated streams decode to the
 * same result on both paths. */
/* Every chunk runs exactly once, run after run on the same workers, also
 * when two threads run jobs on one crew at once (one of them then works
 * alone); freeing the crew joins its workers. */
TEST(GfwxCrew, RunsEveryChunkOnceAndJoinsItsWorkers)
{
    constexpr size_t kChunks = 257;
    struct Job
    {
        std::atomic<int> counts[kChunks];
        static void Run(void* context, size_t chunk)
        {
            static_cast<Job*>(context)->counts[chunk]++;
        }
    };
    auto runMany = [](OruGfwxCrew* crew, int runs)
    {
        for (int r = 0; r < runs; r++)
        {
            Job job{};
            OruGfwxCrew_Run(crew, kChunks, 4, Job::Run, &job);
            for (size_t i = 0; i < kChunks; i++)
                ASSERT_EQ(job.counts[i].load(), 1) << "run " << r << " chunk " << i;
        }
    };
    runMany(nullptr, 1);
    EXPECT_EQ(quor::test::ThreadsNamed("OruGfwxWorker"), 0);

    OruGfwxCrew* crew = OruGfwxCrew_New(4);
    ASSERT_NE(crew, nullptr);
    runMany(crew, 50);
    EXPECT_LE(quor::test::ThreadsNamed("OruGfwxWorker"), 3);
    std::thread other(runMany, crew, 200);
    runMany(crew, 200);
    other.join();
    EXPECT_LE(quor::test::ThreadsNamed("OruGfwxWorker"), 3);
    OruGfwxCrew_Free(crew);
    /* A joined thread leaves the process's task list a moment later. */
    EXPECT_TRUE(
        quor::test::WaitUntil([] { return quor::test::ThreadsNamed("OruGfwxWorker") == 0; }, 5000));
}

TEST(GfwxCoder, FastPathsMatchThePlainOnes)
{
    const struct
    {
        uint32_t w, h;
    } sizes[] = {{1, 1}, {17, 9}, {2, 1}, {1, 40}, {33, 7}, {255, 3}, {129, 130}, {1921, 1081}};
    for (const auto& size : sizes)
    {
        const bool large = size.w * size.h > 100000;
        for (uint32_t mode = 1; mode <= 4; mode++)
        {
            const ORU_GFWX_PARAMS bridge = ModeParams(mode);
            const bool lossless = bridge.quality_level == ORU_GFWX_QUALITY_LOSSLESS;
            const std::vector<int16_t> input = MixedPlanes(size.w, size.h, lossless);
            for (uint8_t encoder :
                 {ORU_GFWX_ENCODER_FAST, ORU_GFWX_ENCODER_TURBO, ORU_GFWX_ENCODER_CONTEXTUAL})
            {
                for (uint8_t filter : {ORU_GFWX_FILTER_LINEAR, ORU_GFWX_FILTER_CUBIC})
                {
                    if (large && (encoder != ORU_GFWX_ENCODER_FAST || filter != 0))
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << size.w << "x" << size.h << " mode " << mode << " encoder "
                                 << int{encoder} << " filter " << int{filter});
                    OruGfwxCoderParams params{};
                    params.width = size.w;
                    params.height = size.h;
                    params.quality = bridge.quality_level;
                    params.chromaScale = bridge.chroma_scale;
                    params.blockSize = bridge.block_size;
                    params.encoder = encoder;
                    params.filter = filter;
                    const CoderRun plain = CoderEncode(params, input, true);
                    ASSERT_GT(plain.length, 0);
                    std::vector<int16_t> plainOut, fastOut;
                    ASSERT_EQ(CoderDecode(params, plain.stream, true, &plainOut),
                              ORU_GFWX_CODER_OK);
                    /* With the vector switch off, the fast block loops take
                     * their build for any x86-64 processor. */
                    for (int32_t vector : {1, 0})
                    {
                        SCOPED_TRACE(testing::Message() << "vector switch " << vector);
                        const VectorSwitch setting(vector);
                        ASSERT_EQ(CoderEncode(params, input, false).stream, plain.stream);
                        ASSERT_EQ(CoderDecode(params, plain.stream, false, &fastOut),
                                  ORU_GFWX_CODER_OK);
                        ASSERT_EQ(fastOut, plainOut);
                    }
                    if (lossless)
                    {
                        ASSERT_EQ(fastOut, input);
                    }
                    /* The coder's own boost (nothing on lossless frames),
                     * on both paths: the encoder's multiplication on
                     * samples an eighth of the input's gives the stream of
                     * the multiplied ones, the decoder's division gives the
                     * divided samples. */
                    OruGfwxCoderParams boosted = params;
                    boosted.boost = 1;
                    std::vector<int16_t> eighths = input, unboosted = plainOut;
                    if (!lossless)
                    {
                        OruGfwx_Unboost(eighths.data(), eighths.size());
                        OruGfwx_Unboost(unboosted.data(), unboosted.size());
                    }
                    std::vector<int16_t> multiplied = eighths;
                    if (!lossless)
                        OruGfwx_Boost(multiplied.data(), multiplied.size());
                    const Bytes expected = CoderEncode(params, multiplied, true).stream;
                    for (bool onPlain : {true, false})
                    {
                        ASSERT_EQ(CoderEncode(boosted, eighths, onPlain).stream, expected);
                        ASSERT_EQ(CoderDecode(boosted, plain.stream, onPlain, &fastOut),
                                  ORU_GFWX_CODER_OK);
                        ASSERT_EQ(fastOut, unboosted);
                    }

                    /* Damage: a cut stream, bytes changed at spread
                     * places (a run length, a code, a table entry), and a
                     * stretch of zeros (codes that escape again and again,
                     * whose values wrap round 32 bits). */
                    std::vector<Bytes> damaged = {Bytes(
                        plain.stream.begin(), plain.stream.begin() + plain.stream.size() / 2)};
                    for (size_t k = 1; k <= 3 && !large; k++)
                    {
                        Bytes d = plain.stream;
                        d[d.size() * k / 4] ^= static_cast<uint8_t>(0x5A + k);
                        damaged.push_back(d);
                    }
                    if (!large)
                    {
                        Bytes d = plain.stream;
                        std::fill(d.begin() + static_cast<long>(d.size() * 5 / 8),
                                  d.begin() + static_cast<long>(d.size() * 7 / 8), 0);
                        damaged.push_back(d);
                    }
                    for (const Bytes& d : damaged)
                    {
                        const int a = CoderDecode(params, d, true, &plainOut);
                        const int b = CoderDecode(params, d, false, &fastOut);
                        ASSERT_EQ(b, a);
                        if (a == ORU_GFWX_CODER_OK)
                        {
                            ASSERT_EQ(fastOut, plainOut);
                        }
                    }
                }
            }
        }
    }
}

/* ---- Payloads ---- */

/* The generators make the format's images. */
TEST(GfwxPayload, TestImagesMatchTheirHashes)
{
    const char* hashes[] = {"55e54c67b4502279", "e3820096cb82366b", "c74c796a0636f953",
                            "34f3e7bb9b0f1567", "e8ef47a8bdc851e9", "258b521ac0bc2b3d",
                            "e192ea51a91b9695", "69534f4ae82b48c7", "a63309143c41ead8"};
    for (size_t i = 0; i < std::size(kImages); i++)
        EXPECT_EQ(Sha16(kImages[i].make(kImages[i].w, kImages[i].h)), hashes[i]) << kImages[i].name;
}

/* Full payloads byte for byte; each decodes, losslessly ones to the input. */
TEST(GfwxPayload, KnownPayloadsByteForByte)
{
    const std::string grad13x7Head =
        "474657580224000040000407000001080d000000070000000100030041373131";
    const struct
    {
        const char* image;
        ORU_GFWX_PARAMS params;
        std::string hex;
    } cases[] = {
        {"grad4x4", ModeParams(2),
         "4746575802240000400004070000010804000000040000000100030041373131"
         "0000000001000000010000000100000023400100000040860000408601000000"
         "0100000001000000000000ec000000ec000000ec"},
        {"grad4x4", ModeParams(1),
         "4746575802240000300008070000010804000000040000000100030041373131"
         "0000000001000000010000000100000023400100000040860000408601000000"
         "0100000001000000000000ec000000ec000000ec"},
        {"grad4x4", ModeParams(3),
         "4746575802240000600002070000010804000000040000000100030041373131"
         "00000000020000000100000001000000084001000000000c0000608100004680"
         "010000000100000001000000000000ec000000ec000000ec"},
        {"grad4x4", ModeParams(4),
         "4746575802240000000401070000010104000000040000000100030041373131"
         "000000000200000002000000020000003a00800000c00f00003000800000c00b"
         "001a008000003003030000000300000003000000004c00c000f002400000005e"
         "602400c09c00200100002700f83500c03700680000c00d00"},
        {"grad1x1", ModeParams(2),
         "4746575802240000400004070000010801000000010000000100030041373131"
         "00000000010000000100000001000000004001000000008000000080"},
        {"grad1x1", ModeParams(4),
         "4746575802240000000401070000010101000000010000000100030041373131"
         "00000000010000000100000001000000000080000000008000000080"},
        {"grad2x1", ModeParams(4),
         "4746575802240000000401070000010102000000010000000100030041373131"
         "00000000010000000100000001000000400080000050008000700080"},
        {"grad1x5", ModeParams(2),
         "4746575802240000400004070000010801000000050000000100030041373131"
         "0000000002000000020000000200000000400100603600000200008000000066"
         "0100008000000033010000000100000001000000000000800000008000000080"
         "010000000100000001000000000000c4000000c4000000c4"},
        {"grad13x7", ModeParams(2),
         grad13x7Head + "00000000020000000200000002000000004001003019000000000080000000da"
                        "000000800000803e020000000100000001000000006000c0003300ccc0d1c0c0"
                        "181c30c001000000010000000100000088e368f0000000a6000000a601000000"
                        "01000000010000000000008f0000008f0000008f"},
        {"grad13x7", Params(64, 4, 2),
         "474657580224000040000407000002080d000000070000000100030041373131"
         "00000000020000000200000002000000004001000000c20700000080000000da"
         "000000800000803e02000000010000000100000078c3bb850000000080018384"
         "e0c0c084010000000100000001000000301e6ff3000000a6000000a601000000"
         "01000000010000000000008f0000008f0000008f"},
        {"grad13x7", Params(64, 4, 0),
         "474657580224000040000407000000080d000000070000000100030041373131"
         "0000000002000000020000000200000040400100381e000000000084000080b9"
         "000000840000c0640200000001000000010000008007c0c10000001e0080f7d4"
         "00f03cca010000000100000001000000c0de7b03000020000000200001000000"
         "010000000100000000e0040000e0040000e00400"},
        {"grad13x7", Params(64, 4, 1, 1),
         "474657580224000040000407010001080d000000070000000100030041373131"
         "0000000002000000020000000200000000400100d018000000000080000000d6"
         "000000800000c03c020000000100000001000000038001c000cc003080a301c3"
         "3838c0c001000000010000000100000088e368f0000000a6000000a601000000"
         "01000000010000000000008f0000008f0000008f"},
        {"grad13x7", ModeParams(4),
         "474657580224000000040107000001010d000000070000000100030041373131"
         "0000000002000000010000000200000001008000000000f05000008004000080"
         "00000030030000000300000003000000800900c001007600000000d8800400c0"
         "03006e0000000070200100c000e007000000c00f030000000300000003000000"
         "801b00f06e00700300c00b00801300f04e00700200c00400c00900f009009c00"
         "00b801c00100000001000000010000000000008f0000008f0000008f"},
    };
    for (const auto& c : cases)
    {
        const TestImage& image = ImageNamed(c.image);
        const Bytes input = image.make(image.w, image.h);
        const Bytes expected = FromHex(c.hex);
        EXPECT_EQ(Encode(input, image.w, image.h, c.params), expected) << c.image;
        Bytes surface;
        ASSERT_EQ(Decode(expected, image.w, image.h, &surface),
                  static_cast<int>(3 * image.w * image.h))
            << c.image;
        if (c.params.quality_level == ORU_GFWX_QUALITY_LOSSLESS)
        {
            EXPECT_EQ(surface, input) << c.image;
        }
    }
}

/* The worked example's decoded grey rows. */
TEST(GfwxPayload, WorkedExampleDecodesToItsGreyRows)
{
    const Bytes payload = Encode(Grad(4, 4), 4, 4, ModeParams(2));
    Bytes surface;
    ASSERT_EQ(Decode(payload, 4, 4, &surface), 48);
    const uint8_t grey[4][4] = {
        {0, 6, 12, 12}, {10, 16, 22, 22}, {20, 26, 32, 32}, {20, 26, 32, 32}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(surface[(y * 4 + x) * 4 + c], grey[y][x]) << x << "," << y;
}

/* Every row of the reference table: payload length and hash (the same
 * bytes in a larger buffer and in one of exactly that length, and a failure
 * one byte short), and the hash of the decoded image. */
TEST(GfwxPayload, ReferenceTableOfHashes)
{
    const struct
    {
        const char* image;
        uint16_t quality;
        uint8_t chroma, encoder, filter, block;
        size_t bytes;
        const char* payload;
        const char* decoded;
    } rows[] = {
#include "codec/gfwx_test_vectors.inc"
    };
    static_assert(std::size(rows) == 80, "every row of the table");
    for (const auto& row : rows)
    {
        const TestImage& image = ImageNamed(row.image);
        const Bytes input = image.make(image.w, image.h);
        const ORU_GFWX_PARAMS params =
            Params(row.quality, row.chroma, row.encoder, row.filter, row.block);
        const std::string what = std::string(row.image) + " q" + std::to_string(row.quality) +
                                 " e" + std::to_string(row.encoder) + " f" +
                                 std::to_string(row.filter) + " b" + std::to_string(row.block);
        /* With room to spare the blocks of large passes are coded side by
         * side; with exactly the room the stream needs they are not. */
        const Bytes payload = Encode(input, image.w, image.h, params);
        EXPECT_EQ(payload.size(), row.bytes) << what;
        EXPECT_EQ(Sha16(payload), row.payload) << what;
        EXPECT_EQ(Encode(input, image.w, image.h, params, row.bytes), payload) << what;
        EXPECT_TRUE(Encode(input, image.w, image.h, params, row.bytes - 1).empty()) << what;
        Bytes surface;
        EXPECT_EQ(Decode(payload, image.w, image.h, &surface),
                  static_cast<int>(3 * image.w * image.h))
            << what;
        EXPECT_EQ(Sha16(surface), row.decoded) << what;
    }
}

/* The codec's four modes on photo content at sizes with odd edges, up to a
 * frame one pixel beyond 1080p each way: the stream and the decoded image
 * keep the hashes recorded from the plain per-sample quantiser and division
 * by the boost, which the faster forms must reproduce bit for bit. */
TEST(GfwxPayload, ModesKeepTheirRecordedHashes)
{
    const struct
    {
        uint32_t w, h, mode;
        const char* payload;
        const char* decoded;
    } cases[] = {
        {1, 1, 1, "15eb98bb20f01d6c", "6cad9e73517701c1"},
        {1, 1, 2, "37c31065c9e46b53", "6cad9e73517701c1"},
        {1, 1, 3, "6a5b3b01847114c9", "6cad9e73517701c1"},
        {1, 1, 4, "08a7c4dba56bbb77", "6cad9e73517701c1"},
        {17, 9, 1, "7f60bf130f71af1a", "b9048a6994c94f1f"},
        {17, 9, 2, "9588aa3f4e66692c", "fa29be1bc3e30085"},
        {17, 9, 3, "e0ef5a78250479af", "b821b60857691536"},
        {17, 9, 4, "55b651bedf91859c", "bf9b8b6cabb29221"},
        {3, 5, 1, "bf5d5b21d14b9837", "6ba65728fa025a7a"},
        {3, 5, 2, "e4f3872f3004c77d", "ef3c11a1cef4955c"},
        {3, 5, 3, "d9eb33d2d17c5489", "45b11df365e15cd9"},
        {3, 5, 4, "6d2c4d01747d099d", "900d3b83f0969fd8"},
        {255, 7, 1, "d7ee6231b640c55b", "fc5f62351a2b0d87"},
        {255, 7, 2, "d6c90d33924371ed", "33a4e99d2037b05f"},
        {255, 7, 3, "d735a554f316b8fe", "43863fa5837b9a6f"},
        {255, 7, 4, "4e607f5a8cf17a3d", "14bb2432173b25d8"},
        {1921, 1081, 1, "31fe628c9cf6474c", "2752ba2291c9cfde"},
        {1921, 1081, 2, "85777c9d6b5bc604", "616a0213dbe5f350"},
        {1921, 1081, 3, "96d6fbe6028199f1", "43ec98f28c06be22"},
        {1921, 1081, 4, "c63f37f6144a95f6", "932929f9c37f2182"},
    };
    for (const auto& c : cases)
    {
        const std::string what =
            std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " + std::to_string(c.mode);
        const Bytes input = quor::codec_test::PhotoFrame(c.w, c.h);
        const Bytes payload = Encode(input, c.w, c.h, ModeParams(c.mode));
        ASSERT_FALSE(payload.empty()) << what;
        Bytes surface;
        ASSERT_EQ(Decode(payload, c.w, c.h, &surface), static_cast<int>(3 * c.w * c.h)) << what;
        EXPECT_EQ(Sha16(payload), c.payload) << what;
        EXPECT_EQ(Sha16(surface), c.decoded) << what;
        if (c.mode == 4)
        {
            EXPECT_EQ(surface, input) << what;
        }
    }
}

/* ---- Refusals ---- */

/* Every cut of a stream is refused with the surface untouched; bytes after
 * the last pass are ignored. */
TEST(GfwxDecode, EveryTruncationIsRefused)
{
    const Bytes payload = Encode(Noise(16, 16), 16, 16, ModeParams(2));
    ASSERT_EQ(payload.size(), 484u);
    for (size_t cut = 0; cut < payload.size(); cut++)
    {
        Bytes surface;
        EXPECT_EQ(Decode(Bytes(payload.begin(), payload.begin() + static_cast<long>(cut)), 16, 16,
                         &surface),
                  -1)
            << cut;
        EXPECT_TRUE(Untouched(surface)) << cut;
    }
    Bytes longer = payload;
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7});
    Bytes whole, extended;
    ASSERT_EQ(Decode(payload, 16, 16, &whole), 768);
    ASSERT_EQ(Decode(longer, 16, 16, &extended), 768);
    EXPECT_EQ(Sha16(whole), "312b60bb6e23c664");
    EXPECT_EQ(extended, whole);
}

/* A block whose length in the table is too short reads past its end. */
TEST(GfwxDecode, OverReadingBlockIsRefused)
{
    Bytes payload = Encode(Grad(4, 4), 4, 4, ModeParams(2));
    ASSERT_EQ(payload.size(), 84u);
    /* First pass table at 36: Y, Co, Cg one word each; give Y 0 and Co 2. */
    payload[36] = 0;
    payload[40] = 2;
    Bytes surface;
    EXPECT_EQ(Decode(payload, 4, 4, &surface), -1);
    EXPECT_TRUE(Untouched(surface));
}

/* Damaged headers are refused before anything is decoded. */
TEST(GfwxDecode, DamagedHeadersAreRefused)
{
    const Bytes good = Encode(Grad(13, 7), 13, 7, ModeParams(2));
    ASSERT_EQ(good.size(), 148u);
    const struct
    {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic", 3, {'Y'}},         {"version 1", 4, {1}},
        {"header size 35", 5, {35}}, {"header past the end", 5, {255}},
        {"quality 0", 8, {0, 0}},    {"quality 1025", 8, {0x01, 0x04}},
        {"chroma scale 0", 10, {0}}, {"block size 0", 11, {0}},
        {"block size 31", 11, {31}}, {"width", 16, {12}},
        {"height", 20, {8}},         {"huge width", 16, {0, 0, 0, 1}},
        {"layers 2", 24, {2}},       {"layers 0", 24, {0}},
        {"channels 4", 26, {4}},     {"channels 1", 26, {1}},
    };
    for (const auto& c : cases)
    {
        Bytes payload = good;
        std::copy(c.bytes.begin(), c.bytes.end(), payload.begin() + static_cast<long>(c.offset));
        Bytes surface;
        ORU_GFWX_PARAMS params = ModeParams(3);
        EXPECT_EQ(Decode(payload, 13, 7, &surface, &params), -1) << c.what;
        EXPECT_TRUE(Untouched(surface)) << c.what;
        EXPECT_EQ(params.quality_level, 96) << c.what;
    }
    Bytes surface;
    EXPECT_EQ(Decode(Bytes(good.begin(), good.begin() + 35), 13, 7, &surface), -1);
    EXPECT_TRUE(Untouched(surface));
}

/* Versions other than 1 and longer headers are read; the stream starts at
 * the header size; the header's parameters replace the caller's. */
TEST(GfwxDecode, OtherVersionsAndLongerHeaders)
{
    const Bytes input = Grad(13, 7);
    const Bytes good = Encode(input, 13, 7, ModeParams(4));
    for (uint8_t version : {0, 3})
    {
        Bytes payload = good;
        payload[4] = version;
        payload[5] = 40;
        payload.insert(payload.begin() + 36, {0xEE, 0xEE, 0xEE, 0xEE});
        Bytes surface;
        ORU_GFWX_PARAMS params = ModeParams(2);
        ASSERT_EQ(Decode(payload, 13, 7, &surface, &params), 3 * 13 * 7) << int(version);
        EXPECT_EQ(surface, input) << int(version);
        EXPECT_EQ(params.quality_level, 1024);
        EXPECT_EQ(params.chroma_scale, 1);
        EXPECT_EQ(params.boost, 1);
    }
}

/* Random damage after the header never reads outside the payload; a refused
 * frame leaves the surface untouched. */
TEST(GfwxDecode, RandomDamageFailsSafely)
{
    const Bytes good = Encode(Screen(64, 48), 64, 48, Params(64, 4, 2, 1));
    ASSERT_FALSE(good.empty());
    std::mt19937 rng(5);
    for (int round = 0; round < 200; round++)
    {
        Bytes payload = good;
        for (int i = 0; i < 1 + round % 4; i++)
            payload[ORU_GFWX_HEADER_SIZE + rng() % (payload.size() - ORU_GFWX_HEADER_SIZE)] =
                static_cast<uint8_t>(rng());
        Bytes surface;
        const int result = Decode(payload, 64, 48, &surface);
        EXPECT_TRUE(result == -1 || result == 3 * 64 * 48) << round;
        if (result == -1)
        {
            EXPECT_TRUE(Untouched(surface)) << round;
        }
    }
}

/* ---- The bridge's own edges ---- */

/* An output buffer without room after the header fails; mode 4 writes
 * quality 1024, chroma scale 1 and boost 1. */
TEST(GfwxBridge, HeaderAndOutputRoom)
{
    const Bytes input = Grad(4, 4);
    EXPECT_TRUE(Encode(input, 4, 4, ModeParams(4), 36).empty());
    const Bytes payload = Encode(input, 4, 4, ModeParams(4));
    ASSERT_EQ(payload.size(), 120u);
    EXPECT_EQ(payload[8] | payload[9] << 8, 1024);
    EXPECT_EQ(payload[10], 1);
    EXPECT_EQ(payload[15], 1);
    EXPECT_EQ(memcmp(&payload[28], "A711", 4), 0);
    ORU_GFWX_PARAMS unknown = ModeParams(4);
    unknown.transform = 0x3F3F3F3F;
    EXPECT_TRUE(Encode(input, 4, 4, unknown).empty());
    for (uint16_t quality : {0, 1025})
        EXPECT_TRUE(Encode(input, 4, 4, Params(quality, 1)).empty()) << quality;
    EXPECT_TRUE(Encode(input, 4, 4, Params(64, 0)).empty());
}

/* A710 frames use the A710 inverse; an unknown tag decodes without touching
 * the surface and still reports the samples. */
TEST(GfwxBridge, TransformTags)
{
    const Bytes input = Noise(16, 16);
    ORU_GFWX_PARAMS a710 = ModeParams(4);
    a710.transform = ORU_GFWX_TRANSFORM_A710;
    Bytes payload = Encode(input, 16, 16, a710);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(memcmp(&payload[28], "A710", 4), 0);
    Bytes surface;
    ASSERT_EQ(Decode(payload, 16, 16, &surface), 768);
    EXPECT_EQ(surface, input);
    memcpy(&payload[28], "ZZZZ", 4);
    ASSERT_EQ(Decode(payload, 16, 16, &surface), 768);
    EXPECT_TRUE(Untouched(surface));
}

/* ---- The codec object's id-3 path ---- */

namespace
{

struct CodecDeleter
{
    void operator()(OruCodec* codec) const { OruCodec_Free(codec); }
};
using Codec = std::unique_ptr<OruCodec, CodecDeleter>;

Codec GfwxCodec(BYTE side, uint32_t width, uint32_t height, uint32_t mode)
{
    Codec codec(OruCodec_New(side));
    OruCodec_SetSize(codec.get(), width, height);
    OruCodec_SetQualityMode(codec.get(), mode);
    EXPECT_EQ(OruCodec_SetCodecId(codec.get(), ORU_CODEC_GFWX), 1);
    return codec;
}

} // namespace

/* Mode 4 returns the exact pixels of a photo and of a text screen; the
 * viewer's own mode does not matter, the frame's does. */
TEST(GfwxCodec, LosslessPhotoAndTextScreen)
{
    constexpr uint32_t kW = 320, kH = 200;
    for (const Bytes& frame :
         {quor::codec_test::PhotoFrame(kW, kH), quor::codec_test::DesktopFrame(kW, kH)})
    {
        Codec encoder = GfwxCodec(1, kW, kH, ORU_QUALITY_MODE_FULL);
        Codec decoder = GfwxCodec(0, kW, kH, ORU_QUALITY_MODE_LOW);
        Bytes out(frame.size() * 2);
        const int n = OruCodec_Encode(encoder.get(), out.data(), static_cast<uint32_t>(out.size()),
                                      0, 0, kW, kH, frame.data(), 4 * kW, ORU_CODEC_GFWX);
        ASSERT_GT(n, ORU_GFWX_HEADER_SIZE);
        Bytes surface(frame.size(), 0);
        EXPECT_EQ(OruCodec_Decode(decoder.get(), surface.data(), 4 * kW, 0, 0, kW, kH, out.data(),
                                  static_cast<uint32_t>(n), ORU_CODEC_GFWX),
                  static_cast<int>(3 * kW * kH));
        EXPECT_EQ(surface, frame);
        EXPECT_EQ(decoder->gfwxParams.quality_level, ORU_GFWX_QUALITY_LOSSLESS);
    }
}

/* Odd rectangles and 1 x 1 inside a frame, in every mode: only the
 * rectangle is written, exactly in mode 4 and close in the lossy ones. */
TEST(GfwxCodec, OddRectanglesAndOnePixel)
{
    constexpr uint32_t kW = 64, kH = 48;
    const Bytes frame = quor::codec_test::DesktopFrame(kW, kH);
    const struct
    {
        uint32_t x, y, w, h;
    } rects[] = {{0, 0, 1, 1},  {63, 47, 1, 1}, {7, 3, 3, 5},
                 {5, 9, 17, 1}, {2, 1, 1, 17},  {11, 13, 33, 19}};
    for (uint32_t mode = 1; mode <= 4; mode++)
    {
        Codec encoder = GfwxCodec(1, kW, kH, mode);
        Codec decoder = GfwxCodec(0, kW, kH, mode);
        for (const auto& r : rects)
        {
            Bytes out(4096);
            const int n =
                OruCodec_Encode(encoder.get(), out.data(), static_cast<uint32_t>(out.size()), r.x,
                                r.y, r.w, r.h, frame.data(), 4 * kW, ORU_CODEC_GFWX);
            ASSERT_GT(n, ORU_GFWX_HEADER_SIZE) << mode << " " << r.w << "x" << r.h;
            Bytes surface(frame.size(), 0x5A);
            ASSERT_EQ(OruCodec_Decode(decoder.get(), surface.data(), 4 * kW, r.x, r.y, r.w, r.h,
                                      out.data(), static_cast<uint32_t>(n), ORU_CODEC_GFWX),
                      static_cast<int>(3 * r.w * r.h));
            for (uint32_t y = 0; y < kH; y++)
            {
                for (uint32_t x = 0; x < kW; x++)
                {
                    const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                    const size_t at = (static_cast<size_t>(y) * kW + x) * 4;
                    if (!inside)
                    {
                        ASSERT_EQ(surface[at], 0x5A) << x << "," << y;
                    }
                    else if (mode == 4)
                    {
                        ASSERT_EQ(memcmp(&surface[at], &frame[at], 4), 0) << x << "," << y;
                    }
                }
            }
            if (mode < 4)
            {
                EXPECT_GT(quor::codec_test::Psnr(&surface[(r.y * kW + r.x) * 4], 4 * kW,
                                                 &frame[(r.y * kW + r.x) * 4], 4 * kW, r.w, r.h),
                          20.0)
                    << mode << " " << r.w << "x" << r.h;
            }
        }
    }
}

/* Rectangles that leave the frame are refused by both directions. */
TEST(GfwxCodec, RectanglesOutsideTheFrameAreRefused)
{
    Codec codec = GfwxCodec(1, 32, 16, ORU_QUALITY_MODE_HIGH);
    const Bytes frame = Grad(32, 16);
    Bytes out(8192), surface(frame.size(), 0x5A);
    EXPECT_EQ(OruCodec_Encode(codec.get(), out.data(), 8192, 31, 0, 2, 2, frame.data(), 128,
                              ORU_CODEC_GFWX),
              -1);
    EXPECT_EQ(OruCodec_Decode(codec.get(), surface.data(), 128, 0, 15, 4, 2, out.data(), 8192,
                              ORU_CODEC_GFWX),
              -1);
    EXPECT_TRUE(Untouched(surface));
}

} // namespace gfwx_test
