/*
 * GFWX parameters per quality mode, filled by the screen codec when it
 * initialises for codec id 3. No state; any thread.
 */
#include "codec/gfwx.h"

int OruGfwx_GetParams(uint32_t mode, ORU_GFWX_PARAMS* params)
{
    if (!params)
        return 0;
    params->block_size = 7;
    params->filter = 0;
    params->quantization = 0;
    params->encoder = 1;
    params->transform = ORU_GFWX_TRANSFORM_A711;
    switch (mode)
    {
    case 1:
        params->quality_level = 48;
        params->chroma_scale = 8;
        params->boost = 8;
        break;
    case 2:
        params->quality_level = 64;
        params->chroma_scale = 4;
        params->boost = 8;
        break;
    case 3:
        params->quality_level = 96;
        params->chroma_scale = 2;
        params->boost = 8;
        break;
    default:
        params->quality_level = ORU_GFWX_QUALITY_LOSSLESS;
        params->chroma_scale = 1;
        params->boost = 1;
        break;
    }
    return 1;
}
