/*
 * Cryptographic primitives over mbed TLS: the program's random source, AES
 * (ECB, CBC, GCM) through a cryptor, signed big numbers, message digests,
 * HMAC and a constant-time comparison. The TLS layer, the certificate code,
 * the authentication mechanisms, the WebSocket handshake and the package
 * repository call these. Every function may be called from any thread; a
 * cryptor, a digest context and a big number belong to the thread using it.
 * The random source is safe to call from many threads at once.
 *
 * Results: the cryptor and big-number calls return an OruCCStatus
 * (ORU_CC_SUCCESS 0; ORU_CC_NO_MEMORY -4302 out of memory, also a failed
 * random fill of OruCCBigNumCreateRandom; ORU_CC_FAILED -4305 an unsupported
 * request or a failure inside the cipher or the arithmetic). Predicates, the
 * random calls and the digest calls return TRUE or FALSE. The random
 * callback returns mbed TLS's convention (0, or -60 when the entropy source
 * failed). Log tag: "OruCrypto".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* ---- Random source ---- */

/* Fills length bytes of buffer from the operating system's cryptographically
 * secure generator (the program's one random source, utils/random.h). TRUE when every byte was
 * filled; FALSE when the source failed (logged), in which case the buffer must not be used. length
 * 0 is TRUE; buffer may be NULL only when length is 0. Thread-safe, no lock. */
ORU_MUST_CHECK BOOL OruCrypto_RandomBytes(void* buffer, size_t length);

/* The same source in mbed TLS's RNG callback shape, for the TLS layer, the
 * key generators and the big-number fill: context is ignored (pass NULL).
 * 0 when buffer was filled; -60 (mbed TLS's entropy-source failure) after
 * logging "entropy source failure!" at error level. */
ORU_MUST_CHECK int mbedtls_f_rng(void* context, unsigned char* buffer, size_t length);

/* TRUE when the length bytes at a and b are equal. The time taken depends
 * only on length, never on the contents: use it for every MAC, tag or proof
 * comparison. length 0 is TRUE. */
ORU_MUST_CHECK BOOL OruCrypto_ConstantTimeEqual(const void* a, const void* b, size_t length);

/* Module use counter, run by the network start-up and clean-up. Startup
 * counts one user more and returns TRUE; Cleanup counts one user less (never
 * below 0) and returns the remaining count. */
ORU_MUST_CHECK BOOL OruCrypto_Startup(void);
ORU_MUST_CHECK int OruCrypto_Cleanup(void);

/* ---- Status codes of the cryptor and big-number calls ---- */

typedef int32_t OruCCStatus;

#define ORU_CC_SUCCESS 0
#define ORU_CC_NO_MEMORY (-4302)
#define ORU_CC_FAILED (-4305)

/* ---- AES cryptor ---- */

/* operation: 0 encrypts, any other value decrypts. */
#define ORU_CC_ENCRYPT 0u
#define ORU_CC_DECRYPT 1u

/* algorithm: accepted and ignored, the cipher is always AES. */
#define ORU_CC_ALGORITHM_AES 0u

/* options: the first of these bits that is set, tested in this order,
 * decides the mode; other bits are ignored. There is never any padding. */
#define ORU_CC_OPTION_ECB 0x2u
#define ORU_CC_OPTION_CBC 0x4u
#define ORU_CC_OPTION_GCM 0x8u

/* Block, IV and key sizes in bytes. */
#define ORU_CC_BLOCK_SIZE 16
#define ORU_CC_KEY_SIZE_128 16
#define ORU_CC_KEY_SIZE_256 32

/* One cipher in progress: mode, operation, IV or CBC chaining block, key
 * size and the AES or GCM state. Opaque; made by OruCCCryptorCreate. */
typedef struct OruCCCryptor OruCCCryptor;

