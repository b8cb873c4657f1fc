/*
 * The link between the session record and the sub-objects it owns
 * (access control, sharing, input and the others that speak parts of the
 * protocol). The sub-objects sit below the record: they write their frames
 * through a "Write" callback that the record sets, and they tell the record
 * about access-control and sharing events through the hook table declared
 * here, which the session record installs once, before it creates its first
 * sub-object. The sharer-information record reads a live session's sharing
 * object through the same table.
 *
 * The session record defines struct oru_shared. Any thread may read the
 * table; installing it is one atomic store.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

typedef struct oru_shared OruShared;
typedef struct oru_access_control OruAccessControl;
typedef struct oru_sharing OruSharing;

/* The "Write" callback of every sub-object that sends frames: (context,
 * the whole frame, its length) -> the transport's result (above 0 when
 * sent, 0 or below when not). */
typedef int OruWriteCallbackFn(void* context, const uint8_t* data, size_t length);
typedef OruWriteCallbackFn* OruWriteCallback;

/* What the session record does when its sub-objects report. Each entry may
 * be NULL; a NULL entry is skipped. */
struct OruSharedHooks
{
    /* A feature of the record's access control was switched on. 1. */
    int (*OnAccessControlEnable)(OruShared* record, OruAccessControl* accessControl,
                                 uint16_t featureId);
    /* Sharing became paused (reason may be NULL) / was resumed. 1. */
    int (*OnSharingSuspend)(OruShared* record, OruSharing* sharing, const char* reason);
    int (*OnSharingResume)(OruShared* record, OruSharing* sharing);
    /* The record's sharing object, for the sharer-information record. */
    OruSharing* (*GetSharing)(OruShared* record);
};

/* Installs the table (NULL removes it). The table must outlive every
 * session; the record passes a static one. */
void OruShared_SetHooks(const OruSharedHooks* hooks);

/* The installed table, or NULL. */
const OruSharedHooks* OruShared_GetHooks(void);
