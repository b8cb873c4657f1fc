/*
 * The application object: default folders, creating the layout, the
 * ".unique" identities, the counted process-wide object and the
 * identity-folder migration of installation tooling. The object is built on
 * the thread that first takes it; afterwards it is only read.
 */
#include "core/app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <winpr/path.h>

#include "utils/file.h"
#include "utils/file_access.h"
#include "utils/log_macros.h"
#include "utils/path.h"

#define TAG "OruApp"

struct oru_app
{
    char dataPath[ORU_PATH_MAX];
    char systemPath[ORU_PATH_MAX];
    char diagnosticsPath[ORU_PATH_MAX];
    char downloadPath[ORU_PATH_MAX];
    char logPath[ORU_PATH_MAX];
    char languagePath[ORU_PATH_MAX];
    char serverPath[ORU_PATH_MAX];
    char bookmarkPath[ORU_PATH_MAX];
    char configFile[ORU_PATH_MAX];
    char globalConfigFile[ORU_PATH_MAX];
    char logFile[ORU_PATH_MAX];
    char vaultFile[ORU_PATH_MAX];
    char vaultKeyFile[ORU_PATH_MAX];
    char knownHostsFile[ORU_PATH_MAX];
    OruUniqueId userId;
    OruUniqueId systemId;
    OruUniqueId serverId;
};

namespace
{

constexpr const char* kUniqueName = ".unique";
constexpr size_t kUniqueFileSize = ORU_GUID_STRING_SIZE;

/* Guards the process-wide pointer and count. */
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

OruApp* g_app = nullptr;
int32_t g_users = 0;

bool CopyPath(char* dst, const char* src)
{
    if (!src || strlen(src) >= ORU_PATH_MAX)
        return false;
    strcpy(dst, src);
    return true;
}

/* A folder from one of our variables: only an absolute path counts. */
bool EnvFolder(const char* name, char* dst)
{
    const char* value = getenv(name);
    return value && value[0] == '/' && CopyPath(dst, value);
}

bool HomeFolder(char* dst, const char* component)
{
    return OruPath_CombineKnown(dst, ORU_PATH_MAX, KNOWN_PATH_HOME, component);
}

/* $QUOR_DATA_DIR, else $XDG_CONFIG_HOME/Quor (the base directory rules
 * ignore a relative value), else ~/.config/Quor. */
void DefaultDataFolder(char* dst)
{
    if (EnvFolder(ORU_ENV_DATA_DIR, dst))
        return;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/' && OruPath_Combine(dst, ORU_PATH_MAX, xdg, "Quor"))
        return;
    if (!HomeFolder(dst, ".config/Quor"))
        dst[0] = '\0';
}

void DefaultSystemFolder(char* dst)
{
    if (!EnvFolder(ORU_ENV_SYSTEM_DIR, dst))
        CopyPath(dst, ORU_APP_SYSTEM_FOLDER);
}

void DefaultDownloadFolder(char* dst)
{
    if (!EnvFolder(ORU_ENV_DOWNLOAD_DIR, dst) && !HomeFolder(dst, "Downloads/Quor"))
        dst[0] = '\0';
}

/* Creates path with its parents; owner-only when asked. A folder whose mode
 * cannot be set (not ours) is used as it is, with a warning. */
bool MakeFolder(const char* path, bool ownerOnly)
{
    if (!OruFile_MakePath(path, nullptr, FALSE))
    {
        ORU_WLOG_ERR(TAG, "cannot create the folder %s", path);
        return false;
    }
    if (ownerOnly && chmod(path, 0700) != 0)
        ORU_WLOG_WARN(TAG, "cannot make %s owner-only: %s", path, strerror(errno));
    return true;
}

bool BuildFolder(char* dst, const char* base, const char* name, bool ownerOnly)
{
    if (!OruPath_Combine(dst, ORU_PATH_MAX, base, name))
    {
        ORU_WLOG_ERR(TAG, "path too long: %s/%s", base, name);
        return false;
    }
    return MakeFolder(dst, ownerOnly);
}

bool BuildFile(char* dst, const char* base, const char* name)
{
    if (OruPath_Combine(dst, ORU_PATH_MAX, base, name))
        return true;
    ORU_WLOG_ERR(TAG, "path too long: %s/%s", base, name);
    return false;
}

/* Reads folder/.unique: exactly 37 bytes, the GUID text (hex digits of
 * either case) and a zero byte. The text kept is regenerated in lower
 * case. */
bool ReadIdentity(const char* folder, OruUniqueId* id)
{
    char path[ORU_PATH_MAX];
    if (!OruPath_Combine(path, sizeof(path), folder, kUniqueName))
        return false;
    size_t size = 0;
    char* data = OruFile_Load(path, &size, 0);
    GUID guid;
    const bool valid = data && size == kUniqueFileSize && data[kUniqueFileSize - 1] == '\0' &&
                       OruGuid_StrToBin(data, &guid);
    free(data);
    if (!valid)
        return false;
    OruGuid_Copy(&id->guid, &guid);
    OruGuid_BinToStr(&id->guid, id->text, 0);
    return true;
}

/* A new identity, written owner-only to folder/.unique. A file that cannot
 * be written leaves the identity valid for this run. */
void CreateIdentity(const char* folder, OruUniqueId* id)
{
    if (!OruGuid_Generate(&id->guid))
    {
        ORU_WLOG_ERR(TAG, "no random bytes for a new identity");
        OruGuid_SetNil(&id->guid);
        id->text[0] = '\0';
        return;
    }
    OruGuid_BinToStr(&id->guid, id->text, 0);
    char path[ORU_PATH_MAX];
    if (!OruPath_Combine(path, sizeof(path), folder, kUniqueName) ||
        !OruFile_SaveEx(path, id->text, kUniqueFileSize, ORU_FILE_PRIVATE))
        ORU_WLOG_WARN(TAG, "cannot write the identity file in %s", folder);
}

void ReadOrCreateIdentity(const char* folder, OruUniqueId* id)
{
    if (!ReadIdentity(folder, id))
        CreateIdentity(folder, id);
}

} // namespace