/* Creates a cryptor. keyLength 16 selects AES-128 and 32 selects AES-256;
 * every other length is refused (ORU_CC_FAILED), so key is never read past
 * keyLength. iv holds 16 bytes, or is NULL for an all-zero block. GCM starts
 * with the 16-byte IV and no additional data. ORU_CC_SUCCESS with the new
 * cryptor in *cryptor; ORU_CC_NO_MEMORY when allocation fails; ORU_CC_FAILED
 * when no mode bit is set, the key length is refused or the key set-up or the
 * GCM start fails. On failure *cryptor is NULL and nothing stays allocated. */
ORU_MUST_CHECK OruCCStatus OruCCCryptorCreate(uint32_t operation, uint32_t algorithm,
                                              uint32_t options, const void* key, size_t keyLength,
                                              const void* iv, OruCCCryptor** cryptor);

/* Creates the cryptor as OruCCCryptorCreate does, always on the heap (data is
 * not used as storage). ECB: *dataUsed 0, ORU_CC_SUCCESS. CBC and GCM: data
 * must be empty; it is run through the cipher with no output and *dataUsed
 * is dataLength. A non-empty data buffer in CBC or GCM mode returns
 * ORU_CC_FAILED and leaves the created cryptor in *cryptor for the caller to
 * release; a failed creation leaves *cryptor NULL. dataUsed may be NULL. */
ORU_MUST_CHECK OruCCStatus OruCCCryptorCreateFromData(uint32_t operation, uint32_t algorithm,
                                                      uint32_t options, const void* key,
                                                      size_t keyLength, const void* iv,
                                                      const void* data, size_t dataLength,
                                                      OruCCCryptor** cryptor, size_t* dataUsed);

/* Runs input through the cipher into output. moved may be NULL.
 * ECB: processes outputAvailable / 16 whole blocks, one block at a time;
 *      input must hold at least that many bytes (else ORU_CC_FAILED, nothing
 *      written); *moved = blocks x 16.
 * CBC: processes inputLength bytes, a multiple of 16, through the chaining
 *      block, which carries over to the next update; *moved = inputLength.
 * GCM: processes inputLength bytes of any length; *moved = inputLength.
 *      Only the last input may end inside a block: a later non-empty
 *      update fails, as does one after OruCCCryptorGCMFinal.
 * CBC and GCM need outputAvailable >= inputLength; input and output may be
 * the same buffer but must not otherwise overlap. ORU_CC_SUCCESS, or
 * ORU_CC_FAILED (with *moved 0) for a length that breaks these rules, a
 * cipher failure or a NULL cryptor. The cryptor stays valid either way. */
ORU_MUST_CHECK OruCCStatus OruCCCryptorUpdate(OruCCCryptor* cryptor, const void* input,
                                              size_t inputLength, void* output,
                                              size_t outputAvailable, size_t* moved);

/* Sets *moved (when not NULL) to 0 and returns ORU_CC_SUCCESS: no padding is
 * added or removed and no GCM tag is produced or checked here (see
 * OruCCCryptorGCMFinal for the tag). */
ORU_MUST_CHECK OruCCStatus OruCCCryptorFinal(OruCCCryptor* cryptor, void* output,
                                             size_t outputAvailable, size_t* moved);

/* GCM only, after the last update: encrypting, writes the first tagLength
 * bytes of the authentication tag into tag; decrypting, compares them in
 * constant time with the tag given. tagLength is 4 to 16. ORU_CC_SUCCESS, or
 * ORU_CC_FAILED for another mode, a bad tag length, a failure or a tag that
 * does not match (the decrypted bytes must then be discarded). The tag is
 * taken once: a second call fails. */
ORU_MUST_CHECK OruCCStatus OruCCCryptorGCMFinal(OruCCCryptor* cryptor, void* tag, size_t tagLength);

/* inputLength + 15, whatever the mode and the final flag. */
size_t OruCCCryptorGetOutputLength(OruCCCryptor* cryptor, size_t inputLength, bool final);

/* Always ORU_CC_FAILED: a cryptor cannot be reset. */
ORU_MUST_CHECK OruCCStatus OruCCCryptorReset(OruCCCryptor* cryptor, const void* iv);

/* Frees the cipher state and the cryptor; ORU_CC_SUCCESS. NULL does
 * nothing. */
OruCCStatus OruCCCryptorRelease(OruCCCryptor* cryptor);

