/*
 * The screen codec on 1920 x 1080 frames. First a desktop-like frame (flat
 * areas, text, a photo region): encode and decode of the whole frame
 * through the codec object, in the Medium and High modes and with YCoCg-R
 * and YCbCr planes, next to TurboJPEG's own BGRX compression and
 * decompression of the same pixels with the same quality and flags,
 * measured in the same run. Then GFWX (codec id 3) in the four quality
 * modes next to JPEG (YCoCg-R planes) in Low, Medium and High, on a
 * text-heavy desktop and on a photo. After the usual table it prints both
 * comparisons from the medians of the repetitions (run with
 * --benchmark_repetitions=N): wall and process CPU time per frame, their
 * ratios and bytes per frame.
 * Run by hand on an otherwise idle machine: build/bench/bench/codec_bench
 */
#include "codec/codec.h"
#include "codec/codec_test_support.h"
#include "codec/jpeg.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include <turbojpeg.h>

namespace
{

constexpr uint32_t kW = 1920, kH = 1080;

struct Mode
{
    const char* name;
    uint32_t mode;
};
const Mode kModes[] = {{"Medium", ORU_QUALITY_MODE_MEDIUM}, {"High", ORU_QUALITY_MODE_HIGH}};
const Mode kAllModes[] = {{"Low", ORU_QUALITY_MODE_LOW},
                          {"Medium", ORU_QUALITY_MODE_MEDIUM},
                          {"High", ORU_QUALITY_MODE_HIGH},
                          {"Full", ORU_QUALITY_MODE_FULL}};

/* One configuration: an encoder and a decoder of the codec object, a direct
 * compressor and decompressor, and the payloads each side decodes. */
struct Setup
{
    Setup(uint32_t mode, bool ycocgr, std::vector<uint8_t> pixels) : frame(std::move(pixels))
    {
        OruJpeg_GetParams(mode, &params);
        encoder = OruCodec_New(1);
        decoder = OruCodec_New(0);
        const ORU_CODEC_DEF def{0, ORU_CODEC_JPEG, ycocgr ? 1u : 0u};
        for (OruCodec* codec : {encoder, decoder})
        {
            OruCodec_SetSize(codec, kW, kH);
            OruCodec_SetQualityMode(codec, mode);
            /* A JPEG definition is always taken. */
            (void)OruCodec_SetCodecDef(codec, &def);
        }
        out.resize(OruJpeg_BufferSize(kW, kH));
        surface.resize(frame.size());
        compressor = tjInitCompress();
        decompressor = tjInitDecompress();
        payload.assign(out.begin(), out.begin() + Encode());
        directPayload.assign(out.begin(), out.begin() + static_cast<long>(DirectEncode()));
    }
    ~Setup()
    {
        OruCodec_Free(encoder);
        OruCodec_Free(decoder);
        tjDestroy(compressor);
        tjDestroy(decompressor);
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    int Encode()
    {
        return OruCodec_Encode(encoder, out.data(), static_cast<uint32_t>(out.size()), 0, 0, kW, kH,
                               frame.data(), 4 * kW, ORU_CODEC_JPEG);
    }
    int Decode()
    {
        return OruCodec_Decode(decoder, surface.data(), 4 * kW, 0, 0, kW, kH, payload.data(),
                               static_cast<uint32_t>(payload.size()), ORU_CODEC_JPEG);
    }
    unsigned long DirectEncode()
    {
        unsigned char* jpeg = out.data();
        unsigned long size = out.size();
        tjCompress2(compressor, frame.data(), kW, 4 * kW, kH, TJPF_BGRX, &jpeg, &size, TJSAMP_420,
                    static_cast<int>(params.quality), static_cast<int>(params.flags));
        return size;
    }
    /* With the inverse DCT the codec's layer picks: the accurate one where
     * the mode sets both DCT flags. */
    int DirectDecode()
    {
        uint32_t flags = params.flags & ~static_cast<uint32_t>(TJFLAG_NOREALLOC);
        if (flags & TJFLAG_ACCURATEDCT)
            flags &= ~static_cast<uint32_t>(TJFLAG_FASTDCT);
        return tjDecompress2(decompressor, directPayload.data(), directPayload.size(),
                             surface.data(), kW, 4 * kW, kH, TJPF_BGRX, static_cast<int>(flags));
    }

    std::vector<uint8_t> frame, out, surface, payload, directPayload;
    ORU_JPEG_PARAMS params{};
    OruCodec* encoder = nullptr;
    OruCodec* decoder = nullptr;
    tjhandle compressor = nullptr;
    tjhandle decompressor = nullptr;
};

/* GFWX through the codec object: an encoder and a decoder in one quality
 * mode, and the payload the decoder decodes. The output buffer is a whole
 * BGRA frame, as the sharer passes it. */
struct GfwxSetup
{
    GfwxSetup(uint32_t mode, const std::vector<uint8_t>& pixels) : frame(pixels)
    {
        encoder = OruCodec_New(1);
        decoder = OruCodec_New(0);
        for (OruCodec* codec : {encoder, decoder})
        {
            OruCodec_SetSize(codec, kW, kH);
            OruCodec_SetQualityMode(codec, mode);
            (void)OruCodec_SetCodecId(codec, ORU_CODEC_GFWX);
        }
        out.resize(frame.size());
        surface.resize(frame.size());
        const int length = Encode();
        payload.assign(out.begin(), out.begin() + (length > 0 ? length : 0));
    }
    ~GfwxSetup()
    {
        OruCodec_Free(encoder);
        OruCodec_Free(decoder);
    }
    GfwxSetup(const GfwxSetup&) = delete;
    GfwxSetup& operator=(const GfwxSetup&) = delete;

