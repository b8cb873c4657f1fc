/*
 * Sharing suspend and resume, and the sharer-information record (see
 * sharing.h). The paused flag changes only by an atomic exchange, so the
 * record and the callbacks hear of each change exactly once.
 */
#include "core/sharing.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/proto.h"
#include "core/proto_control.h"
#include "utils/log_macros.h"

#define TAG "OruSharing"

namespace
{

enum : size_t
{
    kOnSuspend = 0,
    kOnResume = 1,
    kWrite = 2,
    kCallbackCount = 3,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnSuspend", nullptr, nullptr},
    {"OnResume", nullptr, nullptr},
    {"Write", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

typedef void OnSuspendFn(void* context, OruSharing* sharing, const char* reason);
typedef void OnResumeFn(void* context, OruSharing* sharing);

int WriteSharingBody(OruStream* stream, void* record)
{
    return OruProto_WriteSharingMsg(stream, static_cast<_ORU_SHARING_MSG*>(record));
}

} // namespace

struct oru_sharing
{
    uint8_t side = 0;
    OruCallback callbacks[kCallbackCount + 1] = {};
    std::atomic<bool> allowed{false};
    std::atomic<bool> paused{false};
    std::atomic<OruShared*> shared{nullptr};
};

struct oru_sharer_info
{
    uint32_t mode = ORU_SHARER_INFO_MODE_LIVE;
    OruShared* shared = nullptr;
    bool sharing = false;
    bool sharingPaused = false;
};

namespace
{

/* Frames one SHARING message and hands it to "Write"; the result is the
 * write's, or -1 when nothing could be sent. */
int SendSharing(OruSharing* sharing, uint8_t subtype, const char* reason)
{
    _ORU_SHARING_MSG msg{};
    msg.subtype = subtype;
    if (reason)
    {
        const size_t length = strnlen(reason, ORU_SHARING_MAX_REASON);
        memcpy(msg.message.text, reason, length);
        msg.message.text[length] = '\0';
        msg.message.length = static_cast<uint8_t>(length);
    }
    return OruProto_SendMsg(OruCallback_GetSlot(sharing->callbacks, kWrite), ORU_SHARING_MSG, 0,
                            WriteSharingBody, &msg, 300);
}

/* Moves paused to TRUE and reports it; FALSE when it already was. */
bool Pause(OruSharing* sharing, const char* reason)
{
    if (sharing->paused.exchange(true, std::memory_order_acq_rel))
        return false;
    OruShared* shared = sharing->shared.load(std::memory_order_acquire);
    const OruSharedHooks* hooks = OruShared_GetHooks();
    if (shared && hooks && hooks->OnSharingSuspend)
        hooks->OnSharingSuspend(shared, sharing, reason);
    if (const OruCallback* entry = OruCallback_GetSlot(sharing->callbacks, kOnSuspend))
        OruCallback_Function<OnSuspendFn>(entry)(entry->context, sharing, reason);
    return true;
}

/* Moves paused to FALSE and reports it; FALSE when it was not paused. */
bool Unpause(OruSharing* sharing)
{
    if (!sharing->paused.exchange(false, std::memory_order_acq_rel))
        return false;
    OruShared* shared = sharing->shared.load(std::memory_order_acquire);
    const OruSharedHooks* hooks = OruShared_GetHooks();
    if (shared && hooks && hooks->OnSharingResume)
        hooks->OnSharingResume(shared, sharing);
    if (const OruCallback* entry = OruCallback_GetSlot(sharing->callbacks, kOnResume))
        OruCallback_Function<OnResumeFn>(entry)(entry->context, sharing);
    return true;
}

} // namespace

OruSharing* OruSharing_New(uint8_t side)
{
    OruSharing* sharing = new (std::nothrow) OruSharing;
    if (!sharing)
        return nullptr;
    sharing->side = side;
    OruCallback_Init(sharing->callbacks, kCallbackTemplate);
    return sharing;
}

void OruSharing_Free(OruSharing* sharing) { delete sharing; }

void OruSharing_SetShared(OruSharing* sharing, OruShared* shared)
{
    if (sharing)
        sharing->shared.store(shared, std::memory_order_release);
}

BOOL OruSharing_RegisterCallback(OruSharing* sharing, const char* name, OruCallbackProc function,
                                 void* context)
{
    return OruCallback_Register(sharing ? sharing->callbacks : nullptr, name, function, context);
}

int OruSharing_Suspend(OruSharing* sharing, const char* reason)
{
    if (!sharing || sharing->side != ORU_SHARING_SIDE_SHARER)
        return -1;
    // The viewer may have missed an earlier suspend: the message goes out anyway.
    SendSharing(sharing, ORU_SHARING_SUSPEND, reason);
    return Pause(sharing, reason) ? 1 : 0;
}

int OruSharing_Resume(OruSharing* sharing)
{
    if (!sharing || sharing->side != ORU_SHARING_SIDE_SHARER)
        return -1;
    SendSharing(sharing, ORU_SHARING_RESUME, nullptr);
    return Unpause(sharing) ? 1 : 0;
}

int OruSharing_RecvMsg(OruSharing* sharing, OruStream* stream)
{
    if (!sharing || sharing->side != ORU_SHARING_SIDE_VIEWER)
        return 1;
    _ORU_SHARING_MSG msg{};
    if (OruProto_ReadSharingMsg(stream, &msg) != 1)
        return 1;
    if (msg.subtype == ORU_SHARING_SUSPEND)
        Pause(sharing, msg.message.length > 0 ? msg.message.text : nullptr);
    else if (msg.subtype == ORU_SHARING_RESUME)
        Unpause(sharing);
    return 1;
}

BOOL OruSharing_IsPaused(const OruSharing* sharing)
{
    return sharing && sharing->paused.load(std::memory_order_acquire);
}

BOOL OruSharing_IsAllowed(const OruSharing* sharing)
{
    return sharing && sharing->allowed.load(std::memory_order_acquire);
}

void OruSharing_SetAllowed(OruSharing* sharing, BOOL allowed)
{
    if (sharing)
        sharing->allowed.store(allowed != FALSE, std::memory_order_release);
}

BOOL OruSharing_ShouldUpdate(const OruSharing* sharing)
{
    return OruSharing_IsAllowed(sharing) && !OruSharing_IsPaused(sharing);
}

/* ---- Sharer information ---- */

OruSharerInfo* OruSharerInfo_New(OruShared* shared)
{
    OruSharerInfo* info = new (std::nothrow) OruSharerInfo;
    if (info)
        info->shared = shared;
    return info;
}

OruSharerInfo* OruSharerInfo_NewCache(void)
{
    OruSharerInfo* info = new (std::nothrow) OruSharerInfo;
    if (info)
        info->mode = ORU_SHARER_INFO_MODE_CACHE;
    return info;
}

void OruSharerInfo_Free(OruSharerInfo* info) { delete info; }

void OruSharerInfo_SetShared(OruSharerInfo* info, OruShared* shared)
{
    if (info)
        info->shared = shared;
}

BOOL OruSharerInfo_IsSharing(const OruSharerInfo* info)
{
    if (!info)
        return FALSE;
    if (info->mode == ORU_SHARER_INFO_MODE_CACHE)
        return info->sharing;
    if (info->mode == ORU_SHARER_INFO_MODE_LIVE)
        return info->shared != nullptr;
    return FALSE;
}

BOOL OruSharerInfo_IsSharingPaused(const OruSharerInfo* info)
{
    if (!info)
        return FALSE;
    if (info->mode == ORU_SHARER_INFO_MODE_CACHE)
        return info->sharingPaused;
    if (info->mode != ORU_SHARER_INFO_MODE_LIVE)
        return FALSE;
    if (!info->shared)
        return TRUE;
    const OruSharedHooks* hooks = OruShared_GetHooks();
    OruSharing* sharing = hooks && hooks->GetSharing ? hooks->GetSharing(info->shared) : nullptr;
    return sharing ? OruSharing_IsPaused(sharing) : TRUE;
}

namespace
{

BOOL StoreCached(OruSharerInfo* info, bool OruSharerInfo::*field, BOOL value, const char* what)
{
    if (!info)
        return FALSE;
    if (info->mode != ORU_SHARER_INFO_MODE_CACHE)
    {
        ORU_WLOG_ERR(TAG, "%s: not a cache record", what);
        return FALSE;
    }
    const bool next = value != FALSE;
    if (info->*field == next)
        return FALSE;
    info->*field = next;
    return TRUE;
}

} // namespace

BOOL OruSharerInfo_SetSharing(OruSharerInfo* info, BOOL sharing)
{
    return StoreCached(info, &OruSharerInfo::sharing, sharing, "OruSharerInfo_SetSharing");
}

BOOL OruSharerInfo_SetSharingPaused(OruSharerInfo* info, BOOL paused)
{
    return StoreCached(info, &OruSharerInfo::sharingPaused, paused,
                       "OruSharerInfo_SetSharingPaused");
}