/* One shot: create, one update, release (the release happens whatever the
 * update returned). The create status when it fails, else the update
 * status. */
ORU_MUST_CHECK OruCCStatus OruCCCrypt(uint32_t operation, uint32_t algorithm, uint32_t options,
                                      const void* key, size_t keyLength, const void* iv,
                                      const void* input, size_t inputLength, void* output,
                                      size_t outputAvailable, size_t* moved);

/* ---- Big numbers ---- */

/* A signed multi-precision integer. Opaque; made by the create and convert
 * calls, freed by OruCCBigNumFree. Conversions read and write the magnitude
 * as unsigned big-endian bytes. Functions with a status pointer set it to
 * ORU_CC_SUCCESS first; the pointer may be NULL. */
typedef struct OruCCBigNum OruCCBigNum;

/* A new number of value 0; NULL and ORU_CC_NO_MEMORY when out of memory. */
ORU_MUST_CHECK OruCCBigNum* OruCCCreateBigNum(OruCCStatus* status);

/* A new number from length unsigned big-endian bytes (length 0 gives 0);
 * NULL and ORU_CC_NO_MEMORY when out of memory. */
ORU_MUST_CHECK OruCCBigNum* OruCCBigNumFromData(OruCCStatus* status, const void* bytes,
                                                size_t length);

/* A new number from hexadecimal text, read two characters to a byte from
 * the start; for an odd length the last character is a final byte of its
 * own (0 to 15), so "abc" is the bytes 0xAB 0x0C. Digits 0-9, a-f and A-F
 * count at their values, every other character as 0. NULL with status
 * ORU_CC_SUCCESS for NULL text; NULL and ORU_CC_NO_MEMORY when out of
 * memory. */
ORU_MUST_CHECK OruCCBigNum* CCBigNumFromHexString(OruCCStatus* status, const char* text);

/* Writes the magnitude as big-endian bytes, exactly OruCCBigNumByteCount of
 * them (nothing for 0), and returns that count. output must hold
 * OruCCBigNumByteCount(number) bytes. 0 and ORU_CC_FAILED for a NULL
 * number. */
size_t OruCCBigNumToData(OruCCStatus* status, const OruCCBigNum* number, void* output);

/* Not provided: always NULL with status ORU_CC_SUCCESS. */
char* OruCCBigNumToHexString(OruCCStatus* status, const OruCCBigNum* number);

/* A new non-negative number of (bits + 7) / 8 random bytes from the random
 * source (0 for bits <= 0; the library holds at most 640,000 bits). No bit
 * is forced: top must be -1 and bottom 0 (any other value gives NULL and
 * ORU_CC_FAILED). When the fill fails the status is ORU_CC_NO_MEMORY and
 * the number is still returned, holding 0, for the caller to free; NULL and
 * ORU_CC_NO_MEMORY when out of memory. */
ORU_MUST_CHECK OruCCBigNum* OruCCBigNumCreateRandom(OruCCStatus* status, int bits, int top = -1,
                                                    int bottom = 0);

/* The byte length of the magnitude (0 for zero or NULL). */
uint32_t OruCCBigNumByteCount(const OruCCBigNum* number);

/* TRUE when the value is 0 (FALSE with ORU_CC_FAILED for NULL). */
ORU_MUST_CHECK BOOL OruCCBigNumIsZero(OruCCStatus* status, const OruCCBigNum* number);

/* The arithmetic calls: result may be the same object as an operand. They
 * return ORU_CC_SUCCESS; on a failure of the arithmetic (out of memory,
 * division by zero, a modulus that is not positive, an even modulus for
 * ModExp, a NULL argument) they return ORU_CC_NO_MEMORY or ORU_CC_FAILED
 * and result holds 0 when it could be set. */

/* number = value (any 64-bit value, kept exact). */
ORU_MUST_CHECK OruCCStatus OruCCBigNumSetI(OruCCBigNum* number, uint64_t value);

/* result = a + b, a - b, a x b (exact, signed). */
ORU_MUST_CHECK OruCCStatus OruCCBigNumAdd(OruCCBigNum* result, const OruCCBigNum* a,
                                          const OruCCBigNum* b);
