/*
 * The credential vault: the logins the viewer keeps for its targets. Per
 * host an SRP password, up to 16 SRD logins (user name and password) and
 * the choice of automatic login; besides them shared entries keyed by a GUID
 * (the front end keys them by bookmark).
 *
 * Passwords are stored encrypted (AES-128-ECB, zero-padded text with its NUL,
 * at most 63 characters) under a random 16-byte data key; the data key is
 * stored wrapped under a key derived from a master password:
 *   KEK      = first 16 bytes of SHA-1(identifier || master password || 0)
 *   verifier = AES-128-ECB(KEK, identifier)
 *   key      = AES-128-ECB(KEK, data key)
 * The master password comes from the callback "GetMasterPassword"; a new one
 * is made and offered to "SetMasterPassword" only while the vault has no key
 * set. The default callbacks keep it in the vault key file (76 bytes: magic
 * "UKEY", length, four AES-256-ECB blocks under the file key, a zero word);
 * the file key is a setting (VaultKeyFileKey) whose default is
 * ORU_SETTINGS_DEFAULT_VAULT_KEY_FILE_KEY, handed in with
 * OruCredStore_SetKeyFileKey.
 *
 * Files: "QuorOru.vault" (JSON) and "QuorOru.ukey", paths from the
 * application object; both written owner-only (0600) and replaced
 * atomically. A vault whose master password is missing or wrong stays
 * closed: reads give nothing, stores and saves fail, nothing is written.
 *
 * Threads: one process-wide recursive mutex guards the store, its entries and
 * the singleton count; every function here takes it. Entry pointers stay
 * valid until the entry is removed or the store is freed. The callbacks run
 * under that mutex and must not call back into another thread that waits
 * for the vault.
 *
 * Results: functions returning int give 1 on success and 0 on failure unless
 * they say otherwise; BOOL functions TRUE/FALSE. New texts and buffers are
 * malloc'd; password buffers are freed with OruSecret_FreeText or wiped
 * first by the caller.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_cred_store OruCredStore;
typedef struct oru_cred_store_entry OruCredStoreEntry;

/* Vault credential types. */
typedef enum
{
    ORU_CRED_STORE_TYPE_NONE = 0,
    ORU_CRED_STORE_TYPE_SRP = 1,
    ORU_CRED_STORE_TYPE_NTLM = 2,
    ORU_CRED_STORE_TYPE_SRD = 3,
} OruCredStoreType;

#define ORU_CRED_STORE_MAX_SRD 16
#define ORU_CRED_STORE_HOST_SIZE 256
#define ORU_CRED_STORE_USERNAME_SIZE 128
#define ORU_CRED_STORE_PASSWORD_SIZE 64
#define ORU_CRED_STORE_KEY_FILE_SIZE 76
#define ORU_CRED_STORE_KEY_FILE_MAGIC 0x59454B55u
/* Length of the master password the vault makes. */
#define ORU_CRED_STORE_MASTER_PASSWORD_LENGTH 32
/* Characters of the file key (its bytes are the AES-256 key). */
#define ORU_CRED_STORE_FILE_KEY_LENGTH 32

typedef struct
{
    uint32_t reserved; /* always 0 */
    GUID id;
    char username[ORU_CRED_STORE_USERNAME_SIZE];
    uint8_t password[ORU_CRED_STORE_PASSWORD_SIZE]; /* encrypted; all zero: none */
} OruCredStoreLogin;

/* Callback signatures of the two named slots; the context comes last. */
typedef char* (*OruCredStore_GetMasterPasswordFn)(OruCredStore* store, void* context);
typedef BOOL (*OruCredStore_SetMasterPasswordFn)(OruCredStore* store, const char* password,
                                                 void* context);

/* ---- Type conversions ---- */

/* 0->0, 1->2, 2->4, 3->8, others 255. */
uint8_t OruCredStore_OruCredStoreTypeToOruAuthType(uint8_t type);
/* 0->0, 2->1, 4->2, 8->3, others 255. */
uint8_t OruCredStore_OruAuthTypeToCredStoreType(uint8_t type);

/* ---- The store ---- */

/* The process-wide vault, loaded from the vault file on first use; counts
 * one more user. NULL when it cannot be made. */
ORU_MUST_CHECK OruCredStore* OruCredStore_Get(void);
/* Counts one user less (never below 0); at 0 frees the store. */
void OruCredStore_Release(void);

/* Replaces one of the slots "GetMasterPassword" and "SetMasterPassword";
 * a NULL function restores the key-file default. 1, or 0 for NULL store or
 * an unknown name. */
ORU_MUST_CHECK int OruCredStore_RegisterCallback(OruCredStore* store, const char* name,
                                                 void (*function)(void), void* context);

/* Sets the 32-character file key of the default key-file callbacks; 1, or 0
 * (key unchanged) for NULL or a key that is not 32 bytes. */
ORU_MUST_CHECK int OruCredStore_SetKeyFileKey(OruCredStore* store, const char* key);

/* The default callbacks (key file), callable directly. */
ORU_MUST_CHECK char* OruCredStore_ReadKeyFile(OruCredStore* store, void* context);
ORU_MUST_CHECK BOOL OruCredStore_WriteKeyFile(OruCredStore* store, const char* password,
                                              void* context);

/* TRUE when the vault has a key set and its master password opens it. */
ORU_MUST_CHECK BOOL OruCredStore_CheckMasterPassword(OruCredStore* store);
/* Same, under the name the login code uses. */
ORU_MUST_CHECK BOOL OruCredStore_CheckPassword(OruCredStore* store);
/* TRUE when the store holds a key set (read from the file or made). */
ORU_MUST_CHECK BOOL OruCredStore_IsInitialised(OruCredStore* store);

