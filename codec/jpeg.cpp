/*
 * TurboJPEG layer of the screen codec: parameters per quality mode, handle
 * life cycle, and plane compression and decompression with the size checks
 * that keep the library inside the caller's buffers. Called by the codec
 * object on the thread that owns it.
 */
#include "codec/jpeg.h"

#include <cinttypes>
#include <climits>

#include <turbojpeg.h>

#include "utils/log_macros.h"

#define TAG "OruCodec"

static_assert(ORU_JPEG_FLAG_FASTUPSAMPLE == TJFLAG_FASTUPSAMPLE, "TurboJPEG flag value");
static_assert(ORU_JPEG_FLAG_NOREALLOC == TJFLAG_NOREALLOC, "TurboJPEG flag value");
static_assert(ORU_JPEG_FLAG_FASTDCT == TJFLAG_FASTDCT, "TurboJPEG flag value");
static_assert(ORU_JPEG_FLAG_ACCURATEDCT == TJFLAG_ACCURATEDCT, "TurboJPEG flag value");

namespace
{

/* The only flags handed to the library; anything else a caller sets (bottom-up
 * rows, progressive output) would change the payload's meaning. */
constexpr uint32_t kKnownFlags = ORU_JPEG_FLAG_FASTUPSAMPLE | ORU_JPEG_FLAG_NOREALLOC |
                                 ORU_JPEG_FLAG_FASTDCT | ORU_JPEG_FLAG_ACCURATEDCT;

bool SizeOk(uint32_t width, uint32_t height)
{
    return width > 0 && height > 0 && width <= ORU_JPEG_MAX_DIMENSION &&
           height <= ORU_JPEG_MAX_DIMENSION;
}

/* Steps as the library's ints, each at least the row it must hold. */
bool StepsOk(const uint32_t steps[3], uint32_t width, int out[3])
{
    const uint32_t rows[3] = {width, (width + 1) / 2, (width + 1) / 2};
    for (int i = 0; i < 3; i++)
    {
        if (steps[i] < rows[i] || steps[i] > INT_MAX)
            return false;
        out[i] = static_cast<int>(steps[i]);
    }
    return true;
}

void LogLibraryError(tjhandle handle, const char* what)
{
    ORU_WLOG_DBG(TAG, "%s: %s", what, tjGetErrorStr2(handle));
}

/* A failed header read leaves the library's decompressor in the middle of
 * the markers, and it would read the next image as their continuation. A
 * decompression of a lone end-of-image marker fails at its first marker,
 * before any output, and makes the library abort, which returns the handle
 * to its start state. */
void ResetDecompressor(tjhandle handle)
{
    static const unsigned char kEndOfImage[2] = {0xFF, 0xD9};
    unsigned char sample[4] = {};
    unsigned char* planes[3] = {sample, sample + 1, sample + 2};
    int strides[3] = {1, 1, 1};
    tjDecompressToYUVPlanes(handle, kEndOfImage, sizeof(kEndOfImage), planes, 1, strides, 1, 0);
}

/* Decompression flags for the library. Where both DCT flags are set (the
 * High and Full modes), the accurate inverse DCT is used: the library would
 * pick the fast one, which degenerates on images of quality above 97 and
 * leaves them worse than those of the Low mode. Progressive images from a
 * peer could carry scans without end, so their number is limited. */
int DecompressFlags(uint32_t flags)
{
    flags &= kKnownFlags;
    if (flags & ORU_JPEG_FLAG_ACCURATEDCT)
        flags &= ~ORU_JPEG_FLAG_FASTDCT;
    return static_cast<int>(flags | TJFLAG_LIMITSCANS);
}

} // namespace

BOOL OruJpeg_GetParams(uint32_t mode, ORU_JPEG_PARAMS* params)
{
    if (!params)
        return FALSE;
    switch (mode)
    {
    case 1:
        *params = {0xD00u, 70};
        break;
    case 2:
        *params = {0xC00u, 85};
        break;
    case 3:
    case 4:
        *params = {0x1C00u, 100};
        break;
    default:
        *params = {ORU_JPEG_FLAG_NOREALLOC, 0};
        break;
    }
    return TRUE;
}

void* OruJpeg_InitCompress(void) { return tjInitCompress(); }

void* OruJpeg_InitDecompress(void) { return tjInitDecompress(); }

