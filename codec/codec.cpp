/*
 * The screen codec: initialisation per codec id, JPEG encode of BGRA
 * rectangles and of ready-made 4:2:0 planes, JPEG decode into a BGRA
 * surface, GFWX encode and decode through the GFWX bridge, and the
 * hand-over of decoded surfaces to the session recorder. Called by
 * the sharer's capture back end (encoder) and the viewer session (decoder),
 * each on the one thread that owns its codec.
 */
#include "codec/codec_private.h"

#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "codec/recorder.h"
#include "primitives/primitives.h"
#include "utils/log_macros.h"
#include "utils/test_hooks.h"

#define TAG "OruCodec"

namespace
{

bool IsSupportedId(uint16_t id) { return (id & 0xFFFE) == 2; }

const char* CodecName(uint16_t id)
{
    switch (id)
    {
    case ORU_CODEC_JPEG:
        return "JPEG";
    case ORU_CODEC_GFWX:
        return "GFWX";
    default:
        return "Unknown";
    }
}

const char* QualityName(uint32_t mode)
{
    switch (mode)
    {
    case ORU_QUALITY_MODE_LOW:
        return "Low";
    case ORU_QUALITY_MODE_MEDIUM:
        return "Medium";
    case ORU_QUALITY_MODE_HIGH:
        return "High";
    case ORU_QUALITY_MODE_FULL:
        return "Full";
    default:
        return "Unknown";
    }
}

/* A 16-byte-aligned, zero-filled block of at least size bytes. */
void* AlignedZeroed(size_t size)
{
    const size_t rounded = (size + 15) & ~static_cast<size_t>(15);
    void* block = std::aligned_alloc(16, rounded ? rounded : 16);
    if (block)
        memset(block, 0, rounded ? rounded : 16);
    return block;
}

void ReleaseBuffers(OruCodec* codec)
{
    std::free(codec->planeBuffer);
    codec->planeBuffer = nullptr;
    codec->planes[0] = codec->planes[1] = codec->planes[2] = nullptr;
    std::free(codec->gfwxWork);
    codec->gfwxWork = nullptr;
    codec->gfwxSampleCount = 0;
    OruGfwxCrew_Free(codec->gfwxCrew);
    codec->gfwxCrew = nullptr;
    OruJpeg_Free(codec->compressor);
    codec->compressor = nullptr;
    OruJpeg_Free(codec->decompressor);
    codec->decompressor = nullptr;
    codec->bufferWidth = codec->bufferHeight = 0;
    codec->initialised = 0;
}

bool InitJpeg(OruCodec* codec)
{
    OruJpeg_GetParams(codec->qualityMode, &codec->jpegParams);
    if (!codec->compressor && !(codec->compressor = OruJpeg_InitCompress()))
        return false;
    if (!codec->decompressor && !(codec->decompressor = OruJpeg_InitDecompress()))
        return false;
    const uint32_t w = codec->width;
    const uint32_t h = codec->height;
    codec->steps[0] = w;
    codec->steps[1] = codec->steps[2] = w / 2;
    codec->sizes[0] = w * h;
    codec->sizes[1] = codec->sizes[2] = (w / 2) * (h / 2);
    const size_t total = static_cast<size_t>(codec->sizes[0]) + codec->sizes[1] + codec->sizes[2];
    codec->planeBuffer = static_cast<BYTE*>(AlignedZeroed(total));
    if (!codec->planeBuffer)
        return false;
    codec->planes[0] = codec->planeBuffer;
    codec->planes[1] = codec->planes[0] + codec->sizes[0];
    codec->planes[2] = codec->planes[1] + codec->sizes[1];
    return true;
}

bool InitGfwx(OruCodec* codec)
{
    codec->gfwxSampleCount = 3 * codec->width * codec->height;
    codec->gfwxWork =
        static_cast<int16_t*>(AlignedZeroed(2 * static_cast<size_t>(codec->gfwxSampleCount)));
    if (!codec->gfwxWork)
        return false;
    /* Without workers the frames are coded on the caller's thread alone. */
    codec->gfwxCrew = OruGfwxCrew_New(ORU_GFWX_CREW_MAX_WORKERS);
    OruGfwx_GetParams(codec->qualityMode, &codec->gfwxParams);
    return true;
}

/* The pointers to the pixel (x, y) of three 4:2:0 planes with their row
 * steps: the chroma planes at (x / 2, y / 2). */
template <typename Byte>
void PlanesAt(Byte* const planes[3], const uint32_t steps[3], uint32_t x, uint32_t y, Byte* at[3])
{
    at[0] = planes[0] + static_cast<size_t>(y) * steps[0] + x;
    at[1] = planes[1] + static_cast<size_t>(y / 2) * steps[1] + x / 2;
    at[2] = planes[2] + static_cast<size_t>(y / 2) * steps[2] + x / 2;
}

/* The plane buffer's row steps as the colour converters take them. */
void SignedSteps(const OruCodec* codec, int32_t steps[3])
{
    for (int i = 0; i < 3; i++)
        steps[i] = static_cast<int32_t>(codec->steps[i]);
}

/* The rectangle lies inside the frame the buffers were made for, and a row
 * step of rowBytes per pixel covers its right edge. JPEG rectangles also
 * have even edges, so that their 4:2:0 chroma blocks are whole; GFWX codes
 * full planes of any size. */
bool RectangleOk(const OruCodec* codec, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                 uint32_t step, uint32_t rowBytes)
{
    const uint64_t right = static_cast<uint64_t>(x) + width;
    const uint64_t bottom = static_cast<uint64_t>(y) + height;
    const bool even = codec->codecId == ORU_CODEC_GFWX || ((x | y | width | height) & 1) == 0;
    const bool ok = width > 0 && height > 0 && even && right <= codec->bufferWidth &&
                    bottom <= codec->bufferHeight &&
                    static_cast<uint64_t>(step) >= rowBytes * right && step <= INT32_MAX;
    if (!ok)
        ORU_WLOG_WARN(TAG,
                      "rectangle %" PRIu32 ",%" PRIu32 " %" PRIu32 "x%" PRIu32 " (step %" PRIu32
                      ") does not fit the %" PRIu32 "x%" PRIu32 " frame",
                      x, y, width, height, step, codec->bufferWidth, codec->bufferHeight);
    return ok;
}

/* The checks Encode and Decode open with, on a codec initialised for
 * codecId: 1 to go on; otherwise the entry point's result, -1 (a codec that
 * cannot initialise, a missing buffer, a rectangle that does not fit) or 0
 * (an unsupported id). */
int EnterPixelCall(OruCodec* codec, uint16_t codecId, bool buffers, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height, uint32_t step)
{
    if (!OruCodec_Init(codec, codecId))
        return -1;
    if (!IsSupportedId(codecId))
        return 0;
    if (!buffers || !RectangleOk(codec, x, y, width, height, step, 4))
        return -1;
    return 1;
}

/* Hands a decoded surface to the attached recorder. The recorder reads
 * whole rows of 4 x width bytes; a surface with another row step would be
 * read wrongly, so it is not handed over. */
void Record(OruCodec* codec, const BYTE* dst, uint32_t dstStep)
{
    if (codec->recorder && codec->width > 0 &&
        static_cast<uint64_t>(dstStep) == 4 * static_cast<uint64_t>(codec->width))
        /* A file that cannot be opened is tried again at the next frame. */
        (void)OruRecorder_Update(codec->recorder, dst, codec->width, codec->height);
}

/* Compresses width x height of the codec-format planes at the given plane
 * positions. */
int CompressPlanes(OruCodec* codec, const BYTE* const planes[3], const uint32_t steps[3],
                   uint32_t width, uint32_t height, BYTE* out, uint32_t outSize)
{
    const int result = OruJpeg_CompressYUV(codec->compressor, planes, width, steps, height, out,
                                           outSize, &codec->jpegParams);
    if (result <= 0)
    {
        ORU_WLOG_ERR(TAG, "OruJpeg_CompressYUV failure: %d", result);
        return -1;
    }
    return result;
}

} // namespace

