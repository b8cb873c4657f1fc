/*
 * Our GFWX coder: the coefficient stream of three 16-bit planes (Y, Co, Cg
 * of one layer, channel 0 luma, channels 1 and 2 chroma) without GFWX's
 * file header or channel-transform program. The encoder lifts (linear or
 * cubic reversible integer wavelet), quantises and codes every block of
 * every resolution pass (turbo, fast or contextual adaptive Golomb-Rice
 * codes); the decoder reads the same stream back. Called by the GFWX bridge
 * (codec/gfwx.cpp) and the tests, on the caller's thread; a call may spread
 * the blocks of one pass over the workers of the crew it is given, and
 * returns when the frame is done. The bytes are the same whatever the
 * number of workers.
 *
 * Results: a byte count (encode) or ORU_GFWX_CODER_OK (decode), or one of
 * the negative codes below; nothing is logged.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"
#include "codec/gfwx_crew.h"

#define ORU_GFWX_CODER_OK 0
/* A parameter is out of range (quality 1..1024, chroma scale at least 1,
 * block size 1..30, width and height 1..ORU_GFWX_CODER_MAX_DIMENSION). */
#define ORU_GFWX_CODER_INVALID (-1)
/* The encoder's output does not fit the buffer. */
#define ORU_GFWX_CODER_OVERFLOW (-2)
/* The stream ends before the last block of the last pass. */
#define ORU_GFWX_CODER_TRUNCATED (-3)
/* A block reads past its own end. */
#define ORU_GFWX_CODER_MALFORMED (-4)

#define ORU_GFWX_CODER_MAX_DIMENSION 16384u
#define ORU_GFWX_CODER_MAX_BLOCK_SIZE 30u

/* Filters. */
#define ORU_GFWX_FILTER_LINEAR 0
#define ORU_GFWX_FILTER_CUBIC 1

/* Block coders. */
#define ORU_GFWX_ENCODER_TURBO 0
#define ORU_GFWX_ENCODER_FAST 1
#define ORU_GFWX_ENCODER_CONTEXTUAL 2

typedef struct
{
    uint32_t width;
    uint32_t height;
    uint16_t quality;    /* 1..1024; 1024 is lossless, below it the samples carry a x8 boost */
    uint8_t chromaScale; /* chroma quality = max(1, (quality + chromaScale / 2) / chromaScale) */
    uint8_t blockSize;   /* log2 of the block edge in units of a pass's step */
    uint8_t filter;      /* ORU_GFWX_FILTER_* */
    uint8_t encoder;     /* ORU_GFWX_ENCODER_* */
    /* 1: every stage takes its plain per-sample form (the generic block
     * loop, scalar lifting, separate quantiser passes), which the fast
     * forms must match bit for bit; 0 (what the bridge sends): the fast
     * forms. The stream and the planes are the same either way. */
    uint8_t plain;
    /* 1: the coder applies a lossy frame's x8 boost itself: the encoder
     * multiplies the samples by 8 (wrapping to 16 bits) as its transform
     * reads them, the decoder divides them by 8 (truncating towards zero,
     * as OruGfwx_Unboost) as its inverse transform writes them; 0: the
     * samples come in and go out boosted. */
    uint8_t boost;
    /* The workers for large passes (codec/gfwx_crew.h); NULL: the caller's
     * thread codes every pass alone. */
    OruGfwxCrew* crew;
} OruGfwxCoderParams;

/* Codes planes (3 x width x height samples: Y, then Co, then Cg, each
 * width x height, row by row) into out. The planes are the coder's working
 * memory: they hold scratch values (coefficients) afterwards. Returns the
 * number of bytes written (a multiple of 4; nothing is written past
 * capacity), ORU_GFWX_CODER_OVERFLOW when the stream does not fit, or
 * ORU_GFWX_CODER_INVALID. */
ORU_MUST_CHECK int64_t OruGfwxCoder_Encode(const OruGfwxCoderParams* params, int16_t* planes,
                                           uint8_t* out, size_t capacity);

/* Decodes a stream of length bytes into planes (3 x width x height samples,
 * laid out as for the encoder). Trailing bytes after the last pass are
 * ignored. ORU_GFWX_CODER_OK, or a negative code; on failure the planes
 * hold scratch values. */
ORU_MUST_CHECK int OruGfwxCoder_Decode(const OruGfwxCoderParams* params, const uint8_t* data,
                                       size_t length, int16_t* planes);

/* The wavelet transform and the quantiser of one plane, for the coder and
 * its tests (codec/gfwx_transform.cpp). maxQuality is 1024 for lossless
 * frames and 8192 for boosted ones; quality is the channel's. */
void OruGfwx_Lift(int16_t* plane, uint32_t width, uint32_t height, int filter);
void OruGfwx_Unlift(int16_t* plane, uint32_t width, uint32_t height, int filter);
/* The same transform in plain scalar form, one sample at a time. */
void OruGfwx_LiftPlain(int16_t* plane, uint32_t width, uint32_t height, int filter);
void OruGfwx_UnliftPlain(int16_t* plane, uint32_t width, uint32_t height, int filter);
/* The plane multiplied by 8 (wrapping), then OruGfwx_Lift, the
 * multiplication done as the finest level reads its rows; and
 * OruGfwx_Unlift, then OruGfwx_Unboost, the division done as the finest
 * level writes its rows. */
void OruGfwx_BoostLift(int16_t* plane, uint32_t width, uint32_t height, int filter);
void OruGfwx_UnliftUnboost(int16_t* plane, uint32_t width, uint32_t height, int filter);
void OruGfwx_Quantise(int16_t* plane, uint32_t width, uint32_t height, uint32_t quality,
                      uint32_t maxQuality);
void OruGfwx_Dequantise(int16_t* plane, uint32_t width, uint32_t height, uint32_t quality,
                        uint32_t maxQuality);

/* Lossy frames' samples carry a boost of 1 << this. */
#define ORU_GFWX_BOOST_SHIFT 3

/* Multiplies a lossy frame's samples by the bridge's x8 boost (wrapping to
 * 16 bits), and divides the decoded ones by it, truncating towards zero
 * like integer division (codec/gfwx.cpp). */
void OruGfwx_Boost(int16_t* samples, size_t count);
void OruGfwx_Unboost(int16_t* samples, size_t count);