void OruJpeg_Free(void* handle)
{
    if (handle)
        tjDestroy(handle);
}

size_t OruJpeg_BufferSize(uint32_t width, uint32_t height)
{
    if (!SizeOk(width, height))
        return 0;
    const size_t w = (static_cast<size_t>(width) + 15) & ~static_cast<size_t>(15);
    const size_t h = (static_cast<size_t>(height) + 15) & ~static_cast<size_t>(15);
    return w * h * 3 + 2048;
}

int OruJpeg_CompressYUV(void* compressor, const BYTE* const planes[3], uint32_t width,
                        const uint32_t steps[3], uint32_t height, BYTE* out, size_t outSize,
                        const ORU_JPEG_PARAMS* params)
{
    int strides[3];
    if (!compressor || !planes || !planes[0] || !planes[1] || !planes[2] || !steps || !out ||
        !params || !SizeOk(width, height) || !StepsOk(steps, width, strides) ||
        params->quality < 1 || params->quality > 100)
        return ORU_JPEG_E_INVALID;

    /* With no reallocation the library takes its worst case as the buffer's
     * size; it is checked here so that the assumption holds. The library's own
     * figure is asked too in case it ever exceeds ours. */
    const unsigned long bound =
        tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
    if (bound == static_cast<unsigned long>(-1) || outSize < bound ||
        outSize < OruJpeg_BufferSize(width, height))
        return ORU_JPEG_E_BUFFER;

    const unsigned char* src[3] = {planes[0], planes[1], planes[2]};
    unsigned char* jpeg = out;
    unsigned long length = bound;
    const int flags = static_cast<int>((params->flags & kKnownFlags) | ORU_JPEG_FLAG_NOREALLOC);
    if (tjCompressFromYUVPlanes(compressor, src, static_cast<int>(width), strides,
                                static_cast<int>(height), TJSAMP_420, &jpeg, &length,
                                static_cast<int>(params->quality), flags) != 0)
    {
        LogLibraryError(compressor, "compression");
        return ORU_JPEG_E_LIBRARY;
    }
    if (jpeg != out || length == 0 || length > outSize || length > INT_MAX)
        return ORU_JPEG_E_LIBRARY;
    return static_cast<int>(length);
}

int OruJpeg_DecompressYUV(void* decompressor, const BYTE* src, size_t srcLen, BYTE* const planes[3],
                          uint32_t width, const uint32_t steps[3], uint32_t height, uint32_t flags)
{
    int strides[3];
    if (!decompressor || !src || srcLen == 0 || srcLen > ULONG_MAX || !planes || !planes[0] ||
        !planes[1] || !planes[2] || !steps || !SizeOk(width, height) ||
        !StepsOk(steps, width, strides))
        return ORU_JPEG_E_INVALID;

    int jpegWidth = 0;
    int jpegHeight = 0;
    int subsampling = -1;
    int colorspace = -1;
    if (tjDecompressHeader3(decompressor, src, static_cast<unsigned long>(srcLen), &jpegWidth,
                            &jpegHeight, &subsampling, &colorspace) != 0)
    {
        LogLibraryError(decompressor, "header");
        ResetDecompressor(decompressor);
        return ORU_JPEG_E_HEADER;
    }
    /* A different size would make the library scale, and another sampling
     * would give planes of other sizes than the caller has room for. */
    if (jpegWidth != static_cast<int>(width) || jpegHeight != static_cast<int>(height) ||
        subsampling != TJSAMP_420 || colorspace != TJCS_YCbCr)
    {
        ORU_WLOG_DBG(
            TAG, "JPEG image %dx%d sampling %d colour space %d refused for %" PRIu32 "x%" PRIu32,
            jpegWidth, jpegHeight, subsampling, colorspace, width, height);
        return ORU_JPEG_E_MISMATCH;
    }

    unsigned char* dst[3] = {planes[0], planes[1], planes[2]};
    const int libraryFlags = DecompressFlags(flags);
    if (tjDecompressToYUVPlanes(decompressor, src, static_cast<unsigned long>(srcLen), dst,
                                static_cast<int>(width), strides, static_cast<int>(height),
                                libraryFlags) != 0)
    {
        LogLibraryError(decompressor, "decompression");
        return ORU_JPEG_E_LIBRARY;
    }
    return 1;
}