    int Encode()
    {
        return OruCodec_Encode(encoder, out.data(), static_cast<uint32_t>(out.size()), 0, 0, kW, kH,
                               frame.data(), 4 * kW, ORU_CODEC_GFWX);
    }
    int Decode()
    {
        return OruCodec_Decode(decoder, surface.data(), 4 * kW, 0, 0, kW, kH, payload.data(),
                               static_cast<uint32_t>(payload.size()), ORU_CODEC_GFWX);
    }

    std::vector<uint8_t> frame, out, surface, payload;
    OruCodec* encoder = nullptr;
    OruCodec* decoder = nullptr;
};

template <typename F> void Register(const std::string& name, F body)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [body](benchmark::State& state)
                                 {
                                     for (auto _ : state)
                                     {
                                         benchmark::DoNotOptimize(body());
                                         benchmark::ClobberMemory();
                                     }
                                 })
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = OruBenchInitialize(&argc, argv);

    std::vector<std::unique_ptr<Setup>> setups;
    struct Row
    {
        std::string codec, direct;
        size_t codecBytes, directBytes;
    };
    std::vector<Row> rows;
    for (const Mode& mode : kModes)
    {
        for (bool ycocgr : {true, false})
        {
            setups.push_back(
                std::make_unique<Setup>(mode.mode, ycocgr, quor::codec_test::DesktopFrame(kW, kH)));
            Setup* s = setups.back().get();
            const std::string tag = std::string(mode.name) + (ycocgr ? "/YCoCgR" : "/YCbCr");
            const std::string direct = std::string("TurboJPEG/") + mode.name;
            Register("OruCodec_Encode/" + tag, [s] { return s->Encode(); });
            Register("OruCodec_Decode/" + tag, [s] { return s->Decode(); });
            if (ycocgr)
            {
                Register(direct + "/compress", [s] { return s->DirectEncode(); });
                Register(direct + "/decompress", [s] { return s->DirectDecode(); });
            }
            rows.push_back({"OruCodec_Encode/" + tag, direct + "/compress", s->payload.size(),
                            s->directPayload.size()});
            rows.push_back({"OruCodec_Decode/" + tag, direct + "/decompress", s->payload.size(),
                            s->directPayload.size()});
        }
    }