ORU_MUST_CHECK OruCCStatus OruCCBigNumSub(OruCCBigNum* result, const OruCCBigNum* a,
                                          const OruCCBigNum* b);
ORU_MUST_CHECK OruCCStatus OruCCBigNumMul(OruCCBigNum* result, const OruCCBigNum* a,
                                          const OruCCBigNum* b);

/* result = a + b, a - b, a x b for an unsigned 32-bit b. */
ORU_MUST_CHECK OruCCStatus CCBigNumAddI(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b);
ORU_MUST_CHECK OruCCStatus OruCCBigNumSubI(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b);
ORU_MUST_CHECK OruCCStatus OruCCBigNumMulI(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b);

/* result = a mod modulus, in [0, modulus); modulus must be positive. */
ORU_MUST_CHECK OruCCStatus OruCCBigNumMod(OruCCBigNum* result, const OruCCBigNum* a,
                                          const OruCCBigNum* modulus);

/* result = base ^ exponent mod modulus, in [0, modulus), for a positive odd
 * modulus and a non-negative exponent; a negative base counts as its value
 * modulo modulus. */
ORU_MUST_CHECK OruCCStatus OruCCBigNumModExp(OruCCBigNum* result, const OruCCBigNum* base,
                                             const OruCCBigNum* exponent,
                                             const OruCCBigNum* modulus);

/* result = (a + b) mod modulus and (a x b) mod modulus, in [0, modulus). */
ORU_MUST_CHECK OruCCStatus OruCCBigNumModAdd(OruCCBigNum* result, const OruCCBigNum* a,
                                             const OruCCBigNum* b, const OruCCBigNum* modulus);
ORU_MUST_CHECK OruCCStatus OruCCBigNumModMul(OruCCBigNum* result, const OruCCBigNum* a,
                                             const OruCCBigNum* b, const OruCCBigNum* modulus);

/* Frees the number (its limbs are wiped). NULL does nothing. */
void OruCCBigNumFree(OruCCBigNum* number);

/* ---- Message digests and HMAC ---- */

/* Digest types, numbered as mbed TLS numbers its digests. MD2 is refused by
 * every call; any other number outside 2 to 9 means no digest and fails. */
#define ORU_DIGEST_NONE 0
#define ORU_DIGEST_MD2 1
#define ORU_DIGEST_MD4 2
#define ORU_DIGEST_MD5 3
#define ORU_DIGEST_SHA1 4
#define ORU_DIGEST_SHA224 5
#define ORU_DIGEST_SHA256 6
#define ORU_DIGEST_SHA384 7
#define ORU_DIGEST_SHA512 8
#define ORU_DIGEST_RIPEMD160 9

/* Output sizes in bytes. */
#define ORU_MD4_DIGEST_LENGTH 16
#define ORU_MD5_DIGEST_LENGTH 16
#define ORU_SHA1_DIGEST_LENGTH 20
#define ORU_DIGEST_MAX_LENGTH 64

/* Caller-provided storage for the library's context types; the fields are
 * private. A generic context (digest or HMAC) owns heap memory from its Init
 * until a successful Final or oru_Digest_Free. */
typedef struct OruDigestCtx
{
    union
    {
        unsigned char bytes[32];
        void* align;
    } opaque;
} OruDigestCtx;

/* Storage for the MD4, MD5 and SHA-1 contexts, one type each so that a
 * context cannot be handed to another digest's calls. */
typedef struct OruMd4Ctx
{
    union
    {
        unsigned char bytes[128];
        uint64_t align;
    } opaque;
} OruMd4Ctx;

typedef struct OruMd5Ctx
{
    union
    {
        unsigned char bytes[128];
        uint64_t align;
    } opaque;
} OruMd5Ctx;

typedef struct OruSha1Ctx
{
    union
    {
        unsigned char bytes[128];
        uint64_t align;
    } opaque;
} OruSha1Ctx;

