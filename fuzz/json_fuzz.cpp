/*
 * Fuzz target: JSON documents and the settings file. The first byte picks
 * the parser flags (bit 0 comments, bit 1 unique names) and, with bit 7,
 * the settings loader instead; the rest is the text.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/settings.h"
#include "utils/json.h"
#include "fuzz/fuzz_support.h"

namespace
{

void Document(const char* text, size_t length, uint32_t flags)
{
    OruJsonValue* value = OruJson_Parse(text, length, flags);
    if (!value)
        return;
    free(OruJson_Serialize(value, ORU_JSON_PRETTY));
    OruJson_Free(value);
}

/* The settings file the loader reads: one per process, in a private
 * temporary folder that goes at exit. */
const std::string& SettingsPath()
{
    static std::string folder;
    static std::string path;
    if (path.empty())
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oru_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()))
        {
            folder = pattern;
            path = folder + "/QuorOru.cfg";
            atexit(
                []
                {
                    unlink(path.c_str());
                    rmdir(folder.c_str());
                });
        }
    }
    return path;
}

void Settings(const uint8_t* text, size_t length)
{
    const std::string& path = SettingsPath();
    FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (!file)
        return;
    const bool written = fwrite(text, 1, length, file) == length;
    if (fclose(file) != 0 || !written)
        return;
    OruSettings* settings = OruSettings_New(0, nullptr);
    if (!settings)
        return;
    if (OruSettings_LoadFile(settings, path.c_str()) == 1)
    {
        (void)OruSettings_GetIntOption(settings, "AccessControl.Viewing");
        (void)OruSettings_GetBoolOption(settings, "ForceRelay");
    }
    OruSettings_Free(settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    if (data[0] & 0x80)
        Settings(data + 1, size - 1);
    else
        Document(reinterpret_cast<const char*>(data) + 1, size - 1, data[0] & 3);
    return 0;
}
