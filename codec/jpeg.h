/*
 * Thin layer over TurboJPEG for the screen codec: compression of 8-bit
 * 4:2:0 planes into one baseline JPEG image and decompression of such an
 * image back into planes, with the quality and flags of each quality mode.
 * The codec object (codec/codec.h) is the only caller; it owns one
 * compressor and one decompressor handle and uses them on the thread that
 * owns the codec. Handles are not shared between threads; the functions keep
 * no other state.
 *
 * Results of OruJpeg_CompressYUV and OruJpeg_DecompressYUV: the codes below.
 * A failure writes nothing outside the buffers the caller described.
 *
 * Results: OruJpeg_CompressYUV gives the image's length in bytes or a
 * negative ORU_JPEG_E_* code; OruJpeg_DecompressYUV 1 or a negative code;
 * OruJpeg_GetParams TRUE/FALSE.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Negative results. */
#define ORU_JPEG_E_INVALID (-1)  /* NULL pointer, size of 0 or above ORU_JPEG_MAX_DIMENSION */
#define ORU_JPEG_E_BUFFER (-2)   /* the output buffer is below OruJpeg_BufferSize */
#define ORU_JPEG_E_LIBRARY (-3)  /* the library failed (its message is logged at debug) */
#define ORU_JPEG_E_HEADER (-4)   /* the payload has no readable JPEG header */
#define ORU_JPEG_E_MISMATCH (-5) /* the image is not width x height, 4:2:0, YCbCr */

/* Largest width or height the layer accepts; far below the format's 65535
 * and the library's int arithmetic. */
#define ORU_JPEG_MAX_DIMENSION 16384u

/* Flag bits of ORU_JPEG_PARAMS, with TurboJPEG's values. */
#define ORU_JPEG_FLAG_FASTUPSAMPLE 0x100u
#define ORU_JPEG_FLAG_NOREALLOC 0x400u
#define ORU_JPEG_FLAG_FASTDCT 0x800u
#define ORU_JPEG_FLAG_ACCURATEDCT 0x1000u

/* Compression parameters of one quality mode. */
typedef struct
{
    uint32_t flags;   /* ORU_JPEG_FLAG_* */
    uint32_t quality; /* 1..100; 0 only for an unknown mode */
} ORU_JPEG_PARAMS;

static_assert(sizeof(ORU_JPEG_PARAMS) == 8, "two u32");

/* Fills params for quality mode 1 (Low: 70, 0xD00), 2 (Medium: 85, 0xC00),
 * 3 (High) and 4 (Full) (both 100, 0x1C00); any other mode gives flags
 * 0x400 and quality 0. FALSE only for NULL params. */
BOOL OruJpeg_GetParams(uint32_t mode, ORU_JPEG_PARAMS* params);

/* New TurboJPEG compressor or decompressor; NULL when the library cannot
 * make one. Release with OruJpeg_Free (NULL is ignored). */
ORU_MUST_CHECK void* OruJpeg_InitCompress(void);
ORU_MUST_CHECK void* OruJpeg_InitDecompress(void);
void OruJpeg_Free(void* handle);

/* The library's worst-case size of a 4:2:0 JPEG image of width x height:
 * both rounded up to 16, multiplied together and by 3, plus 2048 bytes.
 * 0 for a size of 0 or above ORU_JPEG_MAX_DIMENSION. */
size_t OruJpeg_BufferSize(uint32_t width, uint32_t height);

/* Compresses width x height pixels of 4:2:0 planes (Y, then the two chroma
 * planes of (width + 1) / 2 x (height + 1) / 2 samples; steps in bytes) into
 * out, as one JPEG image announced as YCbCr. The library writes into out
 * directly and never past outSize: an outSize below OruJpeg_BufferSize
 * fails with ORU_JPEG_E_BUFFER before anything is compressed, whatever
 * params says. Returns the image's length in bytes (> 0) or a negative
 * code. */
ORU_MUST_CHECK int OruJpeg_CompressYUV(void* compressor, const BYTE* const planes[3],
                                       uint32_t width, const uint32_t steps[3], uint32_t height,
                                       BYTE* out, size_t outSize, const ORU_JPEG_PARAMS* params);

/* Decompresses one JPEG image of srcLen bytes into planes laid out as for
 * OruJpeg_CompressYUV. The header is read first: an image that is not
 * exactly width x height, three-component YCbCr with 4:2:0 sampling, is
 * refused with ORU_JPEG_E_MISMATCH before any plane byte is written, so the
 * planes need room for width x height and the chroma samples of that size
 * only. flags are ORU_JPEG_FLAG_* bits: the fast inverse DCT is used when
 * only ORU_JPEG_FLAG_FASTDCT is set, the accurate one when
 * ORU_JPEG_FLAG_ACCURATEDCT is set too; the layer adds a limit on the number
 * of progressive scans. Returns 1 or a negative code; after a library
 * failure (a corrupt or truncated body) the planes may hold a partial
 * image. The handle stays usable after any failure. */
ORU_MUST_CHECK int OruJpeg_DecompressYUV(void* decompressor, const BYTE* src, size_t srcLen,
                                         BYTE* const planes[3], uint32_t width,
                                         const uint32_t steps[3], uint32_t height, uint32_t flags);