/* MD4, MD5 and SHA-1 in steps. Init initialises and starts the context.
 * Update adds length bytes. Final returns FALSE, writing nothing and leaving
 * the context running, when outputLength is below the digest size (16, 16,
 * 20); otherwise it writes the digest, wipes the context and returns TRUE.
 * The one-shot forms follow the same output-length rule. */
ORU_MUST_CHECK BOOL oru_MD4_Init(OruMd4Ctx* context);
ORU_MUST_CHECK BOOL oru_MD4_Update(OruMd4Ctx* context, const void* data, size_t length);
ORU_MUST_CHECK BOOL oru_MD4_Final(OruMd4Ctx* context, void* output, size_t outputLength);
ORU_MUST_CHECK BOOL oru_MD4(const void* data, size_t length, void* output, size_t outputLength);

ORU_MUST_CHECK BOOL oru_MD5_Init(OruMd5Ctx* context);
ORU_MUST_CHECK BOOL oru_MD5_Update(OruMd5Ctx* context, const void* data, size_t length);
ORU_MUST_CHECK BOOL oru_MD5_Final(OruMd5Ctx* context, void* output, size_t outputLength);
ORU_MUST_CHECK BOOL oru_MD5(const void* data, size_t length, void* output, size_t outputLength);

ORU_MUST_CHECK BOOL oru_SHA1_Init(OruSha1Ctx* context);
ORU_MUST_CHECK BOOL oru_SHA1_Update(OruSha1Ctx* context, const void* data, size_t length);
ORU_MUST_CHECK BOOL oru_SHA1_Final(OruSha1Ctx* context, void* output, size_t outputLength);
ORU_MUST_CHECK BOOL oru_SHA1(const void* data, size_t length, void* output, size_t outputLength);

/* The type itself for 1 to 9, else ORU_DIGEST_NONE (0). */
ORU_MUST_CHECK int oru_Digest_GetMdType(int digestType);

/* The output size in bytes of a usable digest type (2 to 9), else 0. */
size_t oru_Digest_GetSize(int digestType);

/* Generic digest in steps. Init sets the context up for the type and starts
 * it: FALSE for an unusable type or a failed set-up (nothing then stays
 * allocated). Update: TRUE when the bytes were accepted. Final: FALSE,
 * writing nothing and leaving the context set up, when outputLength is below
 * the digest's size or the library fails; otherwise writes the digest, frees
 * the context and returns TRUE. */
ORU_MUST_CHECK BOOL oru_Digest_Init(OruDigestCtx* context, int digestType);
ORU_MUST_CHECK BOOL oru_Digest_Update(OruDigestCtx* context, const void* data, size_t length);
ORU_MUST_CHECK BOOL oru_Digest_Final(OruDigestCtx* context, void* output, size_t outputLength);

/* Frees a digest or HMAC context that was set up and not finished (after a
 * FALSE Final, or to abandon it). Safe on a context already freed. */
void oru_Digest_Free(OruDigestCtx* context);

/* One-shot digest; FALSE for an unusable type or when outputLength is below
 * the digest's size (nothing written). */
ORU_MUST_CHECK BOOL oru_Digest(int digestType, const void* data, size_t length, void* output,
                               size_t outputLength);

/* HMAC in steps, with the same rules as the generic digest: Init sets the
 * context up for HMAC of the type and starts it with the key; Final writes
 * the MAC (the digest's size) when outputLength allows it and frees the
 * context. Compare MACs with OruCrypto_ConstantTimeEqual. */
ORU_MUST_CHECK BOOL oru_HMAC_Init(OruDigestCtx* context, int digestType, const void* key,
                                  size_t keyLength);
ORU_MUST_CHECK BOOL oru_HMAC_Update(OruDigestCtx* context, const void* data, size_t length);
ORU_MUST_CHECK BOOL oru_HMAC_Final(OruDigestCtx* context, void* output, size_t outputLength);

/* One-shot HMAC; FALSE for an unusable type or when outputLength is below
 * the digest's size (nothing written). */
ORU_MUST_CHECK BOOL oru_HMAC(int digestType, const void* key, size_t keyLength, const void* data,
                             size_t length, void* output, size_t outputLength);
