/*
 * Fuzz target: "quor" URLs as the desktop hands them over, and text a user
 * types into the link field. Each input is parsed, applied to a settings
 * object, and turned into a link-service URL and a key URL; the checks
 * abort on a result that breaks the functions' promises.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/url_protocol.h"
#include "fuzz/fuzz_support.h"

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

void ParseAndExpand(const char* text)
{
    OruUrlProtocol* record = nullptr;
    if (!OruUrlProtocol_Parse(&record, text))
    {
        Check(record == nullptr);
        return;
    }
    Check(OruUrlProtocol_Parse(nullptr, text) == TRUE);
    Check(record->kind >= ORU_URL_PROTOCOL_TARGET_ID && record->kind <= ORU_URL_PROTOCOL_UNIQUE);
    Check((record->kind == ORU_URL_PROTOCOL_TARGET_ID) == (record->targetId != nullptr));
    Check((record->kind != ORU_URL_PROTOCOL_TARGET_ID) == (record->link != nullptr));
    OruSettings* settings = OruSettings_New(0, nullptr);
    if (settings)
    {
        Check(OruUrlProtocol_Expand(record, settings) == 1);
        OruSettings_Free(settings);
    }
    OruUrlProtocol_Free(record);
}

void CreateUrls(const char* text)
{
    char* url = OruUrlProtocol_CreateUrl(text);
    if (url)
    {
        char* key = OruUrlProtocol_CreateKeyUrl(url);
        if (key)
        {
            Check(strncmp(key, "https://", 8) == 0);
            Check(strstr(key, "/key/") != nullptr);
            Check(strchr(key, '?') == nullptr);
            free(key);
        }
        free(url);
    }
    free(OruUrlProtocol_CreateKeyUrl(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseAndExpand(text.c_str());
    CreateUrls(text.c_str());
    return 0;
}
