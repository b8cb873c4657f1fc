/*
 * The GFWX bridge of the screen codec (codec id 3): the parameters per
 * quality mode, the 36-byte frame header in front of the GFWX coefficient
 * stream, and the colour transform and sample scaling around our GFWX coder
 * (codec/gfwx_coder.h). A payload is the header followed by the stream of
 * the rectangle's three 16-bit planes (YCoCg-R, or A710 by the header's
 * transform tag), boosted x8 before lossy coding and divided by 8
 * (truncating) after lossy decoding; quality 1024 is lossless and unscaled.
 *
 * Called by the codec object on the thread that owns it, with its work
 * buffer and its crew; the coder may spread one call over the crew's
 * workers.
 * Nothing here logs; the codec object reports results unchanged.
 *
 * Results: OruGfwx_Encode and oru_gfwx_encode_aux give a byte count,
 * OruGfwx_Decode and oru_gfwx_decode_aux the decoded sample count
 * (3 x width x height); each gives -1 on any failure.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "codec/gfwx_crew.h"
#include "utils/attributes.h"

/* Colour transform tags: four ASCII letters in memory order. */
#define ORU_GFWX_TRANSFORM_A711 0x31313741u /* "A711": YCoCg-R */
#define ORU_GFWX_TRANSFORM_A710 0x30313741u /* "A710": the A710 transform */

/* GFWX's lossless quality level. */
#define ORU_GFWX_QUALITY_LOSSLESS 1024

/* The frame header: magic "GFWX", the version and header size we write,
 * and the largest rectangle edge a header may announce. */
#define ORU_GFWX_MAGIC 0x58574647u /* "GFWX" in memory order */
#define ORU_GFWX_HEADER_VERSION 2
#define ORU_GFWX_HEADER_SIZE 36
#define ORU_GFWX_MAX_DIMENSION 16384u

typedef struct
{
    uint16_t quality_level; /* GFWX quality, ORU_GFWX_QUALITY_LOSSLESS = lossless */
    BYTE chroma_scale;      /* GFWX chroma scale */
    BYTE block_size;        /* GFWX block size */
    BYTE filter;            /* 0 linear, 1 cubic */
    BYTE quantization;      /* 0 scalar, the only kind */
    BYTE encoder;           /* 0 turbo, 1 fast, 2 contextual */
    BYTE boost;             /* samples multiplied by this before coding: 8 lossy, 1 lossless */
    uint32_t transform;     /* ORU_GFWX_TRANSFORM_* */
} ORU_GFWX_PARAMS;

static_assert(sizeof(ORU_GFWX_PARAMS) == 12, "fields without padding");

/* The frame header, little-endian on the wire; the GFWX stream starts at
 * headerSize (at least 36; a peer may append fields). */
typedef struct
{
    uint32_t magic;     /* ORU_GFWX_MAGIC */
    BYTE version;       /* ORU_GFWX_HEADER_VERSION; 1 is refused */
    BYTE headerSize;    /* offset of the stream */
    uint16_t reserved1; /* 0 */
    uint16_t quality;   /* ORU_GFWX_PARAMS fields from here to boost */
    BYTE chromaScale;
    BYTE blockSize;
    BYTE filter;
    BYTE quantization;
    BYTE encoder;
    BYTE boost;
    uint32_t width; /* the rectangle's */
    uint32_t height;
    uint16_t layers;    /* 1 */
    uint16_t channels;  /* 3 */
    uint32_t transform; /* ORU_GFWX_TRANSFORM_* */
    uint32_t reserved2; /* 0 */
} ORU_GFWX_HEADER;

static_assert(sizeof(ORU_GFWX_HEADER) == ORU_GFWX_HEADER_SIZE, "the wire layout");

/* Fills params: block size 7, linear filter, scalar quantisation, the fast
 * encoder and transform "A711" for every mode; quality level, chroma scale
 * and boost 48/8/8 for mode 1 (Low), 64/4/8 for 2 (Medium), 96/2/8 for 3
 * (High), and 1024/1/1 (lossless) for 4 (Full) and any other value.
 * 1, or 0 for NULL params. */
int OruGfwx_GetParams(uint32_t mode, ORU_GFWX_PARAMS* params);

/* Codes the rectangle (x, y, width, height) of a BGRA frame (first pixel
 * src, row step srcStep) into out: the header, then the GFWX stream. work
 * holds at least 3 x width x height samples; it receives the rectangle's
 * planes (Y, Co, Cg back to back, each width x height) and is left holding
 * coefficients. The transform must be "A711" or "A710". Returns the payload
 * length (36 + stream), or -1 (NULL argument, parameters out of range, an
 * unknown transform, a payload that does not fit outSize). Large passes are
 * spread over crew's workers (NULL: all on the caller's thread). */
ORU_MUST_CHECK int OruGfwx_Encode(BYTE* out, uint32_t outSize, uint32_t x, uint32_t y,
                                  uint32_t width, uint32_t height, const BYTE* src,
                                  uint32_t srcStep, const ORU_GFWX_PARAMS* params, int16_t* work,
                                  OruGfwxCrew* crew);

/* Decodes a payload of srcLen bytes into the rectangle (x, y, width,
 * height) of a BGRA surface (first pixel dst, row step dstStep), with work
 * (3 x width x height samples) as the planes. The header must carry the
 * magic, a version other than 1, a header size of at least 36 within the
 * payload, quality 1..1024, chroma scale at least 1, block size 1..30,
 * 1 layer, 3 channels, and the rectangle's width and height; then its
 * parameters are copied into params. The stream must hold every pass whole
 * and no block may read past its end. A frame whose transform is neither
 * "A711" nor "A710" decodes without touching the surface. Returns
 * 3 x width x height, or -1 with the surface untouched. crew as for
 * OruGfwx_Encode. */
ORU_MUST_CHECK int OruGfwx_Decode(BYTE* dst, uint32_t dstStep, uint32_t x, uint32_t y,
                                  uint32_t width, uint32_t height, const BYTE* src, uint32_t srcLen,
                                  ORU_GFWX_PARAMS* params, int16_t* work, OruGfwxCrew* crew);

/* Codes count = 3 x width x height samples (the planes Y, Co, Cg back to
 * back, already boosted when lossy) with the parameters into dst; the
 * samples are the coder's working memory and hold coefficients afterwards.
 * Filter 1 is cubic and any other value linear; encoder 0 is turbo, 2
 * contextual and any other value fast. Returns the bytes written (never
 * more than dstCapacity), or -1. */
ORU_MUST_CHECK int oru_gfwx_encode_aux(BYTE* dst, uint32_t dstCapacity, uint32_t width,
                                       uint32_t height, int16_t* samples, uint32_t count,
                                       const ORU_GFWX_PARAMS* params);

/* Decodes a GFWX stream of dataLen bytes into 3 x width x height samples
 * at dst (dstCapacity in samples), with the parameters read as for
 * oru_gfwx_encode_aux. Returns the sample count, or -1 (dst then holds
 * scratch values). */
ORU_MUST_CHECK int oru_gfwx_decode_aux(int16_t* dst, uint32_t dstCapacity, uint32_t width,
                                       uint32_t height, const BYTE* data, uint32_t dataLen,
                                       const ORU_GFWX_PARAMS* params);
