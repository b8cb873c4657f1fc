/*
 * Prompt for permission: a viewer connects without a password by sending a
 * request with a friendly name and a short text, and the user at the
 * sharer accepts or refuses it. One OruPfp per authentication round,
 * created by the authentication object (auth/auth.h): server side on the
 * sharer, client side on the viewer. On the viewer the front end fills the
 * friendly name and text after OruAuth_Init (through OruAuth_GetPfp); on
 * the sharer it registers "OnPfpNegotiate" in its "OnServerBegin" handler
 * and shows the prompt from there. A sharer without that handler refuses
 * every request.
 *
 * Records travel as the data of an AUTHENTICATE token of type PFP (1),
 * little-endian: [u16 record type][u16 flags], then for a request (type 1,
 * flags bit 0 set) the friendly name as a String64 and the friendly text as
 * a String256; for a question (2) or an answer (3) one String256.
 *
 * Callback table, in template order (register with OruPfp_RegisterCallback):
 *   "OnPfpNegotiate"  int (void* context, OruPfp* pfp, const ORU_PFP_REQUEST*
 *                     request): on the sharer for each well-formed request;
 *                     above 0 grants, 0 cancels (the object is marked
 *                     cancelled), below 0 refuses. The name and text are
 *                     the peer's words: show them as plain text, never as
 *                     markup or a format string.
 *   "OnPfpChallenge"  registered name; nothing fires it.
 *   "OnPfpResponse"   registered name; nothing fires it.
 *
 * Threads: the session's receive thread (the first client step may run on
 * the connecting thread); the handler runs there and must not free the
 * object. No lock.
 *
 * Results: the setters give 1 (0 for a NULL object); OruPfp_Authenticate
 * gives the step results of auth/srp.h (above 0 a message was produced, 0
 * done, below 0 refused).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto_primitives.h"
#include "utils/callback.h"

typedef struct oru_pfp OruPfp;

/* Record types and the request flag. */
#define ORU_PFP_REQUEST_TYPE 1
#define ORU_PFP_QUESTION_TYPE 2
#define ORU_PFP_ANSWER_TYPE 3
#define ORU_PFP_FLAG_REQUEST 0x0001

/* Room for the records' texts, without the NUL. */
#define ORU_PFP_MAX_FRIENDLY_NAME 63
#define ORU_PFP_MAX_TEXT 255

#pragma pack(push, 1)
/* A request, as sent and as received (texts NUL-terminated). */
typedef struct _ORU_PFP_REQUEST
{
    uint16_t type;
    uint16_t flags;
    ORU_STRING64 friendlyName;
    ORU_STRING256 friendlyText;
} ORU_PFP_REQUEST;

/* A question or an answer. */
typedef struct _ORU_PFP_TEXT
{
    uint16_t type;
    uint16_t flags;
    ORU_STRING256 text;
} ORU_PFP_TEXT;
#pragma pack(pop)
static_assert(sizeof(ORU_PFP_REQUEST) == 4 + 65 + 257, "packed PFP request record");
static_assert(sizeof(ORU_PFP_TEXT) == 4 + 257, "packed PFP text record");

/* A zero-filled object for side 1 (sharer) or 0 (viewer) with its callback
 * table; NULL when memory is short. */
ORU_MUST_CHECK OruPfp* OruPfp_New(uint8_t side);

/* Frees it; NULL does nothing. */
void OruPfp_Free(OruPfp* pfp);

/* Sets one callback by name: TRUE, or FALSE with the callback table's
 * warning for a name outside the table. */
ORU_MUST_CHECK BOOL OruPfp_RegisterCallback(OruPfp* pfp, const char* name, OruCallbackProc function,
                                            void* context);

/* Store the first 63 (name) or 255 (other texts) bytes of text with their
 * length and a NUL; NULL sets the length to 0. 1 (0 for a NULL object). */
ORU_MUST_CHECK int OruPfp_SetFriendlyName(OruPfp* pfp, const char* text);
ORU_MUST_CHECK int OruPfp_SetFriendlyText(OruPfp* pfp, const char* text);
ORU_MUST_CHECK int OruPfp_SetQuestion(OruPfp* pfp, const char* text);
ORU_MUST_CHECK int OruPfp_SetAnswer(OruPfp* pfp, const char* text);

/* The question and answer texts (owned by the object; NULL for a NULL
 * object). */
const char* OruPfp_GetQuestion(OruPfp* pfp);
const char* OruPfp_GetAnswer(OruPfp* pfp);

/* TRUE once the sharer's handler cancelled the request. */
ORU_MUST_CHECK BOOL OruPfp_IsCancelled(OruPfp* pfp);

/* One step. Viewer: whatever was received, produces the request (-1 when
 * the friendly name is empty). Sharer: reads the request and asks
 * "OnPfpNegotiate"; 0 when granted and no question is set, 1 with the
 * question as output when one is set, -1 when the request is malformed,
 * refused, cancelled or no handler is registered. Output is a new buffer
 * for free(). */
ORU_MUST_CHECK int OruPfp_Authenticate(OruPfp* pfp, const uint8_t* data, size_t length,
                                       uint8_t** out, size_t* outLength);