/* ---- Construction and the singleton ---- */

OruApp* OruApp_New(BOOL init)
{
    auto* app = static_cast<OruApp*>(calloc(1, sizeof(OruApp)));
    if (app && init && OruApp_InitEx(app, FALSE) != 1)
    {
        OruApp_Free(app);
        return nullptr;
    }
    return app;
}

int OruApp_Init(OruApp* app) { return OruApp_InitEx(app, FALSE); }

int OruApp_InitEx(OruApp* app, BOOL systemMode)
{
    if (!app)
        return -1;
    if (!app->downloadPath[0])
        DefaultDownloadFolder(app->downloadPath);
    if (!app->systemPath[0])
        DefaultSystemFolder(app->systemPath);
    if (systemMode)
        CopyPath(app->dataPath, app->systemPath);
    if (!app->dataPath[0])
        DefaultDataFolder(app->dataPath);
    if (!app->dataPath[0])
    {
        ORU_WLOG_ERR(TAG, "no data folder: neither %s, XDG_CONFIG_HOME nor HOME is usable",
                     ORU_ENV_DATA_DIR);
        return -1;
    }

    /* The system folder is shared with other users' tools: its mode is the
     * administrator's, not ours. */
    const bool ownerOnly = !systemMode;
    if (!MakeFolder(app->dataPath, ownerOnly) ||
        !BuildFolder(app->serverPath, app->dataPath, "server", ownerOnly) ||
        !BuildFolder(app->languagePath, app->dataPath, "locales", ownerOnly) ||
        !BuildFolder(app->bookmarkPath, app->dataPath, "bookmarks", ownerOnly) ||
        !BuildFolder(app->diagnosticsPath, app->dataPath, "diagnostics", ownerOnly))
        return -1;

    if (!BuildFile(app->configFile, app->dataPath, "QuorOru.cfg") ||
        !BuildFile(app->globalConfigFile, app->systemPath, "QuorOru.cfg") ||
        !BuildFile(app->logPath, app->dataPath, "logs") ||
        !BuildFile(app->logFile, app->logPath, "QuorOru.log") ||
        !BuildFile(app->vaultFile, app->dataPath, "QuorOru.vault") ||
        !BuildFile(app->vaultKeyFile, app->dataPath, "QuorOru.ukey") ||
        !BuildFile(app->knownHostsFile, app->dataPath, "known_hosts"))
        return -1;

    ReadOrCreateIdentity(app->dataPath, &app->userId);
    ReadOrCreateIdentity(app->serverPath, &app->serverId);
    ReadIdentity(app->systemPath, &app->systemId);
    return 1;
}

void OruApp_Free(OruApp* app) { free(app); }

OruApp* OruApp_Get(void)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (!g_app)
        g_app = OruApp_New(TRUE);
    g_users++;
    return g_app;
}

OruApp* OruApp_GetOnce(BOOL init)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (g_app)
        return nullptr;
    g_app = OruApp_New(init);
    g_users++;
    return g_app;
}

void OruApp_Release(void)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (g_users > 0)
        g_users--;
    if (g_users == 0 && g_app)
    {
        OruApp_Free(g_app);
        g_app = nullptr;
    }
}

/* ---- Paths ---- */

BOOL OruApp_SetDataPath(OruApp* app, const char* path)
{
    return app && CopyPath(app->dataPath, path) ? TRUE : FALSE;
}

BOOL OruApp_SetDownloadPath(OruApp* app, const char* path)
{
    return app && CopyPath(app->downloadPath, path) ? TRUE : FALSE;
}

#define ORU_APP_GETTER(function, field)                                                            \
    const char* function(const OruApp* app) { return app ? app->field : nullptr; }

