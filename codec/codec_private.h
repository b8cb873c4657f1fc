/*
 * The codec record, for the codec's own files and its tests. Owners use the
 * functions of codec/codec.h only.
 */
#pragma once

#include "codec/codec.h"
#include "codec/gfwx.h"
#include "codec/jpeg.h"

struct OruCodec
{
    BYTE side;            /* 0 viewer (decoder), 1 sharer (encoder); kept for the owner */
    BYTE initialised;     /* buffers and handles of codecId are ready */
    uint16_t codecId;     /* 2 at creation */
    uint32_t width;       /* frame size set by OruCodec_SetSize */
    uint32_t height;      /* (read at initialisation) */
    uint32_t steps[3];    /* JPEG planes: width, width / 2, width / 2 */
    uint32_t sizes[3];    /* width x height, (width / 2) x (height / 2) twice */
    BYTE* planes[3];      /* Y, chroma 1, chroma 2 inside planeBuffer */
    uint32_t qualityMode; /* 2 at creation */
    void* compressor;     /* TurboJPEG handles, made at the first JPEG initialisation */
    void* decompressor;
    BYTE ycocgr;                /* JPEG planes carry YCoCg-R (1) or YCbCr (0) */
    ORU_JPEG_PARAMS jpegParams; /* of the quality mode, at JPEG initialisation */
    int16_t* gfwxWork;          /* 3 x width x height samples, 16-byte aligned */
    uint32_t gfwxSampleCount;   /* 3 x width x height */
    ORU_GFWX_PARAMS gfwxParams; /* of the quality mode, at GFWX initialisation */
    OruGfwxCrew* gfwxCrew;      /* made at GFWX initialisation, freed with the buffers */
    OruRecorder* recorder;      /* not owned; NULL when none */
    BYTE* planeBuffer;          /* the 16-byte-aligned plane allocation */
    uint32_t bufferWidth;       /* frame size the buffers were made for; */
    uint32_t bufferHeight;      /* every rectangle must lie inside it */
};
