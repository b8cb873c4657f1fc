/*
 * Parameters of the GFWX wavelet codec per quality mode, as the screen codec
 * keeps them for codec id 3 and as a GFWX frame header carries them. The
 * codec object fills them when it initialises for GFWX. Plain data; any
 * thread.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Colour transform tags: four ASCII letters in memory order. */
#define ORU_GFWX_TRANSFORM_A711 0x31313741u /* "A711": YCoCg-R */
#define ORU_GFWX_TRANSFORM_A710 0x30313741u /* "A710": the A710 transform */

/* GFWX's lossless quality level. */
#define ORU_GFWX_QUALITY_LOSSLESS 1024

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

/* Fills params: block size 7, linear filter, scalar quantisation, the fast
 * encoder and transform "A711" for every mode; quality level, chroma scale
 * and boost 48/8/8 for mode 1 (Low), 64/4/8 for 2 (Medium), 96/2/8 for 3
 * (High), and 1024/1/1 (lossless) for 4 (Full) and any other value.
 * 1, or 0 for NULL params. */
int OruGfwx_GetParams(uint32_t mode, ORU_GFWX_PARAMS* params);
