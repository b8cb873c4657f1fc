/*
 * Access control: the sharer decides, feature by feature, what a connected
 * viewer may do (see the screen, control mouse and keyboard, use the
 * clipboard, transfer files, execute commands, chat). Each session owns one
 * OruAccessControl on both sides. The sharer's list of features and their
 * states reaches the viewer in the access capability set; afterwards the
 * viewer may ask for a feature offered on request, the sharer's user
 * accepts or refuses, and both sides switch the feature on. Requests,
 * answers and notifications travel as ACCESS messages (type 70).
 *
 * Threads: the session's receive thread (OruAccessControl_RecvAccessMsg,
 * OruAccessControl_SetList) and the front end's threads (the sending
 * functions, the queries). There is no lock: the feature flags are atomic,
 * so a feature is switched on once even when two threads race, and frames
 * are serialised by the session's write lock behind "Write". The list is
 * set once, by the capability exchange, before the front end acts on it.
 *
 * Callback table, in template order (register with
 * OruAccessControl_RegisterCallback; handlers are cast back to these):
 *   "OnEnable"      void (void* context, OruAccessControl*, uint16_t id)
 *                   after a feature is switched on
 *   "OnRequest"     void (void* context, OruAccessControl*, uint16_t id,
 *                   uint16_t timeoutSeconds), on the sharer when the viewer
 *                   asks for a feature that may be enabled; the handler
 *                   answers later with OruAccessControl_SendResponse
 *   "OnFailure"     void (void* context, OruAccessControl*, uint16_t id,
 *                   uint16_t reason), on the viewer when its request is
 *                   refused
 *   "Write"         OruWriteCallback: sends one ACCESS frame
 *   "OnStateChange" void (void* context, OruAccessControl*, uint16_t id,
 *                   uint16_t flags), for each definition of a newly set list
 *                   and after each enable
 * Handlers run on the calling thread, outside any lock, and must not free
 * the object.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/shared_hooks.h"
#include "utils/callback.h"
#include "utils/stream.h"

/* Features. */
#define ORU_ACCESS_CONTROL_VIEWING 1
#define ORU_ACCESS_CONTROL_INTERACT 2
#define ORU_ACCESS_CONTROL_CLIPBOARD 3
#define ORU_ACCESS_CONTROL_FILE_TRANSFER 4
#define ORU_ACCESS_CONTROL_EXEC 5
#define ORU_ACCESS_CONTROL_CHAT 6

/* Definition flags: bit 0 enabled, bit 1 may be enabled on request. The
 * sharer's settings give each feature a value of 1 to 4 (both bits plus
 * one). Enabling sets the low four bits to exactly 1. */
#define ORU_ACCESS_CONTROL_FLAG_ENABLED 0x0001
#define ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE 0x0002
#define ORU_ACCESS_CONTROL_FLAG_LOW_BITS 0x000F

/* Reason codes of a response. */
#define ORU_ACCESS_REASON_SUCCESS 0
#define ORU_ACCESS_REASON_DENIED 1
#define ORU_ACCESS_REASON_TIMEOUT 2
#define ORU_ACCESS_REASON_DISABLED 3

/* A request's time-out of 0 goes out as this many seconds. */
#define ORU_ACCESS_DEFAULT_TIMEOUT 30

/* Sides. */
#define ORU_ACCESS_CONTROL_SIDE_VIEWER 0
#define ORU_ACCESS_CONTROL_SIDE_SHARER 1

#define ORU_ACCESS_CONTROL_MAX_DEFS 255

#pragma pack(push, 1)
/* One list entry; also the wire form inside the access capability set. */
typedef struct _ORU_ACCESS_CONTROL_DEF
{
    uint16_t featureId;
    uint16_t flags;
} ORU_ACCESS_CONTROL_DEF;

/* A list of definitions, as the capability set carries it. */
typedef struct _ORU_ACCESS_CONTROL_LIST
{
    uint8_t count;
    ORU_ACCESS_CONTROL_DEF defs[ORU_ACCESS_CONTROL_MAX_DEFS];
} ORU_ACCESS_CONTROL_LIST;
#pragma pack(pop)
static_assert(sizeof(ORU_ACCESS_CONTROL_DEF) == 4, "an access-control definition is 4 bytes");
static_assert(sizeof(ORU_ACCESS_CONTROL_LIST) == 1 + 255 * 4, "packed access-control list");

/* ---- The object ---- */

/* A zeroed object for side 1 (sharer) or 0 (viewer), with the callback
 * table copied from its template and an empty list; NULL when memory is
 * short. */
ORU_MUST_CHECK OruAccessControl* OruAccessControl_New(uint8_t side);

/* Frees it; NULL does nothing. */
void OruAccessControl_Free(OruAccessControl* accessControl);

/* Sets one callback by name; FALSE with a warning for an unknown name. */
ORU_MUST_CHECK BOOL OruAccessControl_RegisterCallback(OruAccessControl* accessControl,
                                                      const char* name, OruCallbackProc function,
                                                      void* context);

/* Remembers the session record told about each enable (through the
 * installed OruSharedHooks). NULL is allowed. */
void OruAccessControl_SetShared(OruAccessControl* accessControl, OruShared* shared);