ORU_APP_GETTER(OruApp_GetDataPath, dataPath)
ORU_APP_GETTER(OruApp_GetSystemPath, systemPath)
ORU_APP_GETTER(OruApp_GetDiagnosticsPath, diagnosticsPath)
ORU_APP_GETTER(OruApp_GetDownloadPath, downloadPath)
ORU_APP_GETTER(OruApp_GetLogPath, logPath)
ORU_APP_GETTER(OruApp_GetLogFile, logFile)
ORU_APP_GETTER(OruApp_GetVaultFile, vaultFile)
ORU_APP_GETTER(OruApp_GetVaultKeyFile, vaultKeyFile)
ORU_APP_GETTER(OruApp_GetKnownHostsFile, knownHostsFile)
ORU_APP_GETTER(OruApp_GetLanguagePath, languagePath)
ORU_APP_GETTER(OruApp_GetBookmarkPath, bookmarkPath)
ORU_APP_GETTER(OruApp_GetServerPath, serverPath)
ORU_APP_GETTER(OruApp_GetConfigFile, configFile)

const char* OruApp_GetConfigFileEx(const OruApp* app, uint32_t flags)
{
    if (!app)
        return nullptr;
    return (flags & ORU_APP_SYSTEM) ? app->globalConfigFile : app->configFile;
}

/* ---- Identities ---- */

const OruUniqueId* OruApp_GetUniqueId(const OruApp* app) { return app ? &app->userId : nullptr; }

const OruUniqueId* OruApp_GetServerUniqueId(const OruApp* app)
{
    return app ? &app->serverId : nullptr;
}

int OruApp_GetUniqueIdEx(const OruApp* app, uint32_t flags, const OruUniqueId** id)
{
    if (!app || !id)
        return -1;
    if (!(flags & ORU_APP_SYSTEM))
    {
        *id = &app->userId;
        return 1;
    }
    if (OruGuid_IsNil(&app->systemId.guid))
        return 0;
    *id = &app->systemId;
    return 1;
}

/* ---- Identity-folder migration ---- */

namespace
{

namespace fs = std::filesystem;

/* Renames from to to (which must not exist). Across file systems the tree
 * is copied and the source removed. */
bool MoveFolder(const char* from, const char* to)
{
    if (rename(from, to) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
    {
        fs::remove_all(to, error);
        return false;
    }
    fs::remove_all(from, error);
    return true;
}

bool SameFolder(const char* a, const char* b)
{
    char* realA = realpath(a, nullptr);
    char* realB = realpath(b, nullptr);
    const bool same = (realA && realB) ? strcmp(realA, realB) == 0 : strcmp(a, b) == 0;
    free(realA);
    free(realB);
    return same;
}

int Migrate(OruApp* app, bool verbose, int argc, char** argv)
{
    DefaultSystemFolder(app->systemPath);
    DefaultDataFolder(app->dataPath);
    if (app->dataPath[0])
        /* A path too long leaves serverPath as it was, empty: nothing to move. */
        (void)OruPath_Combine(app->serverPath, ORU_PATH_MAX, app->dataPath, "server");

    bool force = false;
    const char* from = nullptr;
    for (int i = 0; i < argc; i++)
    {
        if (!argv[i])
            continue;
        if (strcmp(argv[i], "--force") == 0)
            force = true;
        else if (strcmp(argv[i], "--from") == 0)
        {
            if (i + 1 >= argc)
            {
                if (verbose)
                    printf("the 'from' argument is missing\n");
                return 0;
            }
            from = argv[++i];
        }
    }

    char target[ORU_PATH_MAX];
    if (!OruPath_Combine(target, sizeof(target), app->systemPath, "server"))
        return -1000;
    OruUniqueId id = {};
    if (ReadIdentity(target, &id) && !force)
        return 0;
    const char* source = from ? from : app->serverPath;
    if (SameFolder(source, target))
        return -1001;
    if (!source[0] || !ReadIdentity(source, &id))
        return 0;

    char backup[ORU_PATH_MAX];
    if (snprintf(backup, sizeof(backup), "%s.bak", target) >= int(sizeof(backup)))
        return -1000;
    struct stat info;
    const bool hadTarget = lstat(target, &info) == 0;
    if (hadTarget)
    {
        std::error_code error;
        fs::remove_all(backup, error);
        if (rename(target, backup) != 0)
            return -1002;
    }

    const bool moved = MoveFolder(source, target);
    if (moved && OruFile_ResetAccess(target) == 1)
        return 1;
    /* Put everything back: the source first, so that the restored target
     * never replaces the only copy of the source's identity. */
    if (moved && !MoveFolder(target, source))
        ORU_WLOG_ERR(TAG, "cannot move %s back to %s", target, source);
    if (hadTarget && rename(backup, target) != 0)
        ORU_WLOG_ERR(TAG, "cannot restore %s from %s", target, backup);
    return -1003;
}

} // namespace

int OruApp_Process(BOOL verbose, int argc, char** argv)
{
    auto* app = static_cast<OruApp*>(calloc(1, sizeof(OruApp)));
    if (!app)
    {
        if (verbose)
            printf("failed with error %d\n", -1);
        return -1;
    }
    const int result = Migrate(app, verbose, argc, argv);
    if (result < 0 && verbose)
        printf("failed with error %d\n", result);
    OruApp_Free(app);
    return result;
}
