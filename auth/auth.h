/*
 * The authentication object of one side of a session. The session engine
 * creates one per session (server side on the sharer, client side on the
 * viewer), fills its type lists and flags from the two NEGOTIATE messages,
 * starts rounds with OruAuth_Begin (viewer) and hands it the body of every
 * AUTHENTICATE message with OruAuth_RecvMsg. The object agrees on a
 * mechanism from the two lists, creates one mechanism per round (SRP,
 * auth/srp.h; prompt for permission, auth/pfp.h; delegated system
 * credentials, auth/srd_credentials.h), carries the mechanism's tokens in
 * AUTHENTICATE messages, reports success and failure to the peer, counts
 * failed attempts and decides whether another round is allowed.
 *
 * Threads: one at a time, the session's receive thread (and the connecting
 * thread for the viewer's first Begin). Callbacks run on that thread and
 * must not free the object. No lock, no thread of its own.
 *
 * AUTHENTICATE bodies (core/proto_connection.h), little-endian:
 *   token    [u8 1][u8 0][u8 type][u8 0][u16 length][data]
 *   success  [u8 2][23 zero bytes]
 *   failure  [u8 3][u8 retry][u16 0][u32 status]
 *
 * Callback table, in slot order (register with OruAuth_RegisterCallback;
 * handlers are cast back to these; context first):
 *   "OnStateTransition"       int (void*, OruAuth*, uint32_t old, uint32_t new):
 *                             0 or less vetoes the change
 *   "OnClientBegin"           int (void*): the viewer's round start; selects
 *                             the type, sets user name and password, calls
 *                             OruAuth_Init; below 0 fails, 0 cancels
 *   "OnServerBegin"           int (void*): the sharer's round start; calls
 *                             OruAuth_Init and may register the mechanism's
 *                             callbacks ("OnPfpNegotiate", "OnLogon");
 *                             below 1 stops
 *   "OnServerAuthenticating"  int (void*): the sharer learnt the SRP user
 *                             name (OruAuth_GetUsername) and sets the
 *                             password to check (OruAuth_SetPassword)
 *   "OnSuccess"               int (void*, _ORU_AUTHENTICATE_MSG*): its result
 *                             is OruAuth_RecvMsg's
 *   "OnFailure"               int (void*, _ORU_AUTHENTICATE_MSG*): likewise
 *   "Write"                   int (void*, const uint8_t* frame, size_t length):
 *                             sends one whole frame; above 0 when sent
 *   "Credentials"             int (void*, ORU_AUTH_CREDENTIALS*): fills the
 *                             round's credentials when no Begin handler is
 *                             set; below 1 aborts the round start
 *   "OnServerAuthSuccess"     int (void*): a sharer's mechanism completed
 *
 * Statuses sent in failure messages (core/status.h): NSTATUS_AUTH_FAILURE
 * for every failed step, begin, refusal or unsupported type;
 * NSTATUS_AUTH_CANCELLED when the viewer's prompt was cancelled; the SRD
 * object's failure status when a sharer's logon handler set one. The
 * mechanisms' own codes stay on the failing side.
 *
 * Delegated system credentials (type SRD): the viewer delegates the held
 * user name and password (or, with a new password set, a change-password
 * request) over the exchange of srd/srd.h; the sharer hands them to the
 * SRD object's "OnLogon" ("OnChangePassword") handler, which its
 * "OnServerBegin" handler registers, and the handler's 0 decides success.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "auth/pfp.h"
#include "auth/srd_credentials.h"
#include "core/auth_type.h"
#include "core/proto_connection.h"
#include "utils/callback.h"
#include "utils/stream.h"

typedef struct oru_auth OruAuth;

/* Sides. */
#define ORU_AUTH_SIDE_CLIENT 0
#define ORU_AUTH_SIDE_SERVER 1

/* The most type ids a list keeps. */
#define ORU_AUTH_MAX_TYPES 255

/* Defaults of a new object. */
#define ORU_AUTH_DEFAULT_MAX_ATTEMPTS 3

/* A client user name used for SRP when none is held. */
#define ORU_AUTH_DEFAULT_USERNAME "quor"

/* States. Finish: the viewer's mechanism completed and the viewer waits
 * for the sharer's verdict. Final is never entered by the object. */
enum OruAuthState : uint32_t
{
    ORU_AUTH_STATE_INITIAL = 0,
    ORU_AUTH_STATE_CONTINUE = 1,
    ORU_AUTH_STATE_FINISH = 2,
    ORU_AUTH_STATE_SUCCESS = 3,
    ORU_AUTH_STATE_CANCEL = 4,
    ORU_AUTH_STATE_FAILURE = 5,
    ORU_AUTH_STATE_FINAL = 6,
};

