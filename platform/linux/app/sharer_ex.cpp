/*
 * The front end's extension of a sharing session (sharer_ex.h).
 */
#include "platform/linux/app/sharer_ex.h"

#include <cstdlib>

namespace
{

/* "GetSystemInfo": the session's system information from the system host. */
int GetSystemInfo(OruSharer* session, ORU_SYSTEM_INFO* info, int)
{
    return OruSharer_GetSystemInfo(session, info);
}

void FreeHook(void* context) { OruSharerEx_Free(static_cast<OruSharerEx*>(context)); }

} // namespace

OruSharerEx* OruSharerEx_New(OruSharer* sharer)
{
    if (!sharer)
        return nullptr;
    auto* extension = static_cast<OruSharerEx*>(calloc(1, sizeof(OruSharerEx)));
    if (!extension)
        return nullptr;
    extension->sharer = sharer;
    if (!OruSharer_RegisterCallback(sharer, "GetSystemInfo", OruCallback_Proc(&GetSystemInfo),
                                    nullptr))
    {
        free(extension);
        return nullptr;
    }
    OruSharer_SetFreeCallback(sharer, FreeHook, extension);
    return extension;
}

OruSharer* OruSharerEx_GetIface(OruSharerEx* extension)
{
    return extension ? extension->sharer : nullptr;
}

void OruSharerEx_Free(OruSharerEx* extension) { free(extension); }
