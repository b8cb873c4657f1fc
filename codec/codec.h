/*
 * The screen codec ("OruCodec"). The sharer's capture back end owns one
 * encoder (side 1) and compresses each changed rectangle of its frame into
 * the payload of an UPDATE message; every viewer session owns one decoder
 * (side 0) and decompresses each payload into its 32-bit BGRA surface, then
 * hands the surface to the session recorder when one is attached. Codec id 2
 * is JPEG over 8-bit 4:2:0 planes (YCoCg-R or YCbCr, by the JPEG codec
 * definition); codec id 3 is GFWX over 16-bit YCoCg-R planes (codec/gfwx.h),
 * lossy in modes 1 to 3 and lossless in mode 4.
 *
 * A codec is used by one thread at a time (the encoder under the capture
 * back end's lock, the decoder on the viewer's receiving thread, which also
 * runs the recorder); it has no lock of its own. Buffers are made once per
 * initialisation and reused for every rectangle.
 *
 * Results of Encode, EncodeYCoCgR420 and Decode: > 0 success, 0 for a codec
 * id that is not supported (nothing written), -1 on failure (JPEG failures
 * are logged under "OruCodec", GFWX ones are not; a failed decode leaves the
 * surface as it was).
 *
 * Results: OruCodec_Encode and OruCodec_EncodeYCoCgR420 give the payload
 * length, 0 for an unsupported id, -1 on failure; OruCodec_Init gives 0 when
 * it could not allocate; OruCodec_SetCodecId and OruCodec_SetCodecDef 0 when
 * nothing changed; OruCodec_IsSupported 1 or 0.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "core/codec_def.h" // codec ids, ORU_CODEC_DEF and the OruCodec type
#include "utils/attributes.h"

struct OruRecorder;

/* Quality modes. The settings offer 1 to 3; 4 is set through the codec only. */
#define ORU_QUALITY_MODE_LOW 1
#define ORU_QUALITY_MODE_MEDIUM 2
#define ORU_QUALITY_MODE_HIGH 3
#define ORU_QUALITY_MODE_FULL 4

/* Colour formats. */
#define ORU_COLOR_FORMAT_BGRA32 0
#define ORU_COLOR_FORMAT_YCBCR420 1
#define ORU_COLOR_FORMAT_YCOCGR420 3

/* Frame sizes above this, in either direction, are refused at
 * initialisation. */
#define ORU_CODEC_MAX_DIMENSION 16384u

/* A new codec for side (0 viewer, 1 sharer), uninitialised, with codec id 2,
 * quality mode 2 and frame size 0 x 0; NULL when memory runs out. */
ORU_MUST_CHECK OruCodec* OruCodec_New(BYTE side);

/* Releases the buffers, both TurboJPEG handles and the codec. The recorder
 * is not the codec's and stays. NULL is ignored. */
void OruCodec_Free(OruCodec* codec);

/* Releases the buffers, handles and worker threads and clears the
 * initialised flag, so that the next call initialises afresh with the size
 * and quality mode then set. NULL is ignored. */
void OruCodec_Reset(OruCodec* codec);

/* Stores the frame size for the next initialisation; the buffers are not
 * touched, so the owner resets the codec first when the size changes. */
void OruCodec_SetSize(OruCodec* codec, uint32_t width, uint32_t height);

/* Stores modes 1 to 4; other values are ignored. Read at initialisation. */
void OruCodec_SetQualityMode(OruCodec* codec, uint32_t mode);

/* Stores a supported id: 1; 0 (nothing changed) otherwise. */
ORU_MUST_CHECK int OruCodec_SetCodecId(OruCodec* codec, uint16_t id);

/* A JPEG definition sets the YCoCg-R flag to its flag bit 0; a GFWX
 * definition changes nothing; both return 1. 0 for other ids or NULL. */
ORU_MUST_CHECK int OruCodec_SetCodecDef(OruCodec* codec, const ORU_CODEC_DEF* definition);

