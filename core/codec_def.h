/*
 * What the session protocol says about screen codecs: the codec ids, the
 * flag bit of a JPEG definition and the codec definition record that the
 * capability exchange carries, with the opaque codec type that the
 * capability code hands to the codec's function table. The session protocol
 * reads and writes these; the codec itself (codec/codec.h), built on top of
 * the core, includes this header for them. No functions, no state.
 */
#pragma once

#include <cstdint>

typedef struct OruCodec OruCodec;

/* Codec ids (16-bit). An id is supported when (id & 0xFFFE) == 2. */
#define ORU_CODEC_JPEG 2
#define ORU_CODEC_GFWX 3

/* Flag bit 0 of a JPEG codec definition: the planes carry YCoCg-R. */
#define ORU_CODEC_JPEG_FLAG_YCOCGR 0x1u

/* Codec definition of the capability exchange; 8 bytes, little-endian on
 * the wire. */
typedef struct
{
    uint16_t reserved; /* not read by the codec */
    uint16_t codecId;
    uint32_t flags;
} ORU_CODEC_DEF;

static_assert(sizeof(ORU_CODEC_DEF) == 8, "wire record of 8 bytes");
