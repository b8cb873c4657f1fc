/*
 * The frame store of the sharer's screen back end: one 32-bit BGRA pixel
 * buffer for captured frames and two sets of 4:2:0 planes, the previous
 * and the next frame, which the encoder compares and then swaps. The
 * screen back end uses it under its own lock; nothing here locks.
 *
 * Layout for a width w and height h (both at most ORU_SURFACE_MAX_SIDE):
 * the pixel step is 4w + (4w AND 12), which is 4w rounded up to a multiple
 * of 16 for even widths, and the pixel size step x h. Each plane set is one
 * 16-byte aligned, zeroed block holding Y (step w, w x h bytes), then the
 * two chroma planes (step (w + 1) / 2, ((w + 1) / 2) x ((h + 1) / 2) bytes
 * each). Rounding the chroma up gives an odd last column or row its
 * samples, which the 4:2:0 converters write; for even sizes it is w / 2.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The largest side a surface is made for; it keeps every size in 32 bits. */
#define ORU_SURFACE_MAX_SIDE 16384u
#define ORU_SURFACE_ALIGNMENT 16u

typedef struct _ORU_SURFACE_PLANES
{
    uint32_t steps[3];
    uint32_t sizes[3];
    uint8_t* planes[3]; /* planes[0] is the start of the block */
} ORU_SURFACE_PLANES;

typedef struct OruSurface
{
    uint32_t width;
    uint32_t height;
    uint32_t pixelStep;
    uint32_t pixelSize;
    uint8_t* pixels; /* 16-byte aligned */
    ORU_SURFACE_PLANES prev;
    ORU_SURFACE_PLANES next;
} OruSurface;

/* A zeroed surface; NULL when memory is short. Free destroys the buffers
 * and frees the record; NULL does nothing. */
ORU_MUST_CHECK OruSurface* OruSurface_New(void);
void OruSurface_Free(OruSurface* surface);

/* Stores the size used by the next OruSurface_Create; the buffers are not
 * touched. */
void OruSurface_SetSize(OruSurface* surface, uint32_t width, uint32_t height);
uint32_t OruSurface_GetWidth(const OruSurface* surface);
uint32_t OruSurface_GetHeight(const OruSurface* surface);
/* The pixel size (pixel step x height) of the last Create; 0 before. */
uint32_t OruSurface_GetRgbSize(const OruSurface* surface);

/* Makes the pixel buffer and the two plane blocks for the current size,
 * destroying earlier ones first. -1 (nothing left allocated) for a NULL
 * surface, a zero side, a side above ORU_SURFACE_MAX_SIDE or when a block
 * cannot be made; 1 otherwise. */
ORU_MUST_CHECK int OruSurface_Create(OruSurface* surface);

/* Frees the three blocks and clears their pointers, steps and sizes; 1. */
int OruSurface_Destroy(OruSurface* surface);

/* The pixel buffer's step and pointer; FALSE for a NULL surface. */
ORU_MUST_CHECK BOOL OruSurface_GetRgbBuffer(const OruSurface* surface, uint32_t* step,
                                            uint8_t** buffer);

/* The three steps and pointers of the previous or next planes; FALSE for a
 * NULL surface. */
ORU_MUST_CHECK BOOL OruSurface_GetPrevBuffer(const OruSurface* surface, uint32_t steps[3],
                                             uint8_t* planes[3]);
ORU_MUST_CHECK BOOL OruSurface_GetNextBuffer(const OruSurface* surface, uint32_t steps[3],
                                             uint8_t* planes[3]);

/* Swaps the previous and next plane sets, so that the frame just encoded
 * becomes the previous one. */
void OruSurface_UpdatePreviousFrame(OruSurface* surface);
