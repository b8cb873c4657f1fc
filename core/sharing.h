/*
 * Sharing suspend and resume, and the sharer-information record. The user
 * at the sharing machine can pause screen sharing without ending the
 * session, optionally telling the viewer why, and resume it later. Every
 * session owns one OruSharing: on the sharing side OruSharing_Suspend and
 * OruSharing_Resume send a SHARING message (type 80) and change the local
 * paused flag; on the viewing side received SHARING messages change it.
 * While paused the sharer sends no graphics updates and input from the
 * viewer is suspended (the session record is told through its hooks).
 *
 * Threads: Suspend and Resume run on the owner's thread (menu actions,
 * service requests), OruSharing_RecvMsg on the viewing session's receive
 * thread, OruSharing_ShouldUpdate on the sharer's send thread. The flags
 * are atomic and paused changes by one exchange, so the callbacks fire once
 * per change even when threads race; the message goes through the
 * session's write lock behind "Write".
 *
 * Callbacks (OruSharing_RegisterCallback; handlers are cast back to these):
 *   "OnSuspend" void (void* context, OruSharing*, const char* reason or
 *               NULL), when paused changed from FALSE to TRUE
 *   "OnResume"  void (void* context, OruSharing*), when it changed back
 *   "Write"     OruWriteCallback: sends one SHARING frame
 * They run on the calling thread and must not free the object.
 *
 * OruSharerInfo tells the front end whether something is shared and
 * whether it is paused: live from a session's sharing object, or from a
 * cache that the service connection fills. One owner thread at a time.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/shared_hooks.h"
#include "utils/callback.h"
#include "utils/stream.h"

#define ORU_SHARING_SIDE_VIEWER 0
#define ORU_SHARING_SIDE_SHARER 1

/* The most reason bytes a suspend message carries. */
#define ORU_SHARING_MAX_REASON 255

/* ---- Sharing ---- */

/* An object for side 1 (sharer) or 0 (viewer), not allowed and not paused;
 * NULL when memory is short. */
ORU_MUST_CHECK OruSharing* OruSharing_New(uint8_t side);

/* Frees it; NULL does nothing. */
void OruSharing_Free(OruSharing* sharing);

/* Remembers the session record told about suspends and resumes. */
void OruSharing_SetShared(OruSharing* sharing, OruShared* shared);

/* Sets one callback by name; FALSE with a warning for an unknown name. */
ORU_MUST_CHECK BOOL OruSharing_RegisterCallback(OruSharing* sharing, const char* name,
                                                OruCallbackProc function, void* context);

/* Sharing side: sends SHARING subtype 1 with the first 255 bytes of reason
 * (none for NULL), even when already paused, and ignores the send result.
 * Then 0 when already paused; otherwise paused becomes TRUE, the record
 * is told (input becomes suspended), "OnSuspend" fires with the caller's
 * reason and the result is 1. Viewing side (or NULL): -1, nothing sent. */
ORU_MUST_CHECK int OruSharing_Suspend(OruSharing* sharing, const char* reason);

/* Sharing side: sends SHARING subtype 2; 0 when not paused; otherwise
 * paused becomes FALSE, the record is told, "OnResume" fires, 1. Viewing
 * side (or NULL): -1, nothing sent. */
ORU_MUST_CHECK int OruSharing_Resume(OruSharing* sharing);

/* Viewing side: handles a received SHARING body. Subtype 1 pauses (the
 * reason is the received text, NULL when empty), subtype 2 resumes, each
 * only on a change and with the record told and the callback fired. An
 * unreadable body, another subtype, or any message on the sharing side is
 * ignored. Always 1. */
int OruSharing_RecvMsg(OruSharing* sharing, OruStream* stream);

/* The flags (FALSE for NULL). Allowed follows access control (viewing). */
ORU_MUST_CHECK BOOL OruSharing_IsPaused(const OruSharing* sharing);
ORU_MUST_CHECK BOOL OruSharing_IsAllowed(const OruSharing* sharing);
void OruSharing_SetAllowed(OruSharing* sharing, BOOL allowed);

/* Allowed AND NOT paused: whether the sharer's send thread produces
 * graphics updates. */
ORU_MUST_CHECK BOOL OruSharing_ShouldUpdate(const OruSharing* sharing);

/* ---- Sharer information ---- */

typedef struct oru_sharer_info OruSharerInfo;

#define ORU_SHARER_INFO_MODE_LIVE 0
#define ORU_SHARER_INFO_MODE_CACHE 1

/* A live record reading the given session (NULL allowed) / a cache record;
 * NULL when memory is short. */
ORU_MUST_CHECK OruSharerInfo* OruSharerInfo_New(OruShared* shared);
ORU_MUST_CHECK OruSharerInfo* OruSharerInfo_NewCache(void);

/* Frees it; NULL does nothing. */
void OruSharerInfo_Free(OruSharerInfo* info);

/* Replaces the session a live record reads (NULL: nothing shared). */
void OruSharerInfo_SetShared(OruSharerInfo* info, OruShared* shared);

/* Cache: the cached flag. Live: TRUE when a session is set. Otherwise (or
 * NULL) FALSE. */
ORU_MUST_CHECK BOOL OruSharerInfo_IsSharing(const OruSharerInfo* info);

/* Cache: the cached flag. Live: the paused flag of the session's sharing
 * object (through the record's hooks); TRUE when no session is set or its
 * sharing object cannot be reached. Otherwise (or NULL) FALSE. */
ORU_MUST_CHECK BOOL OruSharerInfo_IsSharingPaused(const OruSharerInfo* info);

/* Cache only: store the flag; TRUE when the cached value changed. On a
 * record that is not a cache nothing is stored, an error is logged and the
 * result is FALSE. */
ORU_MUST_CHECK BOOL OruSharerInfo_SetSharing(OruSharerInfo* info, BOOL sharing);
ORU_MUST_CHECK BOOL OruSharerInfo_SetSharingPaused(OruSharerInfo* info, BOOL paused);
