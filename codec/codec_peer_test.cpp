/*
 * The codec's JPEG payloads read by independent decoders: Python's PIL and
 * libjpeg's djpeg decode each image, report its size and JFIF header, and
 * give back a luma plane close to the planes the codec compressed (YCbCr,
 * and YCoCg-R whose Y8 plane is stored where a decoder expects luma).
 * Tests are skipped when a decoder is not installed.
 */
#include "codec/codec.h"
#include "codec/jpeg.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec_test_support.h"
#include "primitives/primitives.h"
#include "tests/support/temp_folder.h"

namespace
{

constexpr uint32_t kW = 320, kH = 240;

struct Encoded
{
    std::vector<BYTE> jpeg;
    std::vector<BYTE> luma; /* the Y plane the codec compressed */
};

Encoded EncodeDesktop(bool ycocgr)
{
    const std::vector<BYTE> frame = quor::codec_test::DesktopFrame(kW, kH);
    Encoded result;
    OruCodec* codec = OruCodec_New(1);
    OruCodec_SetSize(codec, kW, kH);
    const ORU_CODEC_DEF def{0, ORU_CODEC_JPEG, ycocgr ? 1u : 0u};
    EXPECT_EQ(OruCodec_SetCodecDef(codec, &def), 1);
    result.jpeg.resize(OruJpeg_BufferSize(kW, kH));
    const int length =
        OruCodec_Encode(codec, result.jpeg.data(), static_cast<uint32_t>(result.jpeg.size()), 0, 0,
                        kW, kH, frame.data(), 4 * kW, ORU_CODEC_JPEG);
    OruCodec_Free(codec);
    result.jpeg.resize(length > 0 ? static_cast<size_t>(length) : 0);

    result.luma.resize(kW * kH);
    std::vector<BYTE> c1(kW * kH), c2(kW * kH);
    BYTE* planes[3] = {result.luma.data(), c1.data(), c2.data()};
    const int32_t steps[3] = {kW, kW, kW};
    if (ycocgr)
        EXPECT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R(frame.data(), 4 * kW, planes, steps, kW, kH), 0);
    else
        EXPECT_EQ(Lumo_RGBToYCbCr420_8u_P3AC4R(frame.data(), 4 * kW, planes, steps, kW, kH), 0);
    return result;
}

double PlanePsnr(const std::vector<BYTE>& a, const std::string& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
    {
        const double d = static_cast<double>(a[i]) - static_cast<unsigned char>(b[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

/* Pixel bytes of a binary PGM file ("P5 w h 255"), with its size. */
std::string PgmPixels(const std::string& data, int* width, int* height)
{
    std::istringstream in(data);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    in.get();
    if (magic != "P5" || maxValue != 255)
        return "";
    return data.substr(static_cast<size_t>(in.tellg()));
}

const char kPilScript[] = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.draft('YCbCr', im.size)
im.load()
print(im.format, im.size[0], im.size[1], im.mode, 'jfif' in im.info)
open(sys.argv[2], 'wb').write(im.getchannel(0).tobytes())
)";

} // namespace

/* PIL opens our JPEG as a JFIF image of the frame's size, and its luma is
 * the plane we compressed, within the loss of quality 85. */
TEST(OruCodecPeer, PilDecodesOurJpeg)
{
    if (std::string(ORU_PIL_PYTHON).empty())
        GTEST_SKIP() << "no Python with PIL";
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    quor::test::WriteText(folder.Path("pil.py"), kPilScript);
    for (bool ycocgr : {false, true})
    {
        const Encoded encoded = EncodeDesktop(ycocgr);
        ASSERT_FALSE(encoded.jpeg.empty());
        const std::string image = folder.Path("frame.jpg");
        const std::string luma = folder.Path("luma.raw");
        quor::test::WriteText(image, std::string(encoded.jpeg.begin(), encoded.jpeg.end()));
        int status = -1;
        const std::string output =
            quor::codec_test::Run(std::string(ORU_PIL_PYTHON) + " '" + folder.Path("pil.py") +
                                      "' '" + image + "' '" + luma + "'",
                                  &status);
        ASSERT_EQ(status, 0) << output;
        EXPECT_EQ(output, "JPEG 320 240 YCbCr True\n");
        const std::string decoded = quor::test::ReadText(luma);
        ASSERT_EQ(decoded.size(), encoded.luma.size());
        EXPECT_GE(PlanePsnr(encoded.luma, decoded), 30.0) << "ycocgr " << ycocgr;
    }
}

/* djpeg decodes our JPEG in colour and, asked for greyscale, gives a luma
 * plane close to the one we compressed. */
TEST(OruCodecPeer, DjpegDecodesOurJpeg)
{
    if (std::string(ORU_DJPEG).empty())
        GTEST_SKIP() << "no djpeg";
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (bool ycocgr : {false, true})
    {
        const Encoded encoded = EncodeDesktop(ycocgr);
        const std::string image = folder.Path("frame.jpg");
        quor::test::WriteText(image, std::string(encoded.jpeg.begin(), encoded.jpeg.end()));
        int status = -1;
        const std::string colour =
            quor::codec_test::Run(std::string(ORU_DJPEG) + " -pnm '" + image + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << colour;
        EXPECT_EQ(colour.rfind("P6\n320 240\n255\n", 0), 0u);
        EXPECT_EQ(colour.size(), std::string("P6\n320 240\n255\n").size() + kW * kH * 3);

        const std::string grey = quor::codec_test::Run(
            std::string(ORU_DJPEG) + " -grayscale -pnm '" + image + "'", &status);
        ASSERT_EQ(status, 0);
        int width = 0, height = 0;
        const std::string pixels = PgmPixels(grey, &width, &height);
        ASSERT_EQ(width, 320);
        ASSERT_EQ(height, 240);
        ASSERT_EQ(pixels.size(), encoded.luma.size());
        EXPECT_GE(PlanePsnr(encoded.luma, pixels), 30.0) << "ycocgr " << ycocgr;
    }
}