/* The kinds of credentials a "Credentials" handler may choose. */
enum OruAuthCredType : uint32_t
{
    ORU_AUTH_CRED_TYPE_PROMPT = 1,
    ORU_AUTH_CRED_TYPE_PASSWORD = 2,
    ORU_AUTH_CRED_TYPE_SYSTEM = 4,
};

/* What the "Credentials" handler gets, zero-filled by the object. offered
 * has bit 1 when PFP, 2 when SRP and 4 when SRD is in the common list; the
 * handler sets kind and the NUL-terminated UTF-8 texts. The object wipes
 * the record after use. reserved is neither read nor written here. */
typedef struct _ORU_AUTH_CREDENTIALS
{
    uint32_t kind;
    uint32_t offered;
    uint8_t reserved[320];
    char username[512];
    char password[256];
} ORU_AUTH_CREDENTIALS;
static_assert(sizeof(ORU_AUTH_CREDENTIALS) == 4 + 4 + 320 + 512 + 256, "credentials record layout");

/* ---- Creation and callbacks. ---- */

/* A new object for side 1 (sharer) or 0 (viewer): state Initial, type SRP,
 * 0 attempts of at most 3, retry allowed. NULL when memory is short. */
ORU_MUST_CHECK OruAuth* OruAuth_New(uint8_t side);

/* Frees the mechanism, the held texts (secrets wiped) and the object; NULL
 * does nothing. */
void OruAuth_Free(OruAuth* auth);

/* Sets one callback by name: TRUE, or FALSE with the callback table's
 * warning for any other name. */
ORU_MUST_CHECK BOOL OruAuth_RegisterCallback(OruAuth* auth, const char* name,
                                             OruCallbackProc function, void* context);

/* ---- Negotiation. ---- */

/* Copy at most 255 type bytes (a longer count is cut) and rebuild the
 * common list: each local byte, in local order, that occurs in the remote
 * list. */
void OruAuth_SetLocalList(OruAuth* auth, const uint8_t* types, size_t count);
void OruAuth_SetRemoteList(OruAuth* auth, const uint8_t* types, size_t count);

/* The common list (owned by the object) and its length. */
size_t OruAuth_GetCommonList(OruAuth* auth, const uint8_t** types);

/* Store the announced flags. The second of the two calls of a side (the
 * sharer's local, the viewer's remote) sets the extended SRP flag when
 * both flags have bit 0; nothing clears it. */
void OruAuth_SetLocalFlags(OruAuth* auth, uint32_t flags);
void OruAuth_SetRemoteFlags(OruAuth* auth, uint32_t flags);

/* TRUE when the type byte is in the common list / in the given list. */
ORU_MUST_CHECK BOOL OruAuth_IsSupported(OruAuth* auth, uint32_t type);
ORU_MUST_CHECK BOOL OruAuth_IsTypeInList(const uint8_t* types, size_t count, uint32_t type);

/* Selects the type when its low byte is in the common list (TRUE);
 * otherwise keeps the current one (FALSE). */
ORU_MUST_CHECK BOOL OruAuth_SetType(OruAuth* auth, uint32_t type);
uint8_t OruAuth_GetType(OruAuth* auth);

/* TRUE when both sides announced flag bit 0 (the extended SRP variant). */
ORU_MUST_CHECK BOOL OruAuth_IsSrpExtended(OruAuth* auth);

/* ---- Credentials held for the round. ----
 * The object keeps its own copies (NULL clears); the getters return them.
 * The setters return FALSE when memory is short. Passwords are wiped when
 * replaced or freed and never logged. */
const char* OruAuth_GetUsername(OruAuth* auth);
ORU_MUST_CHECK BOOL OruAuth_SetUsername(OruAuth* auth, const char* username);
const char* OruAuth_GetPassword(OruAuth* auth);
ORU_MUST_CHECK BOOL OruAuth_SetPassword(OruAuth* auth, const char* password);
ORU_MUST_CHECK BOOL OruAuth_SetNewPassword(OruAuth* auth, const char* password);

/* Kept for the front end (store the login after success; log in without
 * asking); not used by the object. */
ORU_MUST_CHECK BOOL OruAuth_GetRememberPassword(OruAuth* auth);
void OruAuth_SetRememberPassword(OruAuth* auth, BOOL remember);
ORU_MUST_CHECK BOOL OruAuth_GetAutomaticLogin(OruAuth* auth);
void OruAuth_SetAutomaticLogin(OruAuth* auth, BOOL automatic);

/* ---- Rounds and state. ---- */

/* Creates the mechanism of the selected type and side: 1 (also when one
 * exists already), or -1 for an unsupported type or a failed set-up (an
 * SRP viewer without a password, an SRD viewer whose credentials are
 * missing or too long to delegate). */