OruCodec* OruCodec_New(BYTE side)
{
    OruCodec* codec = static_cast<OruCodec*>(calloc(1, sizeof(OruCodec)));
    if (!codec)
        return nullptr;
    codec->side = side;
    codec->codecId = ORU_CODEC_JPEG;
    codec->qualityMode = ORU_QUALITY_MODE_MEDIUM;
    return codec;
}

void OruCodec_Free(OruCodec* codec)
{
    if (!codec)
        return;
    ReleaseBuffers(codec);
    free(codec);
}

void OruCodec_Reset(OruCodec* codec)
{
    if (codec)
        ReleaseBuffers(codec);
}

void OruCodec_SetSize(OruCodec* codec, uint32_t width, uint32_t height)
{
    if (!codec)
        return;
    codec->width = width;
    codec->height = height;
}

void OruCodec_SetQualityMode(OruCodec* codec, uint32_t mode)
{
    if (codec && mode >= ORU_QUALITY_MODE_LOW && mode <= ORU_QUALITY_MODE_FULL)
        codec->qualityMode = mode;
}

int OruCodec_SetCodecId(OruCodec* codec, uint16_t id)
{
    if (!codec || !IsSupportedId(id))
        return 0;
    codec->codecId = id;
    return 1;
}

int OruCodec_SetCodecDef(OruCodec* codec, const ORU_CODEC_DEF* definition)
{
    if (!codec || !definition)
        return 0;
    switch (definition->codecId)
    {
    case ORU_CODEC_JPEG:
        codec->ycocgr = (definition->flags & ORU_CODEC_JPEG_FLAG_YCOCGR) ? 1 : 0;
        return 1;
    case ORU_CODEC_GFWX:
        return 1;
    default:
        return 0;
    }
}

