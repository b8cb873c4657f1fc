/*
 * The GFWX bridge of the screen codec (codec/gfwx.h): parameters per
 * quality mode, the frame header, the colour transform and x8 boost around
 * our GFWX coder (codec/gfwx_coder.h), which applies the boost of a frame's
 * planes as its transforms read and write them. Called by the codec object on the
 * thread that owns it; no state of its own.
 */
#include "codec/gfwx.h"

#include <climits>

#include "codec/gfwx_coder.h"
#include "primitives/primitives.h"
#include "utils/stream.h"

namespace
{

/* Lossy samples are multiplied by this before coding and divided after
 * (by the coder, as its transforms read and write them). */
constexpr int kBoostShift = ORU_GFWX_BOOST_SHIFT;
constexpr int16_t kBoost = 1 << kBoostShift;

/* The coder's parameters for a rectangle: filter 1 is cubic and anything
 * else linear; encoder 0 is turbo, 2 contextual and anything else fast. */
OruGfwxCoderParams CoderParams(const ORU_GFWX_PARAMS* params, uint32_t width, uint32_t height)
{
    OruGfwxCoderParams p{};
    p.width = width;
    p.height = height;
    p.quality = params->quality_level;
    p.chromaScale = params->chroma_scale;
    p.blockSize = params->block_size;
    p.filter = params->filter == 1 ? ORU_GFWX_FILTER_CUBIC : ORU_GFWX_FILTER_LINEAR;
    p.encoder = params->encoder == 0   ? ORU_GFWX_ENCODER_TURBO
                : params->encoder == 2 ? ORU_GFWX_ENCODER_CONTEXTUAL
                                       : ORU_GFWX_ENCODER_FAST;
    return p;
}

/* 3 x width x height, or 0 when either edge is 0 or above the largest. */
uint32_t SampleCount(uint32_t width, uint32_t height)
{
    if (width < 1 || height < 1 || width > ORU_GFWX_MAX_DIMENSION ||
        height > ORU_GFWX_MAX_DIMENSION)
        return 0;
    return 3 * width * height;
}

/* The rectangle's three planes inside work, back to back, with their byte
 * steps. */
struct WorkPlanes
{
    WorkPlanes(int16_t* work, uint32_t width, uint32_t height)
    {
        const size_t size = static_cast<size_t>(width) * height;
        for (int c = 0; c < 3; c++)
        {
            planes[c] = work + c * size;
            steps[c] = static_cast<int32_t>(2 * width);
        }
    }
    int16_t* planes[3];
    int32_t steps[3];
};

void WriteHeader(BYTE* out, uint32_t width, uint32_t height, const ORU_GFWX_PARAMS* params)
{
    OruStream s;
    if (!OruStream_Init(&s, out, ORU_GFWX_HEADER_SIZE, FALSE))
        return;
    OruStream_WriteU32(&s, ORU_GFWX_MAGIC);
    OruStream_WriteU8(&s, ORU_GFWX_HEADER_VERSION);
    OruStream_WriteU8(&s, ORU_GFWX_HEADER_SIZE);
    OruStream_WriteU16(&s, 0);
    OruStream_WriteU16(&s, params->quality_level);
    OruStream_WriteU8(&s, params->chroma_scale);
    OruStream_WriteU8(&s, params->block_size);
    OruStream_WriteU8(&s, params->filter);
    OruStream_WriteU8(&s, params->quantization);
    OruStream_WriteU8(&s, params->encoder);
    OruStream_WriteU8(&s, params->boost);
    OruStream_WriteU32(&s, width);
    OruStream_WriteU32(&s, height);
    OruStream_WriteU16(&s, 1);
    OruStream_WriteU16(&s, 3);
    OruStream_WriteU32(&s, params->transform);
    OruStream_WriteU32(&s, 0);
    OruStream_Uninit(&s);
}

/* The header's fields, read from a payload of at least 36 bytes. */
ORU_GFWX_HEADER ReadHeader(const BYTE* src)
{
    ORU_GFWX_HEADER h{};
    OruStream s;
    /* The stream is only read; it wraps the caller's bytes without owning
     * them. */
    if (!OruStream_Init(&s, const_cast<BYTE*>(src), ORU_GFWX_HEADER_SIZE, FALSE))
        return h;
    h.magic = OruStream_ReadU32(&s);
    h.version = OruStream_ReadU8(&s);
    h.headerSize = OruStream_ReadU8(&s);
    h.reserved1 = OruStream_ReadU16(&s);
    h.quality = OruStream_ReadU16(&s);
    h.chromaScale = OruStream_ReadU8(&s);
    h.blockSize = OruStream_ReadU8(&s);
    h.filter = OruStream_ReadU8(&s);
    h.quantization = OruStream_ReadU8(&s);
    h.encoder = OruStream_ReadU8(&s);
    h.boost = OruStream_ReadU8(&s);
    h.width = OruStream_ReadU32(&s);
    h.height = OruStream_ReadU32(&s);
    h.layers = OruStream_ReadU16(&s);
    h.channels = OruStream_ReadU16(&s);
    h.transform = OruStream_ReadU32(&s);
    h.reserved2 = OruStream_ReadU32(&s);
    OruStream_Uninit(&s);
    return h;
}

/* A header this system can decode into a width x height rectangle: the
 * values the coder relies on are checked before they reach it. */
bool HeaderOk(const ORU_GFWX_HEADER& h, uint32_t srcLen, uint32_t width, uint32_t height)
{
    return h.magic == ORU_GFWX_MAGIC && h.version != 1 && h.headerSize >= ORU_GFWX_HEADER_SIZE &&
           h.headerSize <= srcLen && h.quality >= 1 && h.quality <= ORU_GFWX_QUALITY_LOSSLESS &&
           h.chromaScale >= 1 && h.blockSize >= 1 && h.blockSize <= ORU_GFWX_CODER_MAX_BLOCK_SIZE &&
           h.layers == 1 && h.channels == 3 && h.width == width && h.height == height;
}

} // namespace

