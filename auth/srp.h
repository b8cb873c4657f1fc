/*
 * SRP authentication: the viewer (client) proves that it knows the password
 * without sending it, and checks that the sharer (server) knows it too.
 * SRP-6a with SHA-256; the client uses the 2048-bit group, the server the
 * group the client announces. The authentication object (auth/auth.h)
 * creates one client or server per round, feeds it the data of each
 * received AUTHENTICATE token and sends what it produces. The sharer holds
 * the plain password and derives a fresh salt and verifier in every round;
 * no verifier is stored.
 *
 * Two variants, picked by the negotiation's extended flag. Extended: every
 * message starts with an 8-byte header (auth/srp_wire.h), k and u hash the
 * numbers padded to the size of N, B is reduced modulo N, and messages 3
 * and 4 end with an HMAC-SHA256, keyed with K, over everything exchanged.
 * Legacy: bare fields, unpadded hashes, B not reduced.
 *
 *   message  direction         extended body after the header       legacy
 *   1        client -> server  u16 N length, u16 18, u32 0,          String user, Buffer A
 *                              String user, Buffer A
 *   2        server -> client  u16 N length, u16 18, u32 0,          Buffer salt, Buffer B
 *                              Buffer salt, Buffer B
 *   3        client -> server  Buffer M, 32-byte MAC                 Buffer M
 *   4        server -> client  Buffer H_AMK, 32-byte MAC             Buffer H_AMK
 *
 * Results of the steps: above 0 a message was produced and more follow, 0 the
 * exchange completed, below 0 failure with nothing produced. Produced data
 * is a new buffer that the caller releases with free(). Failures stay on
 * the failing side (the peer only sees the negotiation's failure status):
 *
 *   -1     either side: wrong step, unreadable or malformed message, MAC
 *          failure, B or u refused, u not formed, unsupported group, a
 *          parameter other than 18, no password
 *   -1001  server: first step without data        (also Configure)
 *   -1002  server, legacy: user name unreadable   (Configure: bad header)
 *   -1003  server: user name differs from the one held (Configure: type)
 *   -1004  server, legacy: A unreadable          (Configure: no parameters)
 *   -1005  server: the verifier state could not be built (Configure:
 *          extended user name unreadable)
 *   -1006  server: A mod N is 0                  (Configure: legacy user
 *          name unreadable)
 *   -1007  server, legacy: no memory for message 2
 *   -1008  server: second step without data
 *   -1010  server: M of the wrong length or value (a wrong password)
 *   -1011  server, legacy: no memory for message 4
 *
 * One object per round, used by one thread at a time. Passwords and secret
 * numbers are wiped when the object is freed and never logged.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_srp_client OruSrpClient;
typedef struct oru_srp_server OruSrpServer;

#define ORU_SRP_ERROR_NO_DATA (-1001)
#define ORU_SRP_ERROR_USERNAME (-1002)
#define ORU_SRP_ERROR_USERNAME_MISMATCH (-1003)
#define ORU_SRP_ERROR_PUBLIC_KEY (-1004)
#define ORU_SRP_ERROR_VERIFIER (-1005)
#define ORU_SRP_ERROR_ZERO_PUBLIC_KEY (-1006)
#define ORU_SRP_ERROR_NO_MEMORY_CHALLENGE (-1007)
#define ORU_SRP_ERROR_NO_PROOF (-1008)
#define ORU_SRP_ERROR_PROOF (-1010)
#define ORU_SRP_ERROR_NO_MEMORY_PROOF (-1011)

/* ---- Client (viewer). ---- */

/* A client with an empty transcript; NULL when memory is short. */
ORU_MUST_CHECK OruSrpClient* OruSrpClient_New(void);

/* Frees the client with every copy it holds (secrets wiped). NULL does
 * nothing. */
void OruSrpClient_Free(OruSrpClient* client);

/* Stores the variant, copies of the user name and password, and makes the
 * secret a and A = g^a mod N. 1, or -1 when the user name or password is
 * NULL, memory is short or the random source fails. */
ORU_MUST_CHECK int OruSrpClient_Init(OruSrpClient* client, BOOL extended, const char* username,
                                     const char* password);

/* One client step: without data, message 1; with message 2, message 3;
 * with message 4, 0 when the server proved that it knows the password. */
ORU_MUST_CHECK int OruSrpClient_Authenticate(OruSrpClient* client, const uint8_t* data,
                                             size_t length, uint8_t** out, size_t* outLength);

/* ---- Server (sharer). ---- */

ORU_MUST_CHECK OruSrpServer* OruSrpServer_New(void);
void OruSrpServer_Free(OruSrpServer* server);

/* Stores the variant; 1. */
int OruSrpServer_Init(OruSrpServer* server, BOOL extended);

/* Reads the user name out of the client's first message before the server
 * takes it, so that the owner can choose the password for that user: 1
 * with the name stored; 0 when the server has already taken a message;
 * otherwise the negative codes listed above. */
ORU_MUST_CHECK int OruSrpServer_Configure(OruSrpServer* server, const uint8_t* data, size_t length);

/* The stored user name, or NULL. Owned by the server. */
const char* OruSrpServer_GetUsername(OruSrpServer* server);

/* Hands the password to check (once per round) and, when not NULL or
 * empty, the user name the server expects. -1 when the password is NULL or
 * empty (a sharer without a password refuses SRP), when a password was set
 * already, or when memory is short; 1 otherwise. */
ORU_MUST_CHECK int OruSrpServer_SetCredentials(OruSrpServer* server, const char* username,
                                               const char* password);

/* One server step: with message 1, message 2; with message 3, message 4
 * and 0 when the client proved that it knows the password. -1 at once when
 * no password is set. */
ORU_MUST_CHECK int OruSrpServer_Authenticate(OruSrpServer* server, const uint8_t* data,
                                             size_t length, uint8_t** out, size_t* outLength);

/* TRUE when the next step takes the client's proof (message 3): the step
 * that checks the password. */
BOOL OruSrpServer_AwaitsProof(OruSrpServer* server);

/* TRUE once the client's proof matched: it knows the password. */
BOOL OruSrpServer_IsAuthenticated(OruSrpServer* server);
