/*
 * Delegated system credentials in a session: a thin object over one key
 * exchange of srd/srd.h. The authentication object (auth/auth.h) creates
 * one per round when the SRD type is selected. On the viewer it delegates
 * the user's logon (a user name and password, or a user name with an old
 * and a new password) packed as the blob "Logon" or "Change"; on the
 * sharer it decodes that blob and hands the credentials to the handler the
 * application registered ("OnLogon"), which checks them against the local
 * accounts (on Linux through PAM, platform/linux/lib/shared/pam_logon.h).
 * The remote-execution channel uses the same object in skip mode only to
 * agree on a key, then protects its records with OruSrd_Encrypt and
 * OruSrd_Decrypt.
 *
 * Blob data, little-endian, lengths without the terminating zero:
 *   "Logon"   [u16 user length][u16 password length]
 *             [user][0][password][0]
 *   "Change"  [u16 user length][u16 old length][u16 new length]
 *             [u8 change flag][u8 0][user][0][old][0][new][0]
 * The whole data is at most 1024 bytes.
 *
 * Record of OruSrd_Encrypt before the exchange's record encryption puts a
 * fresh 32-byte IV in front: [u16 data length][u8 pad count P][u8 0]
 * [data][P zero bytes], P = 16 - ((length + 4) mod 16). Records carry no
 * MAC of their own.
 *
 * Callback table, in template order (register with OruSrd_RegisterCallback;
 * context first; a missing function makes the firing return -1):
 *   "OnLogon"           int (void*, OruSrd*, const char* user,
 *                       const char* password): 0 accepts, below 0 refuses
 *   "OnChangePassword"  int (void*, OruSrd*, const char* user,
 *                       const char* old, const char* new): the same;
 *                       nothing registers it, so a "Change" is refused
 * Handlers must not keep the texts (they are wiped when the object is
 * freed) and must not free the object.
 *
 * Threads: one at a time, the thread that drives the round (the session's
 * receive thread) or the channel's worker. No lock.
 *
 * Results: OruSrd_Authenticate gives 1 while the exchange continues, 0 when
 * it has finished and -1 on failure; OruSrd_OnLogon and
 * OruSrd_OnChangePassword the handler's result (0 accepts); the others 1 or
 * -1.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/callback.h"

typedef struct oru_srd OruSrd;

/* The whole blob data of either kind fits in this many bytes. */
#define ORU_SRD_MAX_BLOB_DATA 1024

/* Blob names. */
#define ORU_SRD_BLOB_LOGON "Logon"
#define ORU_SRD_BLOB_CHANGE "Change"

/* The signatures of the two callbacks. */
typedef int (*OruSrdOnLogonFn)(void* context, OruSrd* srd, const char* username,
                               const char* password);
typedef int (*OruSrdOnChangePasswordFn)(void* context, OruSrd* srd, const char* username,
                                        const char* oldPassword, const char* newPassword);

/* A new object over a fresh exchange for side 1 (server, the sharer) or 0
 * (client, the viewer), in skip mode (1: key agreement only) or not (0).
 * NULL when memory is short. */
ORU_MUST_CHECK OruSrd* OruSrd_New(uint8_t server, uint8_t skip);

/* Frees the decoded texts (wiped), the exchange and the object; NULL does
 * nothing. */
void OruSrd_Free(OruSrd* srd);

/* Sets one callback by name: TRUE, or FALSE with the callback table's
 * warning for another name. */
ORU_MUST_CHECK BOOL OruSrd_RegisterCallback(OruSrd* srd, const char* name, OruCallbackProc function,
                                            void* context);

/* Client: packs a "Logon" blob for the exchange to delegate. 1, or -1 for a
 * NULL argument or when the data would exceed 1024 bytes. */
ORU_MUST_CHECK int OruSrd_SetCredentials(OruSrd* srd, const char* username, const char* password);

/* Client: the same with a "Change" blob (the session passes flag 0). */
ORU_MUST_CHECK int OruSrd_SetChangeCredentials(OruSrd* srd, const char* username,
                                               const char* oldPassword, const char* newPassword,
                                               uint8_t changeFlag);

/* Binds the exchange to certificate bytes (opaque to the engine). 1, or -1
 * for a NULL object or data. Sessions never call it. */
ORU_MUST_CHECK int OruSrd_SetCertData(OruSrd* srd, const uint8_t* data, size_t length);

/* One step: data is the received message (NULL/0 for the client's first
 * step). Clears *out and *outLength, then, when a message is to be sent,
 * returns it in a new buffer for free(). 1 while the exchange continues, 0
 * when it has finished (the client's last message may still be in *out),
 * -1 on any failure (nothing in *out), also for a NULL object or out
 * pointer, in which case the exchange is not touched. */
ORU_MUST_CHECK int OruSrd_Authenticate(OruSrd* srd, const uint8_t* data, size_t length,
                                       uint8_t** out, size_t* outLength);

/* Server, after the exchange: the texts decoded from the received blob
 * (owned by the object, NUL-terminated), or NULL when there is none, the
 * blob is malformed or of another kind. For "Change" the password is the
 * old one. The blob is decoded once, on the first of these four calls. */
const char* OruSrd_GetUsername(OruSrd* srd);
const char* OruSrd_GetPassword(OruSrd* srd);
const char* OruSrd_GetNewPassword(OruSrd* srd);

/* TRUE when a "Change" blob with a new password was decoded. */
ORU_MUST_CHECK BOOL OruSrd_IsChangeBlob(OruSrd* srd);

/* Fire "OnLogon" / "OnChangePassword" with the texts and return the
 * handler's result; -1 for a NULL object or text or when no handler is
 * registered. */
ORU_MUST_CHECK int OruSrd_OnLogon(OruSrd* srd, const char* username, const char* password);
ORU_MUST_CHECK int OruSrd_OnChangePassword(OruSrd* srd, const char* username,
                                           const char* oldPassword, const char* newPassword);

/* The status the negotiation reports when the round fails (0: none, use
 * the generic one). A handler may set it; it starts at 0. */
uint32_t OruSrd_GetAuthFailureStatus(OruSrd* srd);
void OruSrd_SetAuthFailureStatus(OruSrd* srd, uint32_t status);

/* After the exchange: data into a new buffer (for free()) holding a fresh
 * 32-byte IV and the encrypted record, and its length. 1, or -1 with no
 * buffer (before the exchange, NULL arguments, or when the output would
 * exceed 65535 bytes). */
ORU_MUST_CHECK int OruSrd_Encrypt(OruSrd* srd, const uint8_t* data, size_t length, uint8_t** out,
                                  uint16_t* outLength);

/* The reverse: IV and encrypted record in, the data out in a new buffer.
 * 1, or -1 with no buffer (before the exchange, a short input or a record
 * whose data length runs past its end). */
ORU_MUST_CHECK int OruSrd_Decrypt(OruSrd* srd, const uint8_t* data, size_t length, uint8_t** out,
                                  uint16_t* outLength);
