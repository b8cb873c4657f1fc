/*
 * The credential vault (cred_store.h).
 */
#include "auth/cred_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha1.h>

#include "core/app.h"
#include "core/settings.h"
#include "utils/callback.h"
#include "utils/file.h"
#include "utils/guid.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/secret.h"
#include "utils/string.h"

#define TAG "OruCredStore"

struct oru_cred_store_entry
{
    char host[ORU_CRED_STORE_HOST_SIZE];
    uint64_t srdCount;
    uint32_t srpReserved;
    uint8_t srpPassword[ORU_CRED_STORE_PASSWORD_SIZE];
    OruCredStoreLogin logins[ORU_CRED_STORE_MAX_SRD];
    uint32_t autoType;
    GUID autoId;
    OruCredStoreEntry* next;
};

struct oru_cred_store
{
    OruCallback callbacks[3];
    GUID identifier;
    GUID verifier;
    OruCredStoreEntry* entries;
    uint8_t dataKey[16];
    uint8_t wrappedKey[16];
    char* vaultPath;
    char* masterPassword;
    OruApp* app;
    BOOL initialised;
    OruJsonValue* sharedEntries;
    char fileKey[ORU_CRED_STORE_FILE_KEY_LENGTH];
};

namespace
{

enum
{
    kSlotGetMasterPassword = 0,
    kSlotSetMasterPassword = 1,
};

const OruCallback kCallbackTemplate[] = {
    {"GetMasterPassword", nullptr, nullptr},
    {"SetMasterPassword", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

/* The same 20 bytes seed the generator for data keys and master passwords. */
const unsigned char kPersonalisation[20] = {'Q', 'u', 'o', 'r', 'O', 'r', 'u', '.', 'C', 'r',
                                            'e', 'd', 'S', 't', 'o', 'r', 'e', '.', 'v', '1'};

const char kPasswordAlphabet[] =
    "qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM0123456789-*/+!@#$%^&()=_~;:";

constexpr size_t kKeyHexDigits = 32;
constexpr size_t kPasswordHexDigits = 2 * ORU_CRED_STORE_PASSWORD_SIZE;
constexpr const char kPortSuffix[] = ":4489";

/* The one lock of the vault: the singleton pointer, its count and every
 * operation on the store. Recursive because operations nest (a save checks
 * the password). */
std::recursive_mutex g_lock;
OruCredStore* g_store = nullptr;
size_t g_count = 0;

using Lock = std::lock_guard<std::recursive_mutex>;

/* The host text without a trailing ":4489". */
std::string HostKey(const char* host)
{
    std::string text(host ? host : "");
    const size_t suffix = sizeof(kPortSuffix) - 1;
    if (text.size() > suffix && text.compare(text.size() - suffix, suffix, kPortSuffix) == 0)
        text.resize(text.size() - suffix);
    return text;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
    {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool IsZero(const uint8_t* data, size_t size)
{
    uint8_t any = 0;
    for (size_t i = 0; i < size; i++)
        any = static_cast<uint8_t>(any | data[i]);
    return any == 0;
}

bool IsHex(const char* text, size_t digits)
{
    if (!text || strlen(text) != digits)
        return false;
    for (size_t i = 0; i < digits; i++)
    {
        if (OruString_HexDigitValue(text[i]) < 0)
            return false;
    }
    return true;
}

/* Fills out from exactly digits hex digits; false (out untouched) otherwise. */
bool HexField(const char* text, uint8_t* out, size_t digits)
{
    if (!IsHex(text, digits))
        return false;
    return OruString_HexToBin(text, out, static_cast<int>(digits / 2)) != nullptr;
}

bool AesEcb(const uint8_t* key, unsigned bits, int mode, const uint8_t* in, uint8_t* out,
            size_t blocks)
{
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int rc = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&aes, key, bits)
                                         : mbedtls_aes_setkey_dec(&aes, key, bits);
    for (size_t i = 0; rc == 0 && i < blocks; i++)
        rc = mbedtls_aes_crypt_ecb(&aes, mode, in + 16 * i, out + 16 * i);
    mbedtls_aes_free(&aes);
    return rc == 0;
}

/* KEK = first 16 bytes of SHA-1(identifier || password || 0). */
bool DeriveKek(const GUID& identifier, const char* password, uint8_t kek[16])
{
    uint8_t digest[20];
    OruSecretBytes input(reinterpret_cast<const uint8_t*>(&identifier),
                         reinterpret_cast<const uint8_t*>(&identifier) + 16);
    input.insert(input.end(), password, password + strlen(password));
    input.push_back(0);
    const bool ok = mbedtls_sha1_ret(input.data(), input.size(), digest) == 0;
    if (ok)
        memcpy(kek, digest, 16);
    OruSecret_Wipe(digest, sizeof(digest));
    return ok;
}

/* Draws length bytes from a CTR-DRBG seeded over the entropy source. */
bool DrawRandom(uint8_t* out, size_t length)
{
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    int rc = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonalisation,
                                   sizeof(kPersonalisation));
    bool ok = false;
    if (rc != 0)
        ORU_WLOG_WARN(TAG, "mbedtls_ctr_drbg_seed failed (%d)", rc);
    else
    {
        ok = true;
        /* The generator hands out at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes
         * per call. */
        for (size_t done = 0; ok && done < length;)
        {
            const size_t part = std::min<size_t>(length - done, MBEDTLS_CTR_DRBG_MAX_REQUEST);
            ok = mbedtls_ctr_drbg_random(&drbg, out + done, part) == 0;
            done += part;
        }
    }
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    return ok;
}

/* Encrypts the password (with its NUL, zero-padded to 16) into field; the
 * bytes after the blocks are zero. */
bool EncryptField(const OruCredStore* store, const char* password,
                  uint8_t field[ORU_CRED_STORE_PASSWORD_SIZE])
{
    uint8_t plain[ORU_CRED_STORE_PASSWORD_SIZE] = {};
    const size_t length = strlen(password);
    if (length >= ORU_CRED_STORE_PASSWORD_SIZE)
        return false;
    memcpy(plain, password, length);
    const size_t blocks = (length + 1 + 15) / 16;
    uint8_t out[ORU_CRED_STORE_PASSWORD_SIZE] = {};
    const bool ok = AesEcb(store->dataKey, 128, MBEDTLS_AES_ENCRYPT, plain, out, blocks);
    if (ok)
        memcpy(field, out, sizeof(out));
    OruSecret_Wipe(plain, sizeof(plain));
    return ok;
}

/* A new 64-byte buffer with the decrypted text of field (all four blocks);
 * NULL on failure. */
char* DecryptField(const OruCredStore* store, const uint8_t field[ORU_CRED_STORE_PASSWORD_SIZE])
{
    char* out = static_cast<char*>(calloc(1, ORU_CRED_STORE_PASSWORD_SIZE + 1));
    if (!out)
        return nullptr;
    if (!AesEcb(store->dataKey, 128, MBEDTLS_AES_DECRYPT, field, reinterpret_cast<uint8_t*>(out),
                ORU_CRED_STORE_PASSWORD_SIZE / 16))
    {
        OruSecret_Wipe(out, ORU_CRED_STORE_PASSWORD_SIZE);
        free(out);
        return nullptr;
    }
    /* Text up to its first NUL; the extra byte ends a full field. */
    const size_t length = strnlen(out, ORU_CRED_STORE_PASSWORD_SIZE);
    OruSecret_Wipe(out + length, ORU_CRED_STORE_PASSWORD_SIZE + 1 - length);
    return out;
}

void FreeEntryList(OruCredStoreEntry* node)
{
    while (node)
    {
        OruCredStoreEntry* next = node->next;
        OruCredStoreEntry_Free(node);
        node = next;
    }
}

void FreeStore(OruCredStore* store)
{
    if (!store)
        return;
    FreeEntryList(store->entries);
    OruJson_Free(store->sharedEntries);
    OruSecret_FreeText(store->masterPassword);
    free(store->vaultPath);
    if (store->app)
        OruApp_Release();
    OruSecret_Wipe(store, sizeof(*store));
    free(store);
}

void RegisterDefaults(OruCredStore* store)
{
    store->callbacks[kSlotGetMasterPassword].function = OruCallback_Proc(&OruCredStore_ReadKeyFile);
    store->callbacks[kSlotGetMasterPassword].context = nullptr;
    store->callbacks[kSlotSetMasterPassword].function =
        OruCallback_Proc(&OruCredStore_WriteKeyFile);
    store->callbacks[kSlotSetMasterPassword].context = nullptr;
}

/* Computes the KEK from the stored identifier and the cached password,
 * compares the verifier and unwraps the data key. */
BOOL CheckPasswordLocked(OruCredStore* store)
{
    if (!store->masterPassword || !store->initialised)
        return FALSE;
    uint8_t kek[16];
    uint8_t verifier[16];
    if (!DeriveKek(store->identifier, store->masterPassword, kek) ||
        !AesEcb(kek, 128, MBEDTLS_AES_ENCRYPT, reinterpret_cast<const uint8_t*>(&store->identifier),
                verifier, 1))
    {
        OruSecret_Wipe(kek, sizeof(kek));
        return FALSE;
    }
    if (memcmp(verifier, &store->verifier, 16) != 0)
    {
        OruSecret_Wipe(kek, sizeof(kek));
        OruSecret_Wipe(store->dataKey, sizeof(store->dataKey));
        ORU_WLOG_WARN(TAG, "verification uuid mismatch");
        return FALSE;
    }
    const bool ok = AesEcb(kek, 128, MBEDTLS_AES_DECRYPT, store->wrappedKey, store->dataKey, 1);
    OruSecret_Wipe(kek, sizeof(kek));
    return ok ? TRUE : FALSE;
}

/* A new key set under the cached master password. The store stays
 * uninitialised when no random data key can be drawn. */
bool NewKeySet(OruCredStore* store)
{
    GUID identifier;
    uint8_t dataKey[16];
    uint8_t kek[16];
    GUID verifier;
    uint8_t wrapped[16];
    if (!OruGuid_Generate(&identifier) || !DrawRandom(dataKey, sizeof(dataKey)))
        return false;
    const bool ok =
        DeriveKek(identifier, store->masterPassword, kek) &&
        AesEcb(kek, 128, MBEDTLS_AES_ENCRYPT, reinterpret_cast<const uint8_t*>(&identifier),
               reinterpret_cast<uint8_t*>(&verifier), 1) &&
        AesEcb(kek, 128, MBEDTLS_AES_ENCRYPT, dataKey, wrapped, 1);
    if (ok)
    {
        store->identifier = identifier;
        store->verifier = verifier;
        memcpy(store->dataKey, dataKey, 16);
        memcpy(store->wrappedKey, wrapped, 16);
        store->initialised = TRUE;
    }
    OruSecret_Wipe(dataKey, sizeof(dataKey));
    OruSecret_Wipe(kek, sizeof(kek));
    return ok;
}

/* Obtains the master password and checks it; on success the data key is
 * valid. */
bool OpenLocked(OruCredStore* store)
{
    if (!store->masterPassword)
    {
        const OruCallback* get = OruCallback_GetSlot(store->callbacks, kSlotGetMasterPassword);
        if (get)
        {
            store->masterPassword =
                OruCallback_Function<char*(OruCredStore*, void*)>(get)(store, get->context);
        }
    }
    if (!store->masterPassword)
    {
        /* A vault that has a key set is never given a new password: the
         * old one may come back (a keyring that is locked now), and a new
         * one would make the stored logins unreadable for good. */
        if (store->initialised)
            return false;
        ORU_WLOG_DBG(TAG, "a new master password will be generated");
        char* generated = OruCredStore_GenPassword(ORU_CRED_STORE_MASTER_PASSWORD_LENGTH);
        if (!generated)
            return false;
        const OruCallback* set = OruCallback_GetSlot(store->callbacks, kSlotSetMasterPassword);
        const BOOL stored = set ? OruCallback_Function<BOOL(OruCredStore*, const char*, void*)>(
                                      set)(store, generated, set->context)
                                : FALSE;
        if (!stored)
        {
            ORU_WLOG_WARN(TAG, "the master password could not be stored");
            OruSecret_FreeText(generated);
            return false;
        }
        store->masterPassword = generated;
    }
    if (!store->initialised && !NewKeySet(store))
        return false;
    return CheckPasswordLocked(store) == TRUE;
}

OruCredStoreEntry* FindEntry(OruCredStore* store, const char* host)
{
    const std::string key = HostKey(host);
    for (OruCredStoreEntry* node = store->entries; node; node = node->next)
    {
        if (EqualNoCase(HostKey(node->host), key))
            return node;
    }
    return nullptr;
}

OruCredStoreEntry* AppendEntry(OruCredStore* store, const char* host)
{
    const size_t length = host ? strlen(host) : 0;
    if (length == 0 || length >= ORU_CRED_STORE_HOST_SIZE)
        return nullptr;
    auto* entry = static_cast<OruCredStoreEntry*>(calloc(1, sizeof(OruCredStoreEntry)));
    if (!entry)
        return nullptr;
    memcpy(entry->host, host, length + 1);
    OruCredStoreEntry** tail = &store->entries;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    return entry;
}

bool GuidMember(const OruJsonValue* object, const char* name, GUID* out)
{
    const char* text = OruJson_ObjectGetString(object, name);
    return text && OruGuid_StrToBin(text, out);
}

void ReadEntry(OruCredStore* store, const char* name, const OruJsonValue* value)
{
    if (OruJson_Type(value) != ORU_JSON_OBJECT)
        return;
    OruCredStoreEntry* entry = FindEntry(store, name);
    if (!entry)
        entry = AppendEntry(store, name);
    if (!entry)
        return;
    entry->autoType = static_cast<uint32_t>(OruJson_ObjectGetNumber(value, "autoType"));
    GUID id;
    if (GuidMember(value, "autoId", &id))
        entry->autoId = id;

    const OruJsonValue* srp = OruJson_ObjectGet(value, "srp");
    if (srp)
        (void)HexField(OruJson_ObjectGetString(srp, "password"), entry->srpPassword,
                       kPasswordHexDigits);

    const OruJsonValue* srd = OruJson_ObjectGet(value, "srd");
    if (OruJson_Type(srd) != ORU_JSON_ARRAY)
        return;
    const size_t items = OruJson_ArrayCount(srd);
    if (items > ORU_CRED_STORE_MAX_SRD)
        ORU_WLOG_WARN(TAG, "entry exceeds max srd length (%d)", static_cast<int>(items));
    entry->srdCount = 0;
    for (size_t i = 0; i < items && entry->srdCount < ORU_CRED_STORE_MAX_SRD; i++)
    {
        const OruJsonValue* item = OruJson_ArrayGet(srd, i);
        if (OruJson_Type(item) != ORU_JSON_OBJECT)
            continue;
        const char* user = OruJson_ObjectGetString(item, "username");
        /* A user name the fixed field cannot hold is skipped, not cut. */
        if (user && strlen(user) >= ORU_CRED_STORE_USERNAME_SIZE)
            continue;
        OruCredStoreLogin& login = entry->logins[entry->srdCount];
        memset(&login, 0, sizeof(login));
        if (user)
            memcpy(login.username, user, strlen(user) + 1);
        (void)GuidMember(item, "id", &login.id);
        (void)HexField(OruJson_ObjectGetString(item, "password"), login.password,
                       kPasswordHexDigits);
        entry->srdCount++;
    }
}

void Load(OruCredStore* store)
{
    OruJsonValue* root = OruJson_ParseFile(store->vaultPath, 0);
    if (OruJson_Type(root) == ORU_JSON_OBJECT)
    {
        GUID identifier;
        GUID verifier;
        uint8_t key[16];
        if (GuidMember(root, "identifier", &identifier) &&
            GuidMember(root, "verifier", &verifier) &&
            HexField(OruJson_ObjectGetString(root, "key"), key, kKeyHexDigits))
        {
            store->identifier = identifier;
            store->verifier = verifier;
            memcpy(store->wrappedKey, key, 16);
            store->initialised = TRUE;
            const OruJsonValue* entries = OruJson_ObjectGet(root, "entries");
            if (OruJson_Type(entries) == ORU_JSON_OBJECT)
            {
                for (size_t i = 0; i < OruJson_ObjectCount(entries); i++)
                    ReadEntry(store, OruJson_ObjectNameAt(entries, i),
                              OruJson_ObjectValueAt(entries, i));
            }
        }
    }
    const OruJsonValue* shared = OruJson_ObjectGet(root, "sharedEntries");
    if (OruJson_Type(shared) == ORU_JSON_OBJECT)
        store->sharedEntries = OruJson_Clone(shared);
    if (!store->sharedEntries)
        store->sharedEntries = OruJson_NewObject();
    OruJson_Free(root);
}

bool SetGuid(OruJsonValue* object, const char* name, const GUID& guid)
{
    char text[ORU_GUID_STRING_SIZE];
    return OruGuid_BinToStr(&guid, text, 0) && OruJson_ObjectSetString(object, name, text) == 1;
}

bool SetHex(OruJsonValue* object, const char* name, const uint8_t* data, size_t size)
{
    char text[kPasswordHexDigits + 1];
    return OruString_BinToHex(data, text, size, 0) &&
           OruJson_ObjectSetString(object, name, text) == 1;
}

OruJsonValue* EntryToJson(const OruCredStoreEntry* entry)
{
    OruJsonValue* object = OruJson_NewObject();
    if (!object)
        return nullptr;
    bool ok = OruJson_ObjectSetInteger(object, "autoType", entry->autoType) == 1;
    if (ok && !OruGuid_IsNil(&entry->autoId))
        ok = SetGuid(object, "autoId", entry->autoId);
    if (ok && !IsZero(entry->srpPassword, sizeof(entry->srpPassword)))
    {
        OruJsonValue* srp = OruJson_NewObject();
        ok = srp && SetHex(srp, "password", entry->srpPassword, sizeof(entry->srpPassword));
        if (ok)
            ok = OruJson_ObjectSetValue(object, "srp", srp) == 1;
        else
            OruJson_Free(srp);
    }
    if (ok && entry->srdCount)
    {
        OruJsonValue* array = OruJson_NewArray();
        ok = array != nullptr;
        for (uint64_t i = 0; ok && i < entry->srdCount; i++)
        {
            const OruCredStoreLogin& login = entry->logins[i];
            OruJsonValue* item = OruJson_NewObject();
            ok = item && OruJson_ObjectSetString(item, "username", login.username) == 1 &&
                 SetGuid(item, "id", login.id) &&
                 SetHex(item, "password", login.password, sizeof(login.password));
            if (ok)
                ok = OruJson_ArrayAppendValue(array, item) == 1;
            else
                OruJson_Free(item);
        }
        if (ok)
            ok = OruJson_ObjectSetValue(object, "srd", array) == 1;
        else
            OruJson_Free(array);
    }
    if (!ok)
    {
        OruJson_Free(object);
        return nullptr;
    }
    return object;
}

OruCredStoreLogin* FindLogin(OruCredStoreEntry* entry, const GUID* id)
{
    for (uint64_t i = 0; id && i < entry->srdCount; i++)
    {
        if (OruGuid_IsEqual(&entry->logins[i].id, id))
            return &entry->logins[i];
    }
    return nullptr;
}

std::string SharedKey(const GUID* guid)
{
    char text[ORU_GUID_STRING_SIZE] = {};
    if (!guid || !OruGuid_BinToStr(guid, text, 0))
        return std::string();
    return text;
}

char* CopyNonEmpty(const char* text) { return text && *text ? strdup(text) : nullptr; }

} // namespace

/* ---- Type conversions ---- */

uint8_t OruCredStore_OruCredStoreTypeToOruAuthType(uint8_t type)
{
    switch (type)
    {
    case 0:
        return 0;
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 8;
    default:
        return 255;
    }
}

uint8_t OruCredStore_OruAuthTypeToCredStoreType(uint8_t type)
{
    switch (type)
    {
    case 0:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return 255;
    }
}

/* ---- The store ---- */

OruCredStore* OruCredStore_Get(void)
{
    Lock lock(g_lock);
    if (g_store)
    {
        g_count++;
        return g_store;
    }
    auto* store = static_cast<OruCredStore*>(calloc(1, sizeof(OruCredStore)));
    if (!store)
        return nullptr;
    (void)OruCallback_Init(store->callbacks, kCallbackTemplate);
    memcpy(store->fileKey, ORU_SETTINGS_DEFAULT_VAULT_KEY_FILE_KEY, ORU_CRED_STORE_FILE_KEY_LENGTH);
    RegisterDefaults(store);
    store->app = OruApp_Get();
    const char* path = store->app ? OruApp_GetVaultFile(store->app) : nullptr;
    store->vaultPath = path ? strdup(path) : nullptr;
    if (!store->app || !store->vaultPath)
    {
        FreeStore(store);
        return nullptr;
    }
    Load(store);
    if (!store->sharedEntries)
    {
        FreeStore(store);
        return nullptr;
    }
    g_store = store;
    g_count = 1;
    return store;
}

void OruCredStore_Release(void)
{
    Lock lock(g_lock);
    if (g_count == 0)
        return;
    if (--g_count == 0)
    {
        FreeStore(g_store);
        g_store = nullptr;
    }
}

int OruCredStore_RegisterCallback(OruCredStore* store, const char* name, void (*function)(void),
                                  void* context)
{
    Lock lock(g_lock);
    if (!store || !name)
        return 0;
    size_t slot;
    if (strcmp(name, "GetMasterPassword") == 0)
        slot = kSlotGetMasterPassword;
    else if (strcmp(name, "SetMasterPassword") == 0)
        slot = kSlotSetMasterPassword;
    else
        return 0;
    if (!function)
    {
        RegisterDefaults(store);
        return 1;
    }
    store->callbacks[slot].function = function;
    store->callbacks[slot].context = context;
    return 1;
}

int OruCredStore_SetKeyFileKey(OruCredStore* store, const char* key)
{
    Lock lock(g_lock);
    if (!store || !key || strlen(key) != ORU_CRED_STORE_FILE_KEY_LENGTH)
        return 0;
    memcpy(store->fileKey, key, ORU_CRED_STORE_FILE_KEY_LENGTH);
    return 1;
}

char* OruCredStore_ReadKeyFile(OruCredStore* store, void* /*context*/)
{
    Lock lock(g_lock);
    if (!store || !store->app)
        return nullptr;
    size_t size = 0;
    char* data = OruFile_Load(OruApp_GetVaultKeyFile(store->app), &size, 0);
    if (!data)
        return nullptr;
    char* result = nullptr;
    uint32_t magic = 0;
    uint32_t length = 0;
    uint32_t last = 1;
    if (size == ORU_CRED_STORE_KEY_FILE_SIZE)
    {
        memcpy(&magic, data, 4);
        memcpy(&length, data + 4, 4);
        memcpy(&last, data + 72, 4);
    }
    if (magic == ORU_CRED_STORE_KEY_FILE_MAGIC && length <= ORU_CRED_STORE_PASSWORD_SIZE &&
        last == 0)
    {
        uint8_t plain[ORU_CRED_STORE_PASSWORD_SIZE + 1] = {};
        if (AesEcb(reinterpret_cast<const uint8_t*>(store->fileKey), 256, MBEDTLS_AES_DECRYPT,
                   reinterpret_cast<const uint8_t*>(data + 8), plain, 4))
        {
            /* An empty password is no password. */
            if (plain[0])
                result = strdup(reinterpret_cast<const char*>(plain));
        }
        OruSecret_Wipe(plain, sizeof(plain));
    }
    OruSecret_Wipe(data, size);
    free(data);
    return result;
}

BOOL OruCredStore_WriteKeyFile(OruCredStore* store, const char* password, void* /*context*/)
{
    Lock lock(g_lock);
    if (!store || !store->app || !password)
        return FALSE;
    const size_t length = strlen(password);
    if (length > ORU_CRED_STORE_PASSWORD_SIZE)
        return FALSE;
    uint8_t plain[ORU_CRED_STORE_PASSWORD_SIZE] = {};
    memcpy(plain, password, length);
    uint8_t file[ORU_CRED_STORE_KEY_FILE_SIZE] = {};
    const uint32_t magic = ORU_CRED_STORE_KEY_FILE_MAGIC;
    const uint32_t length32 = static_cast<uint32_t>(length);
    memcpy(file, &magic, 4);
    memcpy(file + 4, &length32, 4);
    BOOL ok = AesEcb(reinterpret_cast<const uint8_t*>(store->fileKey), 256, MBEDTLS_AES_ENCRYPT,
                     plain, file + 8, 4)
                  ? TRUE
                  : FALSE;
    if (ok)
        ok = OruFile_SaveEx(OruApp_GetVaultKeyFile(store->app), file, sizeof(file),
                            ORU_FILE_PRIVATE);
    OruSecret_Wipe(plain, sizeof(plain));
    return ok;
}

BOOL OruCredStore_CheckMasterPassword(OruCredStore* store)
{
    Lock lock(g_lock);
    /* Listing stored names needs an opened vault, never a new key set. */
    if (!store || !store->initialised)
        return FALSE;
    return OpenLocked(store) ? TRUE : FALSE;
}

BOOL OruCredStore_CheckPassword(OruCredStore* store)
{
    Lock lock(g_lock);
    if (!store)
        return FALSE;
    return CheckPasswordLocked(store);
}

BOOL OruCredStore_IsInitialised(OruCredStore* store)
{
    Lock lock(g_lock);
    return store && store->initialised ? TRUE : FALSE;
}

int OruCredStore_Save(OruCredStore* store)
{
    Lock lock(g_lock);
    if (!store || !OpenLocked(store))
        return 0;
    OruJsonValue* root = OruJson_NewObject();
    OruJsonValue* entries = OruJson_NewObject();
    bool ok = root && entries && SetGuid(root, "identifier", store->identifier) &&
              SetGuid(root, "verifier", store->verifier);
    if (ok)
    {
        uint8_t kek[16];
        uint8_t wrapped[16];
        ok = DeriveKek(store->identifier, store->masterPassword, kek) &&
             AesEcb(kek, 128, MBEDTLS_AES_ENCRYPT, store->dataKey, wrapped, 1) &&
             SetHex(root, "key", wrapped, sizeof(wrapped));
        if (ok)
            memcpy(store->wrappedKey, wrapped, 16);
        OruSecret_Wipe(kek, sizeof(kek));
    }
    for (OruCredStoreEntry* node = store->entries; ok && node; node = node->next)
    {
        OruJsonValue* object = EntryToJson(node);
        /* The later of two entries with the same name wins. */
        ok = object && OruJson_ObjectSetValue(entries, HostKey(node->host).c_str(), object) == 1;
    }
    if (ok)
    {
        ok = OruJson_ObjectSetValue(root, "entries", entries) == 1;
        entries = nullptr;
    }
    if (ok)
    {
        OruJsonValue* shared = OruJson_Clone(store->sharedEntries);
        ok = shared && OruJson_ObjectSetValue(root, "sharedEntries", shared) == 1;
    }
    OruJson_Free(entries);
    if (ok && !OruJson_SerializeToFile(root, store->vaultPath, ORU_JSON_PRETTY, ORU_FILE_PRIVATE))
    {
        ORU_WLOG_ERR(TAG, "failed to save credential store in %s", store->vaultPath);
        ok = false;
    }
    OruJson_Free(root);
    return ok ? 1 : 0;
}

char* OruCredStore_GenPassword(size_t length)
{
    if (length == 0 || length > 4096)
        return nullptr;
    auto* bytes = static_cast<uint8_t*>(malloc(length));
    char* text = static_cast<char*>(malloc(length + 1));
    if (!bytes || !text || !DrawRandom(bytes, length))
    {
        if (bytes)
            OruSecret_Wipe(bytes, length);
        free(bytes);
        free(text);
        return nullptr;
    }
    for (size_t i = 0; i < length; i++)
        text[i] = kPasswordAlphabet[bytes[i] % (sizeof(kPasswordAlphabet) - 1)];
    text[length] = '\0';
    OruSecret_Wipe(bytes, length);
    free(bytes);
    return text;
}

/* ---- Host entries ---- */

OruCredStoreEntry* OruCredStore_GetEntries(OruCredStore* store)
{
    Lock lock(g_lock);
    return store ? store->entries : nullptr;
}

OruCredStoreEntry* OruCredStoreEntry_GetNext(OruCredStoreEntry* entry)
{
    Lock lock(g_lock);
    return entry ? entry->next : nullptr;
}

size_t OruCredStore_GetElementCount(OruCredStoreEntry* head)
{
    Lock lock(g_lock);
    size_t count = 0;
    for (; head; head = head->next)
        count++;
    return count;
}

OruCredStoreEntry* OruCredStore_GetEntry(OruCredStore* store, const char* host, void* /*unused*/)
{
    Lock lock(g_lock);
    if (!store || !host)
        return nullptr;
    return FindEntry(store, host);
}

OruCredStoreEntry* OruCredStore_AddEntry(OruCredStore* store, const char* host, void* /*unused*/)
{
    Lock lock(g_lock);
    if (!store || !host)
        return nullptr;
    OruCredStoreEntry* entry = FindEntry(store, host);
    return entry ? entry : AppendEntry(store, host);
}

int OruCredStore_RemoveEntry(OruCredStore* store, OruCredStoreEntry* entry)
{
    Lock lock(g_lock);
    if (!store || !entry)
        return 0;
    for (OruCredStoreEntry** link = &store->entries; *link; link = &(*link)->next)
    {
        if (*link == entry)
        {
            *link = entry->next;
            entry->next = nullptr;
            return 1;
        }
    }
    return 0;
}

void OruCredStore_FreeEntries(OruCredStore* store)
{
    Lock lock(g_lock);
    if (!store)
        return;
    FreeEntryList(store->entries);
    store->entries = nullptr;
}

void OruCredStoreEntry_Free(OruCredStoreEntry* entry)
{
    if (!entry)
        return;
    OruSecret_Wipe(entry, sizeof(*entry));
    free(entry);
}

char* OruCredStoreEntry_GetHostname(OruCredStoreEntry* entry)
{
    Lock lock(g_lock);
    if (!entry)
        return nullptr;
    char* copy = static_cast<char*>(calloc(1, ORU_CRED_STORE_HOST_SIZE));
    if (copy)
    {
        const std::string key = HostKey(entry->host);
        memcpy(copy, key.c_str(), key.size() + 1);
    }
    return copy;
}

int OruCredStoreEntry_SetData(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                              const char* username, const char* password, int automatic)
{
    Lock lock(g_lock);
    if (!store || !entry || !password || !*password ||
        strlen(password) >= ORU_CRED_STORE_PASSWORD_SIZE ||
        (username && strlen(username) >= ORU_CRED_STORE_USERNAME_SIZE))
        return 0;
    /* A full SRD list or another type stores nothing and changes nothing,
     * the automatic-login setting included. */
    if (type != ORU_CRED_STORE_TYPE_SRP && type != ORU_CRED_STORE_TYPE_SRD)
        return 0;
    OruCredStoreLogin* slot = nullptr;
    if (type == ORU_CRED_STORE_TYPE_SRD)
    {
        if (username && *username)
        {
            for (uint64_t i = 0; i < entry->srdCount && !slot; i++)
            {
                if (EqualNoCase(entry->logins[i].username, username))
                    slot = &entry->logins[i];
            }
        }
        if (!slot && entry->srdCount >= ORU_CRED_STORE_MAX_SRD)
            return 0;
    }
    if (!OpenLocked(store))
        return 0;
    uint8_t field[ORU_CRED_STORE_PASSWORD_SIZE];
    if (!EncryptField(store, password, field))
        return 0;
    if (type == ORU_CRED_STORE_TYPE_SRP)
    {
        memcpy(entry->srpPassword, field, sizeof(field));
        if (automatic == 1)
        {
            entry->autoType = ORU_CRED_STORE_TYPE_SRP;
            (void)OruGuid_SetNil(&entry->autoId);
        }
        OruSecret_Wipe(field, sizeof(field));
        return 1;
    }
    if (!slot)
    {
        GUID id;
        if (!OruGuid_Generate(&id))
            return 0;
        slot = &entry->logins[entry->srdCount++];
        memset(slot, 0, sizeof(*slot));
        slot->id = id;
        if (username)
            memcpy(slot->username, username, strlen(username) + 1);
    }
    memcpy(slot->password, field, sizeof(field));
    OruSecret_Wipe(field, sizeof(field));
    if (automatic == 1)
    {
        entry->autoType = ORU_CRED_STORE_TYPE_SRD;
        entry->autoId = slot->id;
    }
    return 1;
}

int OruCredStoreEntry_ClearData(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                const GUID* id)
{
    Lock lock(g_lock);
    if (!store || !entry)
        return 0;
    if (type == ORU_CRED_STORE_TYPE_SRD)
    {
        OruCredStoreLogin* login = FindLogin(entry, id);
        if (!login)
            return 0;
        const size_t index = static_cast<size_t>(login - entry->logins);
        for (size_t i = index; i + 1 < entry->srdCount; i++)
            entry->logins[i] = entry->logins[i + 1];
        entry->srdCount--;
        OruSecret_Wipe(&entry->logins[entry->srdCount], sizeof(OruCredStoreLogin));
        return 1;
    }
    if (type == ORU_CRED_STORE_TYPE_SRP)
    {
        if (IsZero(entry->srpPassword, sizeof(entry->srpPassword)))
            return 0;
        if (entry->srdCount == 0 || entry->autoType == ORU_CRED_STORE_TYPE_SRP)
        {
            entry->autoType = ORU_CRED_STORE_TYPE_NONE;
            (void)OruGuid_SetNil(&entry->autoId);
        }
        memset(entry->srpPassword, 0, sizeof(entry->srpPassword));
        return 1;
    }
    return 0;
}

int OruCredStoreEntry_SetAutoLogin(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                   const GUID* id)
{
    Lock lock(g_lock);
    if (!store || !entry)
        return 0;
    entry->autoType = type;
    if (id)
        entry->autoId = *id;
    else
        (void)OruGuid_SetNil(&entry->autoId);
    return 1;
}

uint8_t OruCredStoreEntry_HasAutoLogin(OruCredStore* store, OruCredStoreEntry* entry, GUID** id)
{
    Lock lock(g_lock);
    if (!store || !entry)
        return 255;
    const bool hasSrp = !IsZero(entry->srpPassword, sizeof(entry->srpPassword));
    if (hasSrp && entry->srdCount == 0)
        return ORU_CRED_STORE_TYPE_SRP;
    if (entry->autoType == ORU_CRED_STORE_TYPE_SRP)
        return hasSrp ? ORU_CRED_STORE_TYPE_SRP : 0;
    if (entry->autoType == ORU_CRED_STORE_TYPE_SRD && id)
    {
        OruCredStoreLogin* login = FindLogin(entry, &entry->autoId);
        if (!login)
            return 0;
        auto* copy = static_cast<GUID*>(malloc(sizeof(GUID)));
        if (!copy)
            return 0;
        *copy = login->id;
        *id = copy;
        return ORU_CRED_STORE_TYPE_SRD;
    }
    return 0;
}

BOOL OruCredStoreEntry_HasPassword(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                   const GUID* id)
{
    Lock lock(g_lock);
    if (!store || !entry)
        return FALSE;
    if (type == ORU_CRED_STORE_TYPE_SRP)
        return IsZero(entry->srpPassword, sizeof(entry->srpPassword)) ? FALSE : TRUE;
    if (type == ORU_CRED_STORE_TYPE_SRD)
    {
        const OruCredStoreLogin* login = FindLogin(entry, id);
        return login && !IsZero(login->password, sizeof(login->password)) ? TRUE : FALSE;
    }
    return FALSE;
}

int64_t OruCredStoreEntry_GetElementCount(OruCredStore* store, OruCredStoreEntry* entry,
                                          uint8_t type)
{
    Lock lock(g_lock);
    if (!store || !entry)
        return -1;
    if (type == ORU_CRED_STORE_TYPE_SRD)
        return static_cast<int64_t>(entry->srdCount);
    if (type == ORU_CRED_STORE_TYPE_SRP)
        return IsZero(entry->srpPassword, sizeof(entry->srpPassword)) ? 0 : 1;
    return 0;
}

int OruCredStoreEntry_GetData(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                              size_t index, OruCredStoreLogin* login)
{
    Lock lock(g_lock);
    if (!store || !entry || !login || type != ORU_CRED_STORE_TYPE_SRD || index >= entry->srdCount)
        return 0;
    const OruCredStoreLogin& source = entry->logins[index];
    memset(login, 0, sizeof(*login));
    login->reserved = source.reserved;
    login->id = source.id;
    memcpy(login->username, source.username, sizeof(login->username));
    return 1;
}

int OruCredStoreEntry_GetUsername(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                  const GUID* id, char** out)
{
    Lock lock(g_lock);
    if (!store || !entry || !out)
        return 0;
    if (type == ORU_CRED_STORE_TYPE_SRD)
    {
        const OruCredStoreLogin* login = FindLogin(entry, id);
        if (login)
            *out = strdup(login->username);
    }
    return 1;
}

int OruCredStoreEntry_GetPassword(OruCredStore* store, OruCredStoreEntry* entry, uint8_t type,
                                  const GUID* id, char** out)
{
    Lock lock(g_lock);
    if (!store || !entry || !out)
        return 0;
    const uint8_t* field = nullptr;
    if (type == ORU_CRED_STORE_TYPE_SRP)
        field = entry->srpPassword;
    else if (type == ORU_CRED_STORE_TYPE_SRD)
    {
        const OruCredStoreLogin* login = FindLogin(entry, id);
        field = login ? login->password : nullptr;
    }
    if (!field || IsZero(field, ORU_CRED_STORE_PASSWORD_SIZE) || !OpenLocked(store))
        return 0;
    char* text = DecryptField(store, field);
    if (!text)
        return 0;
    *out = text;
    return 1;
}

/* ---- Shared entries and logins ---- */

uint8_t OruCredStore_GetSharedEntry(OruCredStore* store, const GUID* guid, char* username,
                                    size_t usernameSize, char* password, size_t passwordSize)
{
    Lock lock(g_lock);
    if (!store || !guid)
        return 0;
    const OruJsonValue* object = OruJson_ObjectGet(store->sharedEntries, SharedKey(guid).c_str());
    if (OruJson_Type(object) != ORU_JSON_OBJECT)
        return 0;
    const double number = OruJson_ObjectGetNumber(object, "type");
    const uint8_t type = number >= 0 && number <= 255 ? static_cast<uint8_t>(number) : 0;
    const char* user = OruJson_ObjectGetString(object, "username");
    if (username && usernameSize && user)
    {
        strncpy(username, user, usernameSize - 1);
        username[usernameSize - 1] = '\0';
    }
    uint8_t field[ORU_CRED_STORE_PASSWORD_SIZE];
    if (password && passwordSize >= ORU_CRED_STORE_PASSWORD_SIZE &&
        HexField(OruJson_ObjectGetString(object, "password"), field, kPasswordHexDigits) &&
        OpenLocked(store))
    {
        char* text = DecryptField(store, field);
        if (text)
        {
            const size_t length = strnlen(text, passwordSize - 1);
            memcpy(password, text, length);
            password[length] = '\0';
            OruSecret_FreeText(text);
        }
    }
    return type;
}

int OruCredStore_SetSharedEntry(OruCredStore* store, const GUID* guid, uint8_t type,
                                const char* username, const char* password)
{
    Lock lock(g_lock);
    if (!store || !guid)
        return 0;
    const std::string key = SharedKey(guid);
    if (type == 0)
    {
        if (OruJson_ObjectGet(store->sharedEntries, key.c_str()))
            (void)OruJson_ObjectRemove(store->sharedEntries, key.c_str());
        return 1;
    }
    if ((username && strlen(username) >= ORU_CRED_STORE_USERNAME_SIZE) ||
        (password && strlen(password) >= ORU_CRED_STORE_PASSWORD_SIZE))
        return 0;
    OruJsonValue* object = OruJson_NewObject();
    bool ok = object && OruJson_ObjectSetInteger(object, "type", type) == 1;
    if (ok && username && *username)
        ok = OruJson_ObjectSetString(object, "username", username) == 1;
    if (ok && password && *password)
    {
        uint8_t field[ORU_CRED_STORE_PASSWORD_SIZE];
        ok = OpenLocked(store) && EncryptField(store, password, field) &&
             SetHex(object, "password", field, sizeof(field));
        OruSecret_Wipe(field, sizeof(field));
    }
    if (ok)
        ok = OruJson_ObjectSetValue(store->sharedEntries, key.c_str(), object) == 1;
    else
        OruJson_Free(object);
    return ok ? 1 : 0;
}

int OruCredStore_GetLoginForId(OruCredStore* store, const GUID* guid, uint8_t* type,
                               char** username, char** password)
{
    Lock lock(g_lock);
    char user[ORU_CRED_STORE_USERNAME_SIZE] = {};
    char pass[ORU_CRED_STORE_PASSWORD_SIZE + 1] = {};
    const uint8_t found =
        OruCredStore_GetSharedEntry(store, guid, user, sizeof(user), pass, sizeof(pass));
    if (type)
        *type = found;
    if (found && username)
        *username = CopyNonEmpty(user);
    if (found && password)
        *password = CopyNonEmpty(pass);
    OruSecret_Wipe(pass, sizeof(pass));
    return found != 0 ? 1 : 0;
}

int OruCredStore_GetLoginForHost(OruCredStore* store, const char* host, uint8_t* type,
                                 char** username, char** password)
{
    Lock lock(g_lock);
    if (!store || !host || !username)
        return 0;
    OruCredStoreEntry* entry = FindEntry(store, host);
    GUID* id = nullptr;
    const uint8_t autoType = entry ? OruCredStoreEntry_HasAutoLogin(store, entry, &id) : 255;
    if (type)
        *type = autoType;
    char* user = nullptr;
    char* pass = nullptr;
    int result = 0;
    if (autoType == ORU_CRED_STORE_TYPE_SRP || autoType == ORU_CRED_STORE_TYPE_SRD)
    {
        if (autoType == ORU_CRED_STORE_TYPE_SRD)
            (void)OruCredStoreEntry_GetUsername(store, entry, autoType, id, &user);
        result = OruCredStoreEntry_GetPassword(store, entry, autoType, id, &pass);
    }
    free(id);
    if (result == 1)
    {
        *username = user;
        if (password)
            *password = pass;
        else
            OruSecret_FreeText(pass);
        return 1;
    }
    free(user);
    return 0;
}