/* Writes the vault file; 1, or 0 with nothing written. */
ORU_MUST_CHECK int OruCredStore_Save(OruCredStore* store);

/* A new random text of length characters from an 80-character alphabet;
 * NULL on failure or for a length of 0 or above 4096. */
ORU_MUST_CHECK char* OruCredStore_GenPassword(size_t length);

/* ---- Host entries ---- */

OruCredStoreEntry* OruCredStore_GetEntries(OruCredStore* store);
OruCredStoreEntry* OruCredStoreEntry_GetNext(OruCredStoreEntry* entry);
/* Entries from head on. */
size_t OruCredStore_GetElementCount(OruCredStoreEntry* head);

/* The first entry whose host, and the given host, both without a suffix
 * ":4489", are equal ignoring ASCII case; NULL when none. unused is ignored. */
OruCredStoreEntry* OruCredStore_GetEntry(OruCredStore* store, const char* host, void* unused);
/* That entry, or a new empty one appended for a host of 1 to 255 bytes. */
OruCredStoreEntry* OruCredStore_AddEntry(OruCredStore* store, const char* host, void* unused);
/* Unlinks entry; the caller frees it with OruCredStoreEntry_Free. 1 or 0. */
int OruCredStore_RemoveEntry(OruCredStore* store, OruCredStoreEntry* entry);
void OruCredStore_FreeEntries(OruCredStore* store);
void OruCredStoreEntry_Free(OruCredStoreEntry* entry);

/* A new 256-byte copy of the host without a suffix ":4489". */
ORU_MUST_CHECK char* OruCredStoreEntry_GetHostname(OruCredStoreEntry* entry);

/* Stores an SRP password (type 1) or an SRD login (type 3); with automatic 1
 * also makes it the entry's automatic login. 0 for NULL store or entry, an
 * empty password or one of 64 characters or more, a user name of 128 or
 * more, a vault that does not open, a full SRD list or another type (nothing
 * changes then, whatever automatic says). */
ORU_MUST_CHECK int OruCredStoreEntry_SetData(OruCredStore* store, OruCredStoreEntry* entry,
                                             uint8_t type, const char* username,
                                             const char* password, int automatic);
/* Type 3 removes the login with id; type 1 clears the SRP password. 1 when
 * something was cleared. */
int OruCredStoreEntry_ClearData(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                const GUID* id);
/* Sets the automatic-login type and id (nil for NULL). */
int OruCredStoreEntry_SetAutoLogin(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                   const GUID* id);
/* The automatic-login type in effect: 1, 3 (*id a new GUID the caller frees)
 * or 0; 255 for NULL store or entry. */
ORU_MUST_CHECK uint8_t OruCredStoreEntry_HasAutoLogin(OruCredStore* store, OruCredStoreEntry* entry,
                                                      GUID** id);
ORU_MUST_CHECK BOOL OruCredStoreEntry_HasPassword(OruCredStore* store, OruCredStoreEntry* entry,
                                                  uint8_t type, const GUID* id);
/* Type 3: SRD login count; type 1: 1 when the SRP password is set; other
 * types 0; -1 for NULL store or entry. */
int64_t OruCredStoreEntry_GetElementCount(OruCredStore* store, OruCredStoreEntry* entry,
                                          uint8_t type);
/* Type 3 and index below the count: copies reserved word, id and user name
 * (password zeroed). 1 or 0. */
ORU_MUST_CHECK int OruCredStoreEntry_GetData(OruCredStore* store, OruCredStoreEntry* entry,
                                             uint8_t type, size_t index, OruCredStoreLogin* login);
/* Type 3: *out a new copy of the user name of the login with id (stays NULL
 * otherwise). 0 only for NULL out, store or entry. */
int OruCredStoreEntry_GetUsername(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                  const GUID* id, char** out);
/* After the password check, *out a new 64-byte buffer with the decrypted
 * SRP (type 1) or SRD (type 3, by id) password. 0 when the check fails,
 * nothing is stored or the id is not found (*out stays NULL). */
ORU_MUST_CHECK int OruCredStoreEntry_GetPassword(OruCredStore* store, OruCredStoreEntry* entry,
                                                 uint8_t type, const GUID* id, char** out);

/* ---- Shared entries and logins ---- */

/* The shared entry's type (0 when none); copies the user name into the
 * buffer when given, and the decrypted password when a buffer of at least 64
 * bytes is given and the vault opens. */
uint8_t OruCredStore_GetSharedEntry(OruCredStore* store, const GUID* guid, char* username,
                                    size_t usernameSize, char* password, size_t passwordSize);
/* Type 0 removes the entry (1); otherwise replaces it. 0 for a user name of
 * 128 or more, a password of 64 or more, or a vault that does not open. */
ORU_MUST_CHECK int OruCredStore_SetSharedEntry(OruCredStore* store, const GUID* guid, uint8_t type,
                                               const char* username, const char* password);
/* The shared entry's type and new copies of its non-empty user name and
 * password; 1 when the type is not 0. */
ORU_MUST_CHECK int OruCredStore_GetLoginForId(OruCredStore* store, const GUID* guid, uint8_t* type,
                                              char** username, char** password);
/* The host's automatic login: type (255 without an entry), for SRD a copy of
 * the user name, and the password; 1 when a password was obtained. username
 * is required. */
ORU_MUST_CHECK int OruCredStore_GetLoginForHost(OruCredStore* store, const char* host,
                                                uint8_t* type, char** username, char** password);
