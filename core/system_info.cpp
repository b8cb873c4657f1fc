/*
 * The system-information record of this machine (see system_info.h): the
 * distribution from os-release, the kernel from uname.
 */
#include "core/system_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "utils/os_release.h"

namespace
{

/* Up to three dot-separated numbers at the start of text. */
void ParseVersion(const std::string& text, uint16_t numbers[3])
{
    size_t at = 0;
    for (int part = 0; part < 3; part++)
    {
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            return;
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            if (value > 0xFFFF)
                value = 0xFFFF;
            at++;
        }
        numbers[part] = static_cast<uint16_t>(value);
        if (at >= text.size() || text[at] != '.')
            return;
        at++;
    }
}

/* Copies text into a fixed string of capacity n, clamped to n - 1. */
void SetFixed(uint8_t* length, char* area, size_t n, const char* text)
{
    const size_t used = strnlen(text, n - 1);
    memcpy(area, text, used);
    area[used] = '\0';
    *length = static_cast<uint8_t>(used);
}

} // namespace

BOOL OruSystemInfo_GetOsReleaseValue(const char* text, const char* key, char* value,
                                     size_t valueSize)
{
    if (!text || !key || !value || valueSize == 0)
        return FALSE;
    const std::optional<std::string> found = OruOsRelease_GetValue(text, key);
    if (!found)
        return FALSE;
    snprintf(value, valueSize, "%s", found->c_str());
    return TRUE;
}

int OruSystemInfo_FillFromFile(ORU_SYSTEM_INFO* info, const char* osReleasePath)
{
    if (!info)
        return -1;
    memset(info, 0, sizeof(*info));
    info->hdr.typ = ORU_SYSTEM_INFO_GENERAL;
    info->platform = ORU_SYSTEM_PLATFORM_LINUX;
    info->platformDetail = ORU_SYSTEM_PLATFORM_LINUX;

    const std::optional<std::string> text = OruOsRelease_Read(osReleasePath);

    char name[64] = "Linux";
    char version[64] = "";
    if (text)
    {
        char value[64];
        if (OruSystemInfo_GetOsReleaseValue(text->c_str(), "NAME", value, sizeof(value)) &&
            value[0] != '\0')
            snprintf(name, sizeof(name), "%s", value);
        /* An unassigned key leaves the version empty. */
        (void)OruSystemInfo_GetOsReleaseValue(text->c_str(), "VERSION_ID", version,
                                              sizeof(version));
    }
    uint16_t numbers[3] = {0, 0, 0};
    ParseVersion(version, numbers);
    info->versionMajor = numbers[0];
    info->versionMinor = numbers[1];
    info->versionPatch = numbers[2];

    // The name may fill the whole text; the fixed string keeps 63 bytes.
    char numbersText[24];
    snprintf(numbersText, sizeof(numbersText), " %i.%i.%i", numbers[0], numbers[1], numbers[2]);
    const std::string display = std::string(name) + numbersText;
    SetFixed(&info->displayVersion.length, info->displayVersion.text, 64, display.c_str());

    struct utsname uts;
    if (uname(&uts) == 0)
    {
        info->hdr.flags |= ORU_SYSTEM_INFO_FLAG_KERNEL;
        SetFixed(&info->kernelName.length, info->kernelName.text, 16, uts.sysname);
        SetFixed(&info->machine.length, info->machine.text, 16, uts.machine);
        SetFixed(&info->release.length, info->release.text, 32, uts.release);
        SetFixed(&info->kernelVersion.length, info->kernelVersion.text, 128, uts.version);
    }
    return 1;
}

int OruSystemInfo_Fill(ORU_SYSTEM_INFO* info) { return OruSystemInfo_FillFromFile(info, nullptr); }
