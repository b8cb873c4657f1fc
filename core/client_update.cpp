/*
 * The update check; see client_update.h.
 */
#include "core/client_update.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "core/version.h"
#include "rtc/curl.h"
#include "utils/log_macros.h"
#include "utils/stream.h"

#define TAG "OruClientUpdate"

namespace
{

/* The page grows from this size as bytes arrive. */
constexpr size_t kPageStart = 4096;

/* One host label character, or the separators a name, an IPv4 address or a
 * bracketed IPv6 address with a port may hold. */
bool IsHostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' ||
           c == '[' || c == ']';
}

void FormatVersion(char (&out)[16], unsigned major, unsigned minor, unsigned patch, bool* ok)
{
    const int n = snprintf(out, sizeof(out), "%u.%u.%u", major, minor, patch);
    *ok = n > 0 && static_cast<size_t>(n) < sizeof(out);
}

/* One part of the published text with strtol's rules, cut to 16 bits. */
uint16_t ReadPart(const char* text, const char** end)
{
    char* stop = nullptr;
    const long value = strtol(text, &stop, 10);
    *end = stop;
    return static_cast<uint16_t>(value);
}

} // namespace

OruClientUpdateInfo* OruClientUpdate_New(void)
{
    auto* info = static_cast<OruClientUpdateInfo*>(calloc(1, sizeof(OruClientUpdateInfo)));
    if (info)
        strcpy(info->host, ORU_CLIENT_UPDATE_DEFAULT_HOST);
    return info;
}

void OruClientUpdate_Free(OruClientUpdateInfo* info) { free(info); }

BOOL OruClientUpdate_IsValidHost(const char* host)
{
    if (!host || !host[0] || strlen(host) >= ORU_CLIENT_UPDATE_HOST_SIZE)
        return FALSE;
    for (const char* c = host; *c; c++)
    {
        if (!IsHostCharacter(*c))
            return FALSE;
    }
    return TRUE;
}

BOOL OruClientUpdate_SetHost(OruClientUpdateInfo* info, const char* host)
{
    if (!info || !OruClientUpdate_IsValidHost(host))
        return FALSE;
    strcpy(info->host, host);
    return TRUE;
}

const char* OruClientUpdate_GetCurrentVersion(const OruClientUpdateInfo* info)
{
    return info ? info->current : nullptr;
}

const char* OruClientUpdate_GetLatestVersion(const OruClientUpdateInfo* info)
{
    return info ? info->latest : nullptr;
}

int OruClientUpdate_Check(const OruClientUpdateInfo* info, char** page)
{
    if (!info || !page)
        return -1;
    *page = nullptr;
    int result = -1;
    if (!OruClientUpdate_IsValidHost(info->host))
        result = -1002;
    else
    {
        OruStreamPtr stream(OruStream_New(nullptr, kPageStart, TRUE));
        CURL* curl = stream ? curl_easy_init() : nullptr;
        if (!curl)
            result = -1001;
        else
        {
            const std::string url = std::string("https://") + info->host + ORU_CLIENT_UPDATE_PATH;
            /* FALSE means only that libcurl keeps its own trust anchors. */
            (void)OruCurl_Config(curl);
            OruStream_SetLength(stream.get(), 0);
            const bool set =
                OruCurl_SetUrl(curl, url.c_str()) == 1 &&
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OruCurl_WriteCallback) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, stream.get()) == CURLE_OK;
            if (!set || OruCurl_Perform(curl, FALSE, nullptr) != CURLE_OK)
                result = -1003;
            else if (!OruStream_EnsureRemainingCapacity(stream.get(), 1))
                result = -1004;
            else
            {
                const size_t length = OruStream_GetPosition(stream.get());
                char* copy = static_cast<char*>(malloc(length + 1));
                if (!copy)
                    result = -1005;
                else
                {
                    memcpy(copy, OruStream_Buffer(stream.get()), length);
                    copy[length] = '\0';
                    *page = copy;
                    result = 1;
                }
            }
            OruCurl_Cleanup(curl);
        }
    }
    ORU_WLOG_DBG(TAG, "update check: %d", result);
    return result;
}

int OruClientUpdate_ExtractVersion(OruClientUpdateInfo* info, const char* page)
{
    if (!info || !page)
        return -1;
    const char* key = strstr(page, ORU_CLIENT_UPDATE_KEY);
    if (!key)
        return -1000;
    const char* equals = strchr(key, '=');
    if (!equals)
        return -1001;
    int length = 0;
    for (const char* c = equals + 1; *c && *c != '\r' && length < ORU_CLIENT_UPDATE_VERSION_MAX;
         c++)
        info->published[length++] = *c;
    info->published[length] = '\0';
    ORU_WLOG_DBG(TAG, "extract version: %s", info->published);
    return length;
}

int32_t OruClientUpdate_ParseVersion(const OruClientUpdateInfo* info, uint16_t* major,
                                     uint16_t* minor, uint16_t* patch)
{
    uint16_t parts[3] = {0, 0, 0};
    if (info && info->published[0])
    {
        const char* at = info->published;
        for (int i = 0; i < 3; i++)
        {
            parts[i] = ReadPart(at, &at);
            if (at[0] != '.' || at[1] == '\0')
                break;
            at++;
        }
    }
    if (major)
        *major = parts[0];
    if (minor)
        *minor = parts[1];
    if (patch)
        *patch = parts[2];
    const auto number = static_cast<int32_t>(OruVersion_Make64(parts[0], parts[1], parts[2]));
    ORU_WLOG_DBG(TAG, "update parse: %d", number);
    return number;
}

int OruClientUpdate_IsUpdateAvailable(OruClientUpdateInfo* info)
{
    if (!info)
        return -1;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    const uint64_t running = OruVersion_Get64(&major, &minor, &patch);
    bool ok = false;
    FormatVersion(info->current, major, minor, patch, &ok);
    if (!ok)
        return -1;
    char* page = nullptr;
    if (OruClientUpdate_Check(info, &page) <= 0)
        return -1;
    const int extracted = OruClientUpdate_ExtractVersion(info, page);
    free(page);
    if (extracted <= 0)
        return -1;
    const int32_t published = OruClientUpdate_ParseVersion(info, &major, &minor, &patch);
    if (published == 0)
        return -1;
    FormatVersion(info->latest, major, minor, patch, &ok);
    if (!ok)
        return -1;
    return running < static_cast<uint64_t>(static_cast<uint32_t>(published)) ? 1 : 0;
}