int OruCodec_IsSupported(const OruCodec*, uint16_t id) { return IsSupportedId(id) ? 1 : 0; }

uint32_t OruCodec_GetCaptureColorFormat(const OruCodec* codec)
{
    if (!codec || codec->codecId == ORU_CODEC_GFWX)
        return ORU_COLOR_FORMAT_BGRA32;
    return codec->ycocgr ? ORU_COLOR_FORMAT_YCOCGR420 : ORU_COLOR_FORMAT_BGRA32;
}

uint32_t OruCodec_GetEncodeColorFormat(const OruCodec* codec)
{
    return (codec && codec->ycocgr) ? ORU_COLOR_FORMAT_YCOCGR420 : ORU_COLOR_FORMAT_YCBCR420;
}

void OruCodec_SetRecorder(OruCodec* codec, OruRecorder* recorder)
{
    if (codec)
        codec->recorder = recorder;
}

int OruCodec_Init(OruCodec* codec, uint16_t codecId)
{
    if (!codec)
        return 0;
    if (codecId != codec->codecId)
    {
        ORU_WLOG_WARN(TAG, "codec id mismatch: expected: %d, actual: %d", codec->codecId, codecId);
        ReleaseBuffers(codec);
        if (IsSupportedId(codecId))
            codec->codecId = codecId;
    }
    else if (codec->initialised)
        return 1;
    /* Nothing is made for an unsupported id; the caller reports it. */
    if (!IsSupportedId(codecId))
        return 1;

    ORU_WLOG_DBG(TAG, "%s codec (%d), quality mode %s (%d)", CodecName(codec->codecId),
                 codec->codecId, QualityName(codec->qualityMode),
                 static_cast<int>(codec->qualityMode));
    if (codec->width > ORU_CODEC_MAX_DIMENSION || codec->height > ORU_CODEC_MAX_DIMENSION)
    {
        ORU_WLOG_ERR(TAG, "frame size %" PRIu32 "x%" PRIu32 " is too large", codec->width,
                     codec->height);
        return 0;
    }
    const bool made = codec->codecId == ORU_CODEC_JPEG ? InitJpeg(codec) : InitGfwx(codec);
    if (!made)
    {
        ReleaseBuffers(codec);
        return 0;
    }
    codec->bufferWidth = codec->width;
    codec->bufferHeight = codec->height;
    codec->initialised = 1;
    return 1;
}

