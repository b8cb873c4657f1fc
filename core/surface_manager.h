/*
 * The per-session list of the sharer's surfaces (displays) as the viewer
 * knows them: it keeps the sharer's surface list, remembers which surface
 * is shown, lets the viewer ask for another one, and fires callbacks for
 * the SURFACE messages (type 65). The session's receive thread and the
 * front end use it; it has no lock of its own, so its owner keeps them from
 * running at once.
 *
 * Callbacks, in template order:
 *   "OnListReq"   int (void* context, _ORU_SURFACE_MSG* msg)  a list (subtype 1)
 *   "OnListRsp"   int (void* context, _ORU_SURFACE_MSG* msg)  subtype 2
 *   "OnSelectReq" int (void* context, _ORU_SURFACE_MSG* msg)  a select request
 *                 (subtype 5): the sharer changes its captured surface to
 *                 msg->select.surface_id
 *   "OnSelectRsp" int (void* context, _ORU_SURFACE_MSG* msg)  subtype 6
 *   "Write"       OruWriteCallback (core/shared_hooks.h): sends a frame
 * The record handed to a callback lives only during the call.
 *
 * Results: OruSurfaceManager_GetDefaultSurfaceId gives a surface id, -1 when
 * none is flagged; OruSurfaceManager_RecvMsg the callback's result; the
 * others 1 or -1.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto_control.h"
#include "core/shared_hooks.h"
#include "utils/callback.h"
#include "utils/stream.h"

#define ORU_SURFACE_MANAGER_SIDE_VIEWER 0
#define ORU_SURFACE_MANAGER_SIDE_SHARER 1

/* Room of the text OruSurfaceManager_GetSurfaceName writes. */
#define ORU_SURFACE_NAME_SIZE 64

typedef int (*OruSurfaceMsgCallback)(void* context, _ORU_SURFACE_MSG* msg);

typedef struct OruSurfaceManager
{
    uint8_t side;             /* 1 sharer, 0 viewer */
    OruCallback callbacks[6]; /* the five slots and the end */
    void* shared;             /* the session record; not owned */
    uint8_t selectEnabled;    /* TRUE at creation */
    uint8_t multiEnabled;
    uint16_t surfaceId; /* the surface shown (flag 0x08 in the last list) */
    /* Of the last list received: written on the receiving thread, read by
     * a select from any thread. */
    std::atomic<uint16_t> sequenceId;
    uint16_t surfaceCount; /* at most 16 */
    ORU_SURFACE_DEF surfaces[ORU_SURFACE_MAX_COUNT];
} OruSurfaceManager;

/* The callback template, in the order above. */
extern const OruCallback OruSurfaceManager_CallbackTemplate[6];

/* A manager for side with select enabled and the template's callbacks;
 * NULL when memory is short. Free of NULL does nothing. */
ORU_MUST_CHECK OruSurfaceManager* OruSurfaceManager_New(uint8_t side);
void OruSurfaceManager_Free(OruSurfaceManager* manager);

/* TRUE, or FALSE for an unknown name or a NULL manager (see
 * OruCallback_Register). */
ORU_MUST_CHECK BOOL OruSurfaceManager_RegisterCallback(OruSurfaceManager* manager, const char* name,
                                                       OruCallbackProc function, void* context);
void OruSurfaceManager_SetShared(OruSurfaceManager* manager, void* shared);

/* Stores count definitions (at most 16 are kept) and takes as surface id
 * the surface_id of the last definition flagged ORU_SURFACE_FLAG_SHARED;
 * none flagged leaves the surface id as it was. 1, or -1 for NULL
 * arguments with a count. */
int OruSurfaceManager_SetSurfaceList(OruSurfaceManager* manager, const ORU_SURFACE_DEF* surfaces,
                                     size_t count);

/* Reads a SURFACE body (any subtype) and fires its callback: a list
 * (subtype 1) is stored first, as SetSurfaceList does, with its
 * sequenceId. The callback's result is the result; 1 when none is
 * registered, for other subtypes and for a body that cannot be read
 * (nothing else happens then). */
ORU_MUST_CHECK int OruSurfaceManager_RecvMsg(OruSurfaceManager* manager, OruStream* stream);

/* Viewer: sends a select request (subtype 5, flags 0, the stored
 * sequenceId, 0, surfaceId) as a frame of type 65 through "Write"; the
 * result is Write's, or -1 without Write or when no frame can be made.
 * Sharer: does nothing and returns 1. */
ORU_MUST_CHECK int OruSurfaceManager_SelectSurface(OruSurfaceManager* manager, uint16_t surfaceId);

/* 0 for a NULL manager. */
uint16_t OruSurfaceManager_GetSurfaceCount(const OruSurfaceManager* manager);
uint16_t OruSurfaceManager_GetSurfaceId(const OruSurfaceManager* manager);

/* The definition at index, or NULL beyond the count. */
const ORU_SURFACE_DEF* OruSurfaceManager_GetSurface(const OruSurfaceManager* manager, size_t index);

/* Copies up to maximum definitions into out; returns how many. */
size_t OruSurfaceManager_GetSurfaces(const OruSurfaceManager* manager, ORU_SURFACE_DEF* out,
                                     size_t maximum);

void OruSurfaceManager_SetSelectEnabled(OruSurfaceManager* manager, BOOL enabled);
ORU_MUST_CHECK BOOL OruSurfaceManager_IsSelectEnabled(const OruSurfaceManager* manager);
void OruSurfaceManager_SetMultiEnabled(OruSurfaceManager* manager, BOOL enabled);
ORU_MUST_CHECK BOOL OruSurfaceManager_IsMultiEnabled(const OruSurfaceManager* manager);

/* The surface_id of the first definition flagged ORU_SURFACE_FLAG_DEFAULT;
 * -1 when none is. */
ORU_MUST_CHECK int OruSurfaceManager_GetDefaultSurfaceId(const ORU_SURFACE_DEF* surfaces,
                                                         size_t count);

/* Writes "[%d] %dx%d %s%d%s%d" into buffer (ORU_SURFACE_NAME_SIZE bytes):
 * index, width (right - left), height (bottom - top), "+" before a
 * non-negative left and nothing before a negative one, left, and the same
 * for top. 1, or -1 for a NULL definition or buffer. The manager is not
 * used. */
ORU_MUST_CHECK int OruSurfaceManager_GetSurfaceName(const OruSurfaceManager* manager,
                                                    const ORU_SURFACE_DEF* definition, int index,
                                                    char* buffer);
