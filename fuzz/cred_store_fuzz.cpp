/*
 * Fuzz target: the credential vault's files. The first byte picks the file:
 * bit 0 clear, the vault ("QuorOru.vault", JSON) with a fixed key file
 * beside it; bit 0 set, the vault key file ("QuorOru.ukey") under a fixed
 * vault. The rest is the file's bytes. Each input loads a fresh store in a
 * private data folder and reads every entry and login it holds.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "auth/cred_store.h"
#include "core/app.h"
#include "fuzz/fuzz_support.h"
#include "utils/env.h"
#include "utils/secret.h"

namespace
{

/* The data folder of this process, removed at exit. */
const std::string& DataFolder()
{
    static std::string folder;
    if (folder.empty())
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oru_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) && OruEnv_Set(ORU_ENV_DATA_DIR, pattern.c_str()))
        {
            folder = pattern;
            atexit(
                []
                {
                    std::error_code error;
                    std::filesystem::remove_all(folder, error);
                });
        }
    }
    return folder;
}

bool Write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = size == 0 || fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && written;
}

/* A key file of the default key holding "m" and a vault with one entry. */
const uint8_t kKeyFile[76] = {0x55, 0x4b, 0x45, 0x59, 0x01};
const char kVault[] = "{\"identifier\":\"00112233-4455-6677-8899-aabbccddeeff\","
                      "\"verifier\":\"00112233-4455-6677-8899-aabbccddeeff\",\"key\":"
                      "\"00112233445566778899aabbccddeeff\",\"entries\":{\"h\":{\"autoType\":3}}}";

void Exercise()
{
    OruCredStore* store = OruCredStore_Get();
    if (!store)
        return;
    for (OruCredStoreEntry* entry = OruCredStore_GetEntries(store); entry;
         entry = OruCredStoreEntry_GetNext(entry))
    {
        free(OruCredStoreEntry_GetHostname(entry));
        GUID* id = nullptr;
        (void)OruCredStoreEntry_HasAutoLogin(store, entry, &id);
        free(id);
        const int64_t count = OruCredStoreEntry_GetElementCount(store, entry, 3);
        for (int64_t i = 0; i < count; i++)
        {
            OruCredStoreLogin login;
            char* password = nullptr;
            if (OruCredStoreEntry_GetData(store, entry, 3, static_cast<size_t>(i), &login) == 1 &&
                OruCredStoreEntry_GetPassword(store, entry, 3, &login.id, &password) == 1)
                OruSecret_FreeText(password);
        }
    }
    uint8_t type = 0;
    char* user = nullptr;
    char* password = nullptr;
    if (OruCredStore_GetLoginForHost(store, "h", &type, &user, &password) == 1)
    {
        free(user);
        OruSecret_FreeText(password);
    }
    OruSecret_FreeText(OruCredStore_ReadKeyFile(store, nullptr));
    OruCredStore_Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1 || DataFolder().empty())
        return 0;
    const std::string vault = DataFolder() + "/QuorOru.vault";
    const std::string keyFile = DataFolder() + "/QuorOru.ukey";
    const bool keyFileInput = (data[0] & 1) != 0;
    const bool ok =
        keyFileInput
            ? Write(keyFile, data + 1, size - 1) &&
                  Write(vault, reinterpret_cast<const uint8_t*>(kVault), sizeof(kVault) - 1)
            : Write(vault, data + 1, size - 1) && Write(keyFile, kKeyFile, sizeof(kKeyFile));
    if (ok)
        Exercise();
    return 0;
}