int OruGfwx_GetParams(uint32_t mode, ORU_GFWX_PARAMS* params)
{
    if (!params)
        return 0;
    params->block_size = 7;
    params->filter = 0;
    params->quantization = 0;
    params->encoder = 1;
    params->transform = ORU_GFWX_TRANSFORM_A711;
    switch (mode)
    {
    case 1:
        params->quality_level = 48;
        params->chroma_scale = 8;
        params->boost = 8;
        break;
    case 2:
        params->quality_level = 64;
        params->chroma_scale = 4;
        params->boost = 8;
        break;
    case 3:
        params->quality_level = 96;
        params->chroma_scale = 2;
        params->boost = 8;
        break;
    default:
        params->quality_level = ORU_GFWX_QUALITY_LOSSLESS;
        params->chroma_scale = 1;
        params->boost = 1;
        break;
    }
    return 1;
}

namespace
{

/* oru_gfwx_encode_aux and oru_gfwx_decode_aux, with a lossy frame's samples
 * multiplied or divided by the boost in the coder when boost is set. */
int EncodeSamples(BYTE* dst, uint32_t dstCapacity, uint32_t width, uint32_t height,
                  int16_t* samples, uint32_t count, const ORU_GFWX_PARAMS* params, bool boost,
                  OruGfwxCrew* crew = nullptr)
{
    const uint32_t expected = SampleCount(width, height);
    if (!dst || !samples || !params || expected == 0 || count != expected)
        return -1;
    OruGfwxCoderParams coder = CoderParams(params, width, height);
    coder.boost = boost ? 1 : 0;
    coder.crew = crew;
    const int64_t written = OruGfwxCoder_Encode(&coder, samples, dst, dstCapacity);
    if (written < 0 || written > INT_MAX)
        return -1;
    return static_cast<int>(written);
}

int DecodeSamples(int16_t* dst, uint32_t dstCapacity, uint32_t width, uint32_t height,
                  const BYTE* data, uint32_t dataLen, const ORU_GFWX_PARAMS* params, bool boost,
                  OruGfwxCrew* crew = nullptr)
{
    const uint32_t count = SampleCount(width, height);
    if (!dst || !data || !params || count == 0 || dstCapacity < count)
        return -1;
    OruGfwxCoderParams coder = CoderParams(params, width, height);
    coder.boost = boost ? 1 : 0;
    coder.crew = crew;
    if (OruGfwxCoder_Decode(&coder, data, dataLen, dst) != ORU_GFWX_CODER_OK)
        return -1;
    return static_cast<int>(count);
}

} // namespace

