/*
 * The system report's files (wisp_report_writer.h).
 */
#include "platform/linux/app/wisp_report_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/file.h"
#include "utils/json.h"
#include "utils/yarc.h"

namespace quor::app
{

namespace
{

/* Longest report file name before its extension, in bytes. */
constexpr size_t kMaxNameBytes = 200;

/* Folders still to remove when the process ends (also by quick_exit). */
std::mutex g_foldersLock;
std::set<std::string>* g_folders = nullptr;

void RemoveFolderNow(const std::string& path)
{
    DIR* folder = opendir(path.c_str());
    if (folder)
    {
        const int fd = dirfd(folder);
        while (const dirent* entry = readdir(folder))
        {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            /* Only our files live here; a link is removed, never followed. */
            (void)unlinkat(fd, entry->d_name, 0);
        }
        closedir(folder);
    }
    (void)rmdir(path.c_str());
}

void RemoveFoldersAtExit()
{
    std::lock_guard<std::mutex> guard(g_foldersLock);
    if (!g_folders)
        return;
    for (const std::string& path : *g_folders)
        RemoveFolderNow(path);
    g_folders->clear();
}

void RegisterFolder(const std::string& path)
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       (void)atexit(RemoveFoldersAtExit);
                       (void)at_quick_exit(RemoveFoldersAtExit);
                   });
    std::lock_guard<std::mutex> guard(g_foldersLock);
    if (!g_folders)
        g_folders = new std::set<std::string>();
    g_folders->insert(path);
}

bool WriteText(FILE* file, const std::string& text)
{
    return text.empty() || fwrite(text.data(), 1, text.size(), file) == text.size();
}

/* The compact JSON text of value, made script-safe; false when it cannot
 * be written. */
bool ScriptJson(const OruJsonValue* value, std::string* text)
{
    char* json = OruJson_Serialize(value, 0);
    if (!json)
        return false;
    *text = OruWispReport_ScriptSafe(json);
    free(json);
    return true;
}

bool ScriptJsonString(const std::string& title, std::string* text)
{
    OruJsonValue* value = OruJson_NewString(title.c_str());
    if (!value)
        return false;
    const bool ok = ScriptJson(value, text);
    OruJson_Free(value);
    return ok;
}

bool WritePage(FILE* file, const OruJsonValue* value, const std::string& title, bool customQuery,
               const OruWispReportResources& resources)
{
    std::string titleJson;
    std::string dataJson;
    if (!ScriptJsonString(title, &titleJson) || !ScriptJson(value, &dataJson))
        return false;
    return WriteText(file, "<!DOCTYPE html><html lang=\"en\"><head>") &&
           OruWispReport_WriteSection(file, ORU_WISP_REPORT_HEAD, resources) > 0 &&
           WriteText(file, "</head><body>") &&
           OruWispReport_WriteSection(file, ORU_WISP_REPORT_BODY, resources) > 0 &&
           WriteText(file, "<script>") &&
           WriteText(file, "title = " + titleJson +
                               "\ndata = " + (customQuery ? "{ \"results\":" : "")) &&
           WriteText(file, dataJson) && WriteText(file, customQuery ? "}\n" : "\n") &&
           OruWispReport_WriteSection(file, ORU_WISP_REPORT_SCRIPT, resources) > 0 &&
           WriteText(file, "</script></body></html>");
}

} // namespace

bool OruWispReport_BundleResource(const char* name, std::string* text)
{
    if (!name || !text || !yarc_bundle_open(&yarc_report_bundle))
        return false;
    uint32_t size = 0;
    const uint8_t* data = yarc_bundle_find(&yarc_report_bundle, name, &size);
    if (data)
        text->assign(reinterpret_cast<const char*>(data), size);
    yarc_bundle_close(&yarc_report_bundle);
    return data != nullptr;
}

std::string OruWispReport_ScriptSafe(const std::string& json)
{
    std::string out;
    out.reserve(json.size() + 16);
    for (size_t i = 0; i < json.size(); i++)
    {
        const char c = json[i];
        /* Outside strings JSON has neither '<' nor these characters, so each
         * replacement is an escape inside a string and reads back the same. */
        if (json.compare(i, 2, "</") == 0)
            out += "<\\/", i += 1;
        else if (json.compare(i, 4, "<!--") == 0)
            out += "\\u003c!--", i += 3;
        else if (json.compare(i, 3, "\xE2\x80\xA8") == 0)
            out += "\\u2028", i += 2;
        else if (json.compare(i, 3, "\xE2\x80\xA9") == 0)
            out += "\\u2029", i += 2;
        else
            out += c;
    }
    return out;
}

int OruWispReport_WriteSection(FILE* file, const char* name,
                               const OruWispReportResources& resources)
{
    std::string text;
    if (!file || !name || !resources || !resources(name, &text) || text.empty())
        return -1;
    if (!WriteText(file, text))
        return -1;
    return static_cast<int>(text.size());
}

int OruWispReport_WriteToDisk(const OruJsonValue* value, const char* path, const std::string& title,
                              bool customQuery, const OruWispReportResources& resources)
{
    if (!value || !path)
        return -1;
    const int fd = OruWispReport_CreateFile(path);
    if (fd < 0)
        return errno == EEXIST ? 0 : -1;
    FILE* file = fdopen(fd, "w");
    if (!file)
    {
        close(fd);
        (void)unlink(path);
        return -1;
    }
    bool ok = WritePage(file, value, title, customQuery, resources);
    ok = fclose(file) == 0 && ok;
    if (!ok)
        (void)unlink(path);
    return ok ? 1 : -1;
}

std::string OruWispReport_DefaultTitle(const std::string& untitled, time_t now)
{
    char stamp[64] = {};
    struct tm local = {};
    if (localtime_r(&now, &local))
        (void)strftime(stamp, sizeof(stamp), "%FT%TZ", &local);
    return untitled + " " + stamp;
}

std::string OruWispReport_FileName(const std::string& title)
{
    char* sanitized = OruFile_SanitizeName(title.c_str(), '_');
    std::string name = sanitized ? sanitized : "";
    free(sanitized);
    /* Control characters (a pasted line break) make names no one can type. */
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    if (name.size() > kMaxNameBytes)
    {
        size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            cut--;
        name.resize(cut);
    }
    return name;
}

int OruWispReport_CreateFile(const char* path)
{
    if (!path)
    {
        errno = EINVAL;
        return -1;
    }
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool OruWispReport_MakeFolder(std::string* path)
{
    if (!path)
        return false;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quor-report-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return false;
    RegisterFolder(pattern);
    *path = pattern;
    return true;
}

void OruWispReport_RemoveFolder(const std::string& path)
{
    if (path.empty())
        return;
    RemoveFolderNow(path);
    std::lock_guard<std::mutex> guard(g_foldersLock);
    if (g_folders)
        g_folders->erase(path);
}

} // namespace quor::app
