/*
 * The system-information record of this machine (see system_info.h): the
 * distribution from os-release, the kernel from uname.
 */
#include "core/system_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

/* os-release is a small text; anything larger is not one. */
constexpr size_t kMaxOsReleaseSize = 64 * 1024;

bool ReadSmallFile(const char* path, std::string* text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string data(kMaxOsReleaseSize + 1, '\0');
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    const size_t got = static_cast<size_t>(file.gcount());
    if (got > kMaxOsReleaseSize)
        return false;
    data.resize(got);
    *text = data;
    return true;
}

std::string Unquote(const std::string& raw)
{
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return raw.substr(1, raw.size() - 2);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    {
        std::string value;
        for (size_t i = 1; i + 1 < raw.size(); i++)
        {
            const char next = raw[i + 1];
            if (raw[i] == '\\' && i + 2 < raw.size() &&
                (next == '"' || next == '\\' || next == '$' || next == '`'))
            {
                value += next;
                i++;
            }
            else
                value += raw[i];
        }
        return value;
    }
    return raw;
}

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
    std::istringstream lines(text);
    std::string line;
    std::string found;
    bool assigned = false;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(lines, line))
    {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, prefix.size(), prefix) != 0)
            continue;
        found = Unquote(line.substr(prefix.size()));
        assigned = true;
    }
    if (!assigned)
        return FALSE;
    snprintf(value, valueSize, "%s", found.c_str());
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

    std::string text;
    bool haveText = false;
    if (osReleasePath)
        haveText = ReadSmallFile(osReleasePath, &text);
    else
        haveText = ReadSmallFile(ORU_OS_RELEASE_PATH, &text) ||
                   ReadSmallFile(ORU_OS_RELEASE_FALLBACK_PATH, &text);

    char name[64] = "Linux";
    char version[64] = "";
    if (haveText)
    {
        char value[64];
        if (OruSystemInfo_GetOsReleaseValue(text.c_str(), "NAME", value, sizeof(value)) &&
            value[0] != '\0')
            snprintf(name, sizeof(name), "%s", value);
        /* An unassigned key leaves the version empty. */
        (void)OruSystemInfo_GetOsReleaseValue(text.c_str(), "VERSION_ID", version, sizeof(version));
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