/* 1 for ids 2 and 3, else 0; the codec is not looked at. */
ORU_MUST_CHECK int OruCodec_IsSupported(const OruCodec* codec, uint16_t id);

/* Format in which capture must deliver the frame: BGRA32 for codec id 3,
 * else YCOCGR420 with the YCoCg-R flag and BGRA32 without. */
uint32_t OruCodec_GetCaptureColorFormat(const OruCodec* codec);

/* Format of the planes the JPEG coder sees: YCOCGR420 with the flag, else
 * YCBCR420. */
uint32_t OruCodec_GetEncodeColorFormat(const OruCodec* codec);

/* Attaches the recorder (not owned; NULL detaches). NULL codec ignored. */
void OruCodec_SetRecorder(OruCodec* codec, OruRecorder* recorder);

/* Initialisation for codecId, which the three calls below run first: when
 * the id differs from the stored one, logs the mismatch, releases
 * everything and stores the id when it is supported; when the codec is
 * already initialised for it, returns 1 at once. Otherwise makes the
 * buffers for the stored size and quality mode. 1 when ready (or when the
 * id is not supported, so that the caller reports 0), 0 when it could not
 * allocate or the frame size exceeds ORU_CODEC_MAX_DIMENSION. */
ORU_MUST_CHECK int OruCodec_Init(OruCodec* codec, uint16_t codecId);

/* Compresses the rectangle (x, y, width, height) of a BGRA frame whose first
 * pixel is src with row step srcStep (at least 4 x (x + width)) into out.
 * The rectangle must lie inside the frame the codec was initialised for;
 * for JPEG it must have even x, y, width and height. JPEG writes into out
 * directly and needs outSize of at least OruJpeg_BufferSize(width, height)
 * (codec/jpeg.h); GFWX fails when its payload does not fit outSize; nothing
 * is written past outSize. Returns the payload length, 0 for an
 * unsupported id, -1 on failure. */
ORU_MUST_CHECK int OruCodec_Encode(OruCodec* codec, BYTE* out, uint32_t outSize, uint32_t x,
                                   uint32_t y, uint32_t width, uint32_t height, const BYTE* src,
                                   uint32_t srcStep, uint16_t codecId);

/* Compresses the rectangle of frame-sized 8-bit 4:2:0 planes that capture
 * has already converted (Y at (x, y), chroma at (x / 2, y / 2)); the planes
 * are compressed as they are, whatever the YCoCg-R flag. Rectangle and
 * buffer rules as for OruCodec_Encode; each step must hold its plane's row
 * up to the rectangle's right edge. JPEG only: 0 for any other id. */
ORU_MUST_CHECK int OruCodec_EncodeYCoCgR420(OruCodec* codec, BYTE* out, uint32_t outSize,
                                            uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                            const BYTE* const planes[3], const uint32_t steps[3],
                                            uint16_t codecId);

/* Decompresses a payload of srcLen bytes into the rectangle (x, y, width,
 * height) of a BGRA surface whose first pixel is dst with row step dstStep
 * (at least 4 x (x + width)). The rectangle must lie inside the frame the
 * codec was initialised for (for JPEG with even x, y, width and height); a
 * JPEG image whose size is not the rectangle's, or that is not 4:2:0 YCbCr,
 * and a GFWX frame whose header or stream is not whole and valid
 * (codec/gfwx.h) are refused before anything is written. A GFWX decode
 * replaces the codec's GFWX parameters with the frame's. Returns 1 for
 * JPEG, the decoded sample count (3 x width x height) for GFWX, 0 for an
 * unsupported id, -1 on failure (surface untouched). After a success the
 * attached recorder receives the surface, when its row step is 4 x the
 * frame width set by OruCodec_SetSize. */
ORU_MUST_CHECK int OruCodec_Decode(OruCodec* codec, BYTE* dst, uint32_t dstStep, uint32_t x,
                                   uint32_t y, uint32_t width, uint32_t height, const BYTE* src,
                                   uint32_t srcLen, uint16_t codecId);