/* Copies count and definitions, then fires "OnStateChange" once per
 * definition. FALSE for a NULL argument. */
ORU_MUST_CHECK BOOL OruAccessControl_SetList(OruAccessControl* accessControl,
                                             const ORU_ACCESS_CONTROL_LIST* list);

/* Copies the current definition of that feature (its flags read
 * atomically) into *def: TRUE, or FALSE (def untouched) when the feature is
 * not listed. */
ORU_MUST_CHECK BOOL OruAccessControl_GetDef(const OruAccessControl* accessControl,
                                            uint16_t featureId, ORU_ACCESS_CONTROL_DEF* def);

/* Flags bit 0 / bit 1 of the feature; FALSE when not listed. */
ORU_MUST_CHECK BOOL OruAccessControl_IsEnabled(const OruAccessControl* accessControl,
                                               uint16_t featureId);
ORU_MUST_CHECK BOOL OruAccessControl_CanEnable(const OruAccessControl* accessControl,
                                               uint16_t featureId);

/* Switches a listed feature on: refused (0) when its bit 1 is clear or it
 * is not listed; otherwise its low four bits become 1, the session record
 * is told, "OnEnable" and "OnStateChange" fire, and enabling Interact also
 * enables Viewing the same way (Viewing's own bit 1 decides). 1 when the
 * feature was switched on. */
int OruAccessControl_Enable(OruAccessControl* accessControl, uint16_t featureId);

/* Viewer: sends ACCESS subtype 1 {feature, time-out}; a time-out of 0 goes
 * out as 30 and one above 65,535 as 65,535. 0 (nothing sent) when the
 * feature is not listed or may not be enabled. Otherwise the "Write"
 * result, or -1 when the frame cannot be built or "Write" is not set. */
ORU_MUST_CHECK int OruAccessControl_SendRequest(OruAccessControl* accessControl, uint16_t featureId,
                                                uint32_t timeoutSeconds);

/* Sharer: sends ACCESS subtype 2 {feature, reason}, with flags 0x80 when
 * the reason is not 0; after a reason of 0 the feature is enabled locally
 * (when its bit 1 allows). The "Write" result, or -1 as above. */
ORU_MUST_CHECK int OruAccessControl_SendResponse(OruAccessControl* accessControl,
                                                 uint16_t featureId, uint16_t reason);

/* Sends ACCESS subtype 3 {feature, 1} for kind 1 and then enables the
 * feature locally. 0 (nothing sent) for any other kind or a feature that is
 * not listed or may not be enabled; otherwise the "Write" result, or -1. */
ORU_MUST_CHECK int OruAccessControl_SendNotification(OruAccessControl* accessControl,
                                                     uint16_t featureId, uint16_t kind);

/* Handles a received ACCESS body; always 1 (an unreadable body, another
 * subtype, or a message meant for the other side is ignored):
 *   subtype 1 on the sharer: a listed feature with bit 1 fires "OnRequest";
 *     an unlisted one, one without bit 1, or any request while no
 *     "OnRequest" handler is registered is answered at once with reason 1;
 *   subtype 2 on the viewer, listed feature: flags bit 7 fires "OnFailure"
 *     with the reason, otherwise the feature is enabled;
 *   subtype 3 on the viewer: a listed feature with bit 1 is enabled. */
ORU_MUST_CHECK int OruAccessControl_RecvAccessMsg(OruAccessControl* accessControl,
                                                  OruStream* stream);

/* ---- Names and texts ---- */

/* "ORU_ACCESS_CONTROL_VIEWING" ..., or "ORU_ACCESS_CONTROL_UNKNOWN". */
const char* OruAccessControl_GetConstName(uint16_t featureId);

/* The i18n key of the feature's description ("accessControl.txtViewing"),
 * or "unknown". */
const char* OruAccessControl_GetDescriptionKey(uint16_t featureId);

/* The translated description (OruT of the key above); NULL only when no
 * language holds the key. */
const char* OruAccessControl_GetDescription(uint16_t featureId);

/* The i18n key of a reason's text: "accessControl.reason.success",
 * ".denied", ".timeout", ".disabled", or ".unknown" for any other code. */
const char* OruAccessControl_GetReasonKey(uint16_t reason);

/* New texts, freed by the caller with free(): the translation of
 * "accessControl.txtRequest" / of the reason's key used as a format with
 * the description (checked formatting: the text must take one %s). NULL
 * when memory is short, the key is missing or its text is not such a
 * format. */
ORU_MUST_CHECK char* OruAccessControl_GetRequestText(uint16_t featureId);
ORU_MUST_CHECK char* OruAccessControl_GetReasonText(uint16_t featureId, uint16_t reason);

/* ---- Lists ---- */

/* The first definition of that id in the list, or NULL (also for NULL). */
ORU_ACCESS_CONTROL_DEF* OruAccessControlList_Find(ORU_ACCESS_CONTROL_LIST* list,
                                                  uint16_t featureId);

/* Copies count and definitions; nothing for a NULL argument. */
void OruAccessControlList_Copy(ORU_ACCESS_CONTROL_LIST* destination,
                               const ORU_ACCESS_CONTROL_LIST* source);
