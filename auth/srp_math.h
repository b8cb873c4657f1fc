/*
 * The arithmetic of the SRP mechanism: the group table, the hash choice, the
 * number encodings (minimal big-endian bytes and PAD) and the derived values
 * x, v, k, u, S, K, M and H_AMK of both variants. The SRP client and server
 * (srp_client.cpp, srp_server.cpp) call these on the session's receive
 * thread; the tests call them to compare our values with an independent
 * implementation. Internal to auth/. Every function is reentrant; only the
 * random source can be replaced, and only by tests.
 *
 * Failures are reported as false or as an empty number (nullptr); the
 * callers turn them into their documented step results. Nothing here logs.
 *
 * Results: OruSrp_DigestType gives a digest number (0 for an unknown index)
 * and OruSrp_GroupIndexForLength a group index (-1 for an unknown length);
 * the functions returning OruSrpNum or OruSrpBytes give an empty value on
 * failure; the others true/false.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/secret.h"
#include "rtc/crypto.h"

/* Hash choice by index: 0 SHA-1, 1 SHA-224, 2 SHA-256, 3 SHA-384, 4 SHA-512.
 * Both SRP objects use index 2. */
#define ORU_SRP_HASH_SHA256 2

/* Group table indexes: 2048-bit groups are what the client always uses. */
#define ORU_SRP_GROUP_1024 0
#define ORU_SRP_GROUP_2048 1
#define ORU_SRP_GROUP_4096 2
#define ORU_SRP_GROUP_8192 3
#define ORU_SRP_GROUP_COUNT 4

/* Salt size before leading zero bytes are dropped. */
#define ORU_SRP_SALT_LENGTH 16

using OruSrpBytes = std::vector<uint8_t>;

struct OruSrpNumDeleter
{
    void operator()(OruCCBigNum* number) const { OruCCBigNumFree(number); }
};
/* An owned big number (its limbs are wiped when freed). */
using OruSrpNum = std::unique_ptr<OruCCBigNum, OruSrpNumDeleter>;

/* One group of the table, loaded as numbers. */
struct OruSrpGroup
{
    int index = -1;
    size_t nLength = 0; /* byte length of N: 128, 256, 512 or 1024 */
    OruSrpNum N;
    OruSrpNum g;
    OruSrpBytes nBytes; /* minimal bytes of N */
    OruSrpBytes gBytes; /* minimal bytes of g (one byte) */
};

/* ---- Table lookups. ---- */

/* The mbed TLS digest number of a hash index, 0 for an unknown index. */
ORU_MUST_CHECK int OruSrp_DigestType(int hashIndex);

/* The digest length of a hash index (20, 28, 32, 48, 64), 0 when unknown. */
size_t OruSrp_DigestLength(int hashIndex);

/* Loads group index (0..3) into *group: true, or false for another index
 * or when memory is short. */
ORU_MUST_CHECK bool OruSrp_LoadGroup(int index, OruSrpGroup* group);

/* The group index for a byte length of N that a client announces: 256 gives
 * 1, 512 gives 2, 1024 gives 3; -1 otherwise (index 0 is never chosen). */
ORU_MUST_CHECK int OruSrp_GroupIndexForLength(size_t nLength);

/* ---- Random source. ---- */

/* The source of a, b and the salt: the program's random source unless a
 * test has installed another one. TRUE when every byte was filled. */
typedef BOOL (*OruSrpRandomFn)(void* buffer, size_t length);
ORU_MUST_CHECK BOOL OruSrp_Random(void* buffer, size_t length);

/* Tests only: replaces the random source (NULL restores the real one). */
void OruSrp_SetRandomSourceForTests(OruSrpRandomFn source);

/* ---- Numbers and encodings. ---- */

/* A new number from big-endian bytes (leading zeros ignored); empty when
 * memory is short. */
OruSrpNum OruSrp_NumFromBytes(const uint8_t* data, size_t length);

/* The minimal big-endian bytes of a number (empty for 0). */
OruSrpBytes OruSrp_NumToBytes(const OruCCBigNum* number);
OruSecretBytes OruSrp_NumToSecret(const OruCCBigNum* number);

/* The bytes without their leading zero bytes: how a received number takes
 * part in later hashes. */
OruSrpBytes OruSrp_Minimal(const uint8_t* data, size_t length);

/* A random number of length random bytes; empty when the source fails or
 * memory is short. */
OruSrpNum OruSrp_RandomNum(size_t length);

/* TRUE when number mod N is 0 (also on an arithmetic failure, so that a
 * failure never passes the check). */
ORU_MUST_CHECK bool OruSrp_IsZeroModN(const OruSrpGroup& group, const OruCCBigNum* number);

/* ---- Derived values. The digests go to out, which holds 64 bytes. ---- */

/* H over the parts in order. */
struct OruSrpPart
{
    const void* data;
    size_t length;
};
ORU_MUST_CHECK bool OruSrp_Hash(int hashIndex, const OruSrpPart* parts, size_t count, uint8_t* out);

/* x = H(salt || H(user ":" password)), salt as minimal bytes. */
OruSrpNum OruSrp_ComputeX(int hashIndex, const OruSrpBytes& salt, const char* user,
                          const char* password);

/* v = g^x mod N. */
OruSrpNum OruSrp_ComputeV(const OruSrpGroup& group, const OruCCBigNum* x);

/* k = H(N || PAD(g)) extended, H(N || g) legacy. */
OruSrpNum OruSrp_ComputeK(const OruSrpGroup& group, int hashIndex, bool extended);

/* u = H(PAD(A) || PAD(B)) extended (empty when A or B is longer than N),
 * H(A || B) legacy; A and B as minimal bytes. */
OruSrpNum OruSrp_ComputeU(const OruSrpGroup& group, int hashIndex, bool extended,
                          const OruSrpBytes& A, const OruSrpBytes& B);

/* The client's S = (B - k v)^(a + u x) mod N, the base taken exactly and
 * then modulo N. */
OruSrpNum OruSrp_ComputeClientS(const OruSrpGroup& group, const OruCCBigNum* B,
                                const OruCCBigNum* k, const OruCCBigNum* x, const OruCCBigNum* a,
                                const OruCCBigNum* u);

/* The server's S = (A (v^u mod N))^b mod N. */
OruSrpNum OruSrp_ComputeServerS(const OruSrpGroup& group, const OruCCBigNum* A,
                                const OruCCBigNum* v, const OruCCBigNum* u, const OruCCBigNum* b);

/* The server's B: (k v + g^b) mod N extended, k v + (g^b mod N) legacy. */
OruSrpNum OruSrp_ComputeB(const OruSrpGroup& group, bool extended, const OruCCBigNum* k,
                          const OruCCBigNum* v, const OruCCBigNum* b);

/* K = H(minimal bytes of S). */
ORU_MUST_CHECK bool OruSrp_ComputeSessionKey(int hashIndex, const OruCCBigNum* S, uint8_t* out);

/* M = H(H(N) xor H(g) || H(user) || salt || A || B || K), N, g, salt, A and
 * B as minimal bytes, K of the digest length. */
ORU_MUST_CHECK bool OruSrp_ComputeM(const OruSrpGroup& group, int hashIndex, const char* user,
                                    const OruSrpBytes& salt, const OruSrpBytes& A,
                                    const OruSrpBytes& B, const uint8_t* K, uint8_t* out);

/* H_AMK = H(A || M || K). */
ORU_MUST_CHECK bool OruSrp_ComputeHamk(int hashIndex, const OruSrpBytes& A, const uint8_t* M,
                                       const uint8_t* K, uint8_t* out);