int OruGfwx_Encode(BYTE* out, uint32_t outSize, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height, const BYTE* src, uint32_t srcStep,
                   const ORU_GFWX_PARAMS* params, int16_t* work, OruGfwxCrew* crew)
{
    const uint32_t count = SampleCount(width, height);
    if (!out || !src || !params || !work || count == 0 || srcStep > INT32_MAX ||
        outSize < ORU_GFWX_HEADER_SIZE)
        return -1;
    const BYTE* pixels = src + static_cast<size_t>(y) * srcStep + 4 * static_cast<size_t>(x);
    const WorkPlanes work3(work, width, height);
    int converted = LUMO_ERROR_INVALID;
    if (params->transform == ORU_GFWX_TRANSFORM_A711)
        converted = Lumo_RGBToYCoCgR_16s_P3AC4R(pixels, static_cast<int32_t>(srcStep), work3.planes,
                                                work3.steps, width, height);
    else if (params->transform == ORU_GFWX_TRANSFORM_A710)
        converted = Lumo_RGBToA710_16s_P3AC4R(pixels, static_cast<int32_t>(srcStep), work3.planes,
                                              work3.steps, width, height);
    if (converted != LUMO_SUCCESS)
        return -1;

    WriteHeader(out, width, height, params);
    /* The coder multiplies a lossy frame's samples by the boost as its
     * transform reads them. */
    const int coded = EncodeSamples(out + ORU_GFWX_HEADER_SIZE, outSize - ORU_GFWX_HEADER_SIZE,
                                    width, height, work, count, params, true, crew);
    if (coded <= 0 || coded > INT_MAX - ORU_GFWX_HEADER_SIZE)
        return -1;
    return coded + ORU_GFWX_HEADER_SIZE;
}

int OruGfwx_Decode(BYTE* dst, uint32_t dstStep, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height, const BYTE* src, uint32_t srcLen, ORU_GFWX_PARAMS* params,
                   int16_t* work, OruGfwxCrew* crew)
{
    const uint32_t count = SampleCount(width, height);
    if (srcLen < ORU_GFWX_HEADER_SIZE || !dst || !src || !params || !work || count == 0 ||
        dstStep > INT32_MAX)
        return -1;
    const ORU_GFWX_HEADER h = ReadHeader(src);
    if (!HeaderOk(h, srcLen, width, height))
        return -1;
    params->quality_level = h.quality;
    params->chroma_scale = h.chromaScale;
    params->block_size = h.blockSize;
    params->filter = h.filter;
    params->quantization = h.quantization;
    params->encoder = h.encoder;
    params->boost = h.boost;
    params->transform = h.transform;

    /* The coder divides a lossy frame's samples by the boost as its
     * inverse transform writes them. */
    if (DecodeSamples(work, count, width, height, src + h.headerSize, srcLen - h.headerSize, params,
                      true, crew) < 0)
        return -1;

    const WorkPlanes work3(work, width, height);
    const int16_t* const planes[3] = {work3.planes[0], work3.planes[1], work3.planes[2]};
    BYTE* pixels = dst + static_cast<size_t>(y) * dstStep + 4 * static_cast<size_t>(x);
    int converted = LUMO_SUCCESS;
    if (params->transform == ORU_GFWX_TRANSFORM_A711)
        converted = Lumo_YCoCgRToRGB_16s_P3AC4R(planes, work3.steps, pixels,
                                                static_cast<int32_t>(dstStep), width, height);
    else if (params->transform == ORU_GFWX_TRANSFORM_A710)
        converted = Lumo_A710ToRGB_16s_P3AC4R(planes, work3.steps, pixels,
                                              static_cast<int32_t>(dstStep), width, height);
    return converted == LUMO_SUCCESS ? static_cast<int>(count) : -1;
}

void OruGfwx_Boost(int16_t* samples, size_t count)
{
    for (size_t i = 0; i < count; i++)
        samples[i] = static_cast<int16_t>(samples[i] * kBoost);
}

void OruGfwx_Unboost(int16_t* samples, size_t count)
{
    /* The arithmetic shift rounds down; a negative sample first gets
     * kBoost - 1 added, so that the result truncates towards zero. */
    constexpr int32_t kBias = kBoost - 1;
    for (size_t i = 0; i < count; i++)
    {
        const int32_t v = samples[i];
        samples[i] = static_cast<int16_t>((v + ((v >> 31) & kBias)) >> kBoostShift);
    }
}

int oru_gfwx_encode_aux(BYTE* dst, uint32_t dstCapacity, uint32_t width, uint32_t height,
                        int16_t* samples, uint32_t count, const ORU_GFWX_PARAMS* params)
{
    return EncodeSamples(dst, dstCapacity, width, height, samples, count, params, false);
}

int oru_gfwx_decode_aux(int16_t* dst, uint32_t dstCapacity, uint32_t width, uint32_t height,
                        const BYTE* data, uint32_t dataLen, const ORU_GFWX_PARAMS* params)
{
    return DecodeSamples(dst, dstCapacity, width, height, data, dataLen, params, false);
}