ORU_MUST_CHECK int OruAuth_Init(OruAuth* auth);

/* Frees the mechanism; OruAuth_IsInitialized tells whether one exists. */
void OruAuth_Uninit(OruAuth* auth);
ORU_MUST_CHECK BOOL OruAuth_IsInitialized(OruAuth* auth);

/* The round's prompt-for-permission / delegated-credentials object, or
 * NULL. */
OruPfp* OruAuth_GetPfp(OruAuth* auth);
OruSrd* OruAuth_GetSrd(OruAuth* auth);

/* Starts a round with fresh mechanism objects. Viewer: asks "OnClientBegin"
 * or "Credentials", runs the first step and sends its token; the handler's
 * result (or the send result, or 1) when the round started, 0 when the
 * handler cancelled (state Cancel), below 0 on failure (a failed first step
 * has already sent a failure message and moved to Failure). Sharer: the
 * same start that a first token triggers. */
ORU_MUST_CHECK int OruAuth_Begin(OruAuth* auth);

/* Decodes one AUTHENTICATE body at the stream's position and acts on it.
 * 1 when handled (or the OnSuccess / OnFailure result); -1 for a short
 * body, a token out of turn, a success on the sharer, or a success the
 * viewer cannot accept yet: a viewer accepts success only once its own
 * mechanism has finished (SRP: the sharer proved the password) or, for
 * PFP, after its request went out; an earlier success ends the
 * authentication as failed (state Failure, no retry, NSTATUS_AUTH_FAILURE).
 */
ORU_MUST_CHECK int OruAuth_RecvMsg(OruAuth* auth, OruStream* stream);

/* Runs one mechanism step (step result conventions of srp.h; output is a
 * new buffer for free()). Every result below 0 counts one attempt. */
ORU_MUST_CHECK int OruAuth_Authenticate(OruAuth* auth, const uint8_t* data, size_t length,
                                        uint8_t** out, size_t* outLength);

uint32_t OruAuth_GetState(OruAuth* auth);

/* "Initial", "Continue", "Finish", "Success", "Cancel", "Failure", "Final",
 * and "Unknown" above 6. Static text. */
const char* OruAuth_GetStateName(uint32_t state);

/* Logs the change at debug level, asks "OnStateTransition" (its result is
 * returned when 0 or less, the state staying), then changes the state; 1. */
int OruAuth_TransitionToState(OruAuth* auth, uint32_t state);

/* The status of the last failure message received. */
uint32_t OruAuth_GetStatus(OruAuth* auth);

/* TRUE while another round is allowed. */
ORU_MUST_CHECK BOOL OruAuth_ShouldRetry(OruAuth* auth);

/* Failed steps so far (never reset by the object) and their maximum: the
 * sharer refuses further rounds once the count exceeds the maximum. */
uint32_t OruAuth_GetNumAttempts(OruAuth* auth);
void OruAuth_SetNumAttempts(OruAuth* auth, uint32_t attempts);
uint32_t OruAuth_GetMaxAttempts(OruAuth* auth);
void OruAuth_SetMaxAttempts(OruAuth* auth, uint32_t maxAttempts);

/* Sharer: the gate of password checks. The object calls it with
 * ORU_AUTH_PROOF_ARRIVED when a password round holds a whole proof and is
 * about to check it (SRP: message 3 received; SRD: the delegated
 * credentials decoded, before the logon handler), and nowhere else: never
 * before a read, a prompt or any wait on the viewer. Its answer 0 lets the
 * check run; any other value is the status the round is refused with
 * instead: a failure of that status and no retry, the password unchecked,
 * the attempt not counted. Once a check it let run is done, before
 * anything is sent, it is called again with ORU_AUTH_PROOF_WRONG (the
 * proof failed) or ORU_AUTH_PROOF_RIGHT, and that answer is ignored. NULL
 * removes it; without one every proof is checked. */
#define ORU_AUTH_PROOF_ARRIVED 0u
#define ORU_AUTH_PROOF_WRONG 1u
#define ORU_AUTH_PROOF_RIGHT 2u
typedef uint32_t (*OruAuthProofGate)(void* context, uint32_t event);
void OruAuth_SetProofGate(OruAuth* auth, OruAuthProofGate gate, void* context);
/* Sharer: the password rounds the gate refused so far. */
uint32_t OruAuth_GetNumRefused(OruAuth* auth);

/* Sharer: answers with a failure of status and no retry now, whatever the
 * round's step (state Failure): the send result; -1 on a viewer's object. */
int OruAuth_Refuse(OruAuth* auth, uint32_t status);