    /* GFWX in every mode and JPEG in the modes the settings offer, on a
     * text-heavy desktop (no photo region) and on a photo. */
    struct Image
    {
        const char* name;
        std::vector<uint8_t> frame;
    };
    const Image images[] = {{"text", quor::codec_test::DesktopFrame(kW, kH, false)},
                            {"photo", quor::codec_test::PhotoFrame(kW, kH)}};
    std::vector<std::unique_ptr<GfwxSetup>> gfwx;
    struct Versus
    {
        std::string image, mode;
        size_t jpegBytes, gfwxBytes;
        bool lossless;
    };
    std::vector<Versus> versus;
    for (const Image& image : images)
    {
        for (const Mode& mode : kAllModes)
        {
            const std::string tag = std::string(image.name) + "/" + mode.name;
            gfwx.push_back(std::make_unique<GfwxSetup>(mode.mode, image.frame));
            GfwxSetup* g = gfwx.back().get();
            Register("GFWX_Encode/" + tag, [g] { return g->Encode(); });
            Register("GFWX_Decode/" + tag, [g] { return g->Decode(); });
            size_t jpegBytes = 0;
            if (mode.mode != ORU_QUALITY_MODE_FULL)
            {
                setups.push_back(std::make_unique<Setup>(mode.mode, true, image.frame));
                Setup* s = setups.back().get();
                Register("JPEG_Encode/" + tag, [s] { return s->Encode(); });
                Register("JPEG_Decode/" + tag, [s] { return s->Decode(); });
                jpegBytes = s->payload.size();
            }
            /* A lossless frame must decode to the very pixels. */
            const bool exact = g->Decode() > 0 && g->surface == g->frame;
            versus.push_back({image.name, mode.name, jpegBytes, g->payload.size(), exact});
        }
    }

    OruBenchRecordingReporter reporter;
    OruBenchRun(reporter, repetitions);

    printf("\n%u x %u desktop frame, 4:2:0; codec object against TurboJPEG's own BGRX call\n"
           "with the same quality and flags, same run; medians of the repetitions, wall and\n"
           "process CPU time per frame in ms:\n",
           kW, kH);
    printf("%-30s %7s %7s %-28s %7s %7s %6s %6s %8s %8s\n", "codec object", "wall", "cpu",
           "direct call", "wall", "cpu", "wall x", "cpu x", "bytes", "direct");
    for (const Row& row : rows)
    {
        const auto c = reporter.times.find(row.codec);
        const auto d = reporter.times.find(row.direct);
        const auto cc = reporter.cpuTimes.find(row.codec);
        const auto dc = reporter.cpuTimes.find(row.direct);
        if (c == reporter.times.end() || d == reporter.times.end() || d->second <= 0 ||
            cc == reporter.cpuTimes.end() || dc == reporter.cpuTimes.end() || dc->second <= 0)
            continue;
        printf("%-30s %7.2f %7.2f %-28s %7.2f %7.2f %6.2f %6.2f %8zu %8zu\n", row.codec.c_str(),
               c->second, cc->second, row.direct.c_str(), d->second, dc->second,
               c->second / d->second, cc->second / dc->second, row.codecBytes, row.directBytes);
    }

    printf("\n%u x %u frames, GFWX (codec id 3) against JPEG (YCoCg-R 4:2:0) through the\n"
           "codec object, same run (ms per frame; bytes per frame; Full is lossless GFWX,\n"
           "compared with JPEG High):\n",
           kW, kH);
    printf("%-6s %-7s %9s %9s %9s %9s %9s %9s %7s %7s %s\n", "image", "mode", "GFWX B", "JPEG B",
           "GFWX enc", "JPEG enc", "GFWX dec", "JPEG dec", "enc x", "dec x", "exact");
    for (const Versus& v : versus)
    {
        const std::string tag = v.image + "/" + v.mode;
        const std::string jpegTag = v.image + "/" + (v.mode == "Full" ? "High" : v.mode);
        auto time = [&reporter](const std::string& name)
        {
            const auto it = reporter.times.find(name);
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        const double ge = time("GFWX_Encode/" + tag), gd = time("GFWX_Decode/" + tag);
        const double je = time("JPEG_Encode/" + jpegTag), jd = time("JPEG_Decode/" + jpegTag);
        size_t jpegBytes = v.jpegBytes;
        if (v.mode == "Full")
            for (const Versus& w : versus)
                if (w.image == v.image && w.mode == "High")
                    jpegBytes = w.jpegBytes;
        printf("%-6s %-7s %9zu %9zu %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %s\n", v.image.c_str(),
               v.mode.c_str(), v.gfwxBytes, jpegBytes, ge, je, gd, jd, je > 0 ? ge / je : 0.0,
               jd > 0 ? gd / jd : 0.0, v.lossless ? "yes" : "no");
    }
    benchmark::Shutdown();
    return 0;
}