int OruCodec_Encode(OruCodec* codec, BYTE* out, uint32_t outSize, uint32_t x, uint32_t y,
                    uint32_t width, uint32_t height, const BYTE* src, uint32_t srcStep,
                    uint16_t codecId)
{
    const int entered = EnterPixelCall(codec, codecId, out && src, x, y, width, height, srcStep);
    if (entered < 1)
        return entered;
    if (codecId == ORU_CODEC_GFWX)
        return OruGfwx_Encode(out, outSize, x, y, width, height, src, srcStep, &codec->gfwxParams,
                              codec->gfwxWork, codec->gfwxCrew);

    const BYTE* pixels = src + static_cast<size_t>(y) * srcStep + 4 * static_cast<size_t>(x);
    BYTE* planes[3];
    PlanesAt(codec->planes, codec->steps, x, y, planes);
    int32_t steps[3];
    SignedSteps(codec, steps);
    const int converted = codec->ycocgr
                              ? Lumo_RGBToYCoCgR420_8u_P3AC4R(pixels, static_cast<int32_t>(srcStep),
                                                              planes, steps, width, height)
                              : Lumo_RGBToYCbCr420_8u_P3AC4R(pixels, static_cast<int32_t>(srcStep),
                                                             planes, steps, width, height);
    if (converted != LUMO_SUCCESS)
    {
        ORU_WLOG_ERR(TAG, "colour conversion failure: %d", converted);
        return -1;
    }
    const BYTE* const source[3] = {planes[0], planes[1], planes[2]};
    return CompressPlanes(codec, source, codec->steps, width, height, out, outSize);
}

int OruCodec_EncodeYCoCgR420(OruCodec* codec, BYTE* out, uint32_t outSize, uint32_t x, uint32_t y,
                             uint32_t width, uint32_t height, const BYTE* const planes[3],
                             const uint32_t steps[3], uint16_t codecId)
{
    if (!OruCodec_Init(codec, codecId))
        return -1;
    if (codecId != ORU_CODEC_JPEG)
        return 0;
    if (!out || !planes || !planes[0] || !planes[1] || !planes[2] || !steps ||
        !RectangleOk(codec, x, y, width, height, steps[0], 1) ||
        static_cast<uint64_t>(steps[1]) < (static_cast<uint64_t>(x) + width) / 2 ||
        static_cast<uint64_t>(steps[2]) < (static_cast<uint64_t>(x) + width) / 2)
        return -1;

    const BYTE* source[3];
    PlanesAt(planes, steps, x, y, source);
    return CompressPlanes(codec, source, steps, width, height, out, outSize);
}

namespace
{
/* Test programs only (utils/test_hooks.h): every decode that much slower, a
 * viewer that cannot keep up. */
void TestDecodeDelay()
{
    if (!OruTestHook_DecodeDelayMs)
        return;
    const uint32_t delay = OruTestHook_DecodeDelayMs();
    if (delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}
} // namespace

int OruCodec_Decode(OruCodec* codec, BYTE* dst, uint32_t dstStep, uint32_t x, uint32_t y,
                    uint32_t width, uint32_t height, const BYTE* src, uint32_t srcLen,
                    uint16_t codecId)
{
    TestDecodeDelay();
    const int entered = EnterPixelCall(codec, codecId, dst && src, x, y, width, height, dstStep);
    if (entered < 1)
        return entered;
    if (codecId == ORU_CODEC_GFWX)
    {
        const int samples = OruGfwx_Decode(dst, dstStep, x, y, width, height, src, srcLen,
                                           &codec->gfwxParams, codec->gfwxWork, codec->gfwxCrew);
        if (samples > 0)
            Record(codec, dst, dstStep);
        return samples;
    }

    /* Into the top left of the plane buffer: the rectangle fits the frame, so
     * it fits there too, and the surface is not touched until the image has
     * decoded whole. */
    const int result = OruJpeg_DecompressYUV(codec->decompressor, src, srcLen, codec->planes, width,
                                             codec->steps, height, codec->jpegParams.flags);
    if (result < 0)
    {
        ORU_WLOG_ERR(TAG, "OruJpeg_DecompressYUV failure: %d", result);
        return -1;
    }
    const BYTE* const planes[3] = {codec->planes[0], codec->planes[1], codec->planes[2]};
    int32_t steps[3];
    SignedSteps(codec, steps);
    BYTE* pixels = dst + static_cast<size_t>(y) * dstStep + 4 * static_cast<size_t>(x);
    const int converted =
        codec->ycocgr ? Lumo_YCoCgR420ToRGB_8u_P3AC4R(planes, steps, pixels,
                                                      static_cast<int32_t>(dstStep), width, height)
                      : Lumo_YCbCr420ToRGB_8u_P3AC4R(planes, steps, pixels,
                                                     static_cast<int32_t>(dstStep), width, height);
    if (converted != LUMO_SUCCESS)
    {
        ORU_WLOG_ERR(TAG, "colour conversion failure: %d", converted);
        return -1;
    }
    Record(codec, dst, dstStep);
    return 1;
}
