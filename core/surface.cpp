/*
 * The sharer's frame store (see surface.h): an aligned BGRA buffer and two
 * aligned 4:2:0 plane blocks.
 */
#include "core/surface.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "utils/memory.h"

namespace
{

uint8_t* AlignedZeroed(size_t size)
{
    const size_t rounded = OruMemory_AlignSize(size, ORU_SURFACE_ALIGNMENT);
    auto* block = static_cast<uint8_t*>(aligned_alloc(ORU_SURFACE_ALIGNMENT, rounded));
    if (block)
        memset(block, 0, rounded);
    return block;
}

bool MakePlanes(ORU_SURFACE_PLANES* set, uint32_t width, uint32_t height)
{
    const uint32_t chromaWidth = (width + 1) / 2;
    const uint32_t chromaHeight = (height + 1) / 2;
    set->steps[0] = width;
    set->steps[1] = chromaWidth;
    set->steps[2] = chromaWidth;
    set->sizes[0] = width * height;
    set->sizes[1] = chromaWidth * chromaHeight;
    set->sizes[2] = chromaWidth * chromaHeight;
    uint8_t* block = AlignedZeroed(size_t{set->sizes[0]} + set->sizes[1] + set->sizes[2]);
    if (!block)
        return false;
    set->planes[0] = block;
    set->planes[1] = block + set->sizes[0];
    set->planes[2] = set->planes[1] + set->sizes[1];
    return true;
}

void FreePlanes(ORU_SURFACE_PLANES* set)
{
    free(set->planes[0]);
    memset(set, 0, sizeof(*set));
}

void CopyPlanes(const ORU_SURFACE_PLANES& set, uint32_t steps[3], uint8_t* planes[3])
{
    for (int i = 0; i < 3; i++)
    {
        if (steps)
            steps[i] = set.steps[i];
        if (planes)
            planes[i] = set.planes[i];
    }
}

} // namespace

OruSurface* OruSurface_New(void) { return static_cast<OruSurface*>(calloc(1, sizeof(OruSurface))); }

void OruSurface_Free(OruSurface* surface)
{
    if (!surface)
        return;
    OruSurface_Destroy(surface);
    free(surface);
}

void OruSurface_SetSize(OruSurface* surface, uint32_t width, uint32_t height)
{
    if (!surface)
        return;
    surface->width = width;
    surface->height = height;
}

uint32_t OruSurface_GetWidth(const OruSurface* surface) { return surface ? surface->width : 0; }

uint32_t OruSurface_GetHeight(const OruSurface* surface) { return surface ? surface->height : 0; }

uint32_t OruSurface_GetRgbSize(const OruSurface* surface)
{
    return surface ? surface->pixelSize : 0;
}

int OruSurface_Create(OruSurface* surface)
{
    if (!surface)
        return -1;
    OruSurface_Destroy(surface);
    const uint32_t width = surface->width;
    const uint32_t height = surface->height;
    if (width == 0 || height == 0 || width > ORU_SURFACE_MAX_SIDE || height > ORU_SURFACE_MAX_SIDE)
        return -1;
    const uint32_t rowBytes = 4 * width;
    surface->pixelStep = rowBytes + (rowBytes & 12);
    surface->pixelSize = surface->pixelStep * height;
    surface->pixels = AlignedZeroed(surface->pixelSize);
    if (!surface->pixels || !MakePlanes(&surface->prev, width, height) ||
        !MakePlanes(&surface->next, width, height))
    {
        OruSurface_Destroy(surface);
        return -1;
    }
    return 1;
}

int OruSurface_Destroy(OruSurface* surface)
{
    if (!surface)
        return 1;
    free(surface->pixels);
    surface->pixels = nullptr;
    surface->pixelStep = 0;
    surface->pixelSize = 0;
    FreePlanes(&surface->prev);
    FreePlanes(&surface->next);
    return 1;
}

BOOL OruSurface_GetRgbBuffer(const OruSurface* surface, uint32_t* step, uint8_t** buffer)
{
    if (!surface)
        return FALSE;
    if (step)
        *step = surface->pixelStep;
    if (buffer)
        *buffer = surface->pixels;
    return TRUE;
}

BOOL OruSurface_GetPrevBuffer(const OruSurface* surface, uint32_t steps[3], uint8_t* planes[3])
{
    if (!surface)
        return FALSE;
    CopyPlanes(surface->prev, steps, planes);
    return TRUE;
}

BOOL OruSurface_GetNextBuffer(const OruSurface* surface, uint32_t steps[3], uint8_t* planes[3])
{
    if (!surface)
        return FALSE;
    CopyPlanes(surface->next, steps, planes);
    return TRUE;
}

void OruSurface_UpdatePreviousFrame(OruSurface* surface)
{
    if (surface)
        std::swap(surface->prev, surface->next);
}
