/*
 * The package repository; see binary_repo.h.
 */
#include "core/binary_repo.h"
#include "core/binary_repo_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <curl/curl.h>
#include <winpr/handle.h>
#include <winpr/path.h>
#include <winpr/synch.h>
#include <winpr/sysinfo.h>

#include "rtc/crypto.h"
#include "rtc/curl.h"
#include "utils/archive.h"
#include "utils/call_gate.h"
#include "utils/file.h"
#include "utils/hash_table.h"
#include "utils/log_macros.h"
#include "utils/path.h"
#include "utils/stream.h"
#include "utils/string.h"

#define TAG "OruBinaryRepo"

namespace
{

/* One row of the package table. */
struct PackageRow
{
    int32_t id;
    const char* name;
    const char* archive;
    const char* binary;
    uint8_t os;
    uint8_t arch;
};

/* Every tool for every platform; ended by the row whose id is 0. */
constexpr PackageRow kPackages[] = {
    {ORU_BINARY_PACKAGE_WISP, "wisp", "wisp.7z", "wisp.exe", 1, 1},
    {ORU_BINARY_PACKAGE_WISP, "wisp", "wisp.7z", "wisp.exe", 1, 2},
    {ORU_BINARY_PACKAGE_WISP, "wisp", "wisp.7z", "wisp", 2, 2},
    {ORU_BINARY_PACKAGE_WISP, "wisp", "wisp.7z", "wisp", 4, 1},
    {ORU_BINARY_PACKAGE_WISP, "wisp", "wisp.7z", "wisp", 4, 2},
    {0, nullptr, nullptr, nullptr, 0, 0},
};

constexpr uint8_t kThisOs = 4;
#if defined(__x86_64__)
constexpr uint8_t kThisArch = 2;
#elif defined(__i386__)
constexpr uint8_t kThisArch = 1;
#else
constexpr uint8_t kThisArch = 0;
#endif

constexpr size_t kUrlSize = 256;
constexpr size_t kHashLength = 64;
/* The version text's first characters that are read. */
constexpr size_t kVersionRead = 16;
/* How long a locked initialisation waits for the package. */
constexpr DWORD kInitWaitMs = 10000;
/* The hash is read in pieces of this size. */
constexpr size_t kHashChunk = 64 * 1024;

const char* OsName(uint8_t id)
{
    switch (id)
    {
    case 1:
        return "windows";
    case 2:
        return "macos";
    case 4:
        return "linux";
    default:
        return "unknown";
    }
}

const char* ArchName(uint8_t id)
{
    switch (id)
    {
    case 1:
        return "x86";
    case 2:
        return "x86_64";
    default:
        return "unknown";
    }
}

bool IsSet(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

/* The package's semaphore, count 1: a flag under a mutex with a
 * manual-reset event that stands set while nobody holds it, so that a
 * waiter waits for it together with the stop and cancel events and gives
 * up on either without having taken it. */
class PackageLock
{
public:
    enum Result
    {
        kTaken,
        kTimedOut,
        kStopped,
        kFailed
    };

    PackageLock() : free_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}
    ~PackageLock()
    {
        if (free_)
            (void)CloseHandle(free_);
    }
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;

    bool Ok() const { return free_ != nullptr; }

    /* Takes the lock, waiting at most timeoutMs (INFINITE: no limit) and
     * giving up as soon as stop or cancel (either may be NULL) is set. */
    Result Acquire(HANDLE stop, HANDLE cancel, DWORD timeoutMs)
    {
        const ULONGLONG start = GetTickCount64();
        for (;;)
        {
            HANDLE handles[3];
            DWORD count = 0;
            if (stop)
                handles[count++] = stop;
            if (cancel)
                handles[count++] = cancel;
            handles[count++] = free_;
            DWORD wait = INFINITE;
            if (timeoutMs != INFINITE)
            {
                const ULONGLONG spent = GetTickCount64() - start;
                wait = spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
            }
            const DWORD result = WaitForMultipleObjects(count, handles, FALSE, wait);
            if (result == WAIT_TIMEOUT)
                return kTimedOut;
            if (result >= WAIT_OBJECT_0 + count)
                return kFailed;
            if (handles[result - WAIT_OBJECT_0] != free_)
                return kStopped;
            std::lock_guard<std::mutex> guard(mutex_);
            if (!held_)
            {
                held_ = true;
                (void)ResetEvent(free_);
                return kTaken;
            }
            /* Another waiter took it between the wake-up and the lock:
             * wait for the event again. */
        }
    }

    void Release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = false;
        (void)SetEvent(free_);
    }

private:
    std::mutex mutex_;
    bool held_ = false;
    HANDLE free_;
};

} // namespace

struct oru_binary_package
{
    const PackageRow* row = nullptr;
    PackageLock lock;
    HANDLE stop = nullptr;
    int32_t version[4] = {};
    char versionText[32] = {};
    char baseUrl[kUrlSize] = {};
    char packageUrl[kUrlSize] = {};
    char folder[ORU_PATH_MAX] = {};
    char expectedHash[kHashLength + 1] = {};
    std::atomic<bool> initialised{false};
    bool validated = false;
    std::atomic<int> state{ORU_BINARY_PACKAGE_IDLE};
    uint8_t os = 0;
    uint8_t arch = 0;
    /* Calls in flight, waited for before the package is freed. */
    OruCallGate calls;
};

struct oru_binary_repo
{
    char folder[ORU_PATH_MAX] = {};
    uint8_t os = kThisOs;
    uint8_t arch = kThisArch;
    OruHashTable* table = nullptr;
};

namespace
{

std::mutex gRepoLock;
OruBinaryRepo* gRepo = nullptr;
int gUsers = 0;

std::mutex gBaseLock;
std::string gBaseUrl = ORU_BINARY_REPO_DEFAULT_BASE_URL;

std::string CurrentBase()
{
    std::lock_guard<std::mutex> guard(gBaseLock);
    return gBaseUrl;
}

/* ---- Transfers ---- */

/* What ends a transfer early: the package's stop event and the caller's
 * cancel event. */
struct Interrupt
{
    HANDLE stop;
    HANDLE cancel;

    bool Set() const { return IsSet(stop) || IsSet(cancel); }
};

int Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const Interrupt*>(data)->Set() ? 1 : 0;
}

/* A text body that may not pass ORU_BINARY_REPO_MAX_TEXT bytes. */
size_t WriteText(char* data, size_t size, size_t count, void* stream)
{
    auto* s = static_cast<OruStream*>(stream);
    if (count != 0 && size > ORU_BINARY_REPO_MAX_TEXT / count)
        return 0;
    if (OruStream_GetPosition(s) + size * count > ORU_BINARY_REPO_MAX_TEXT)
        return 0;
    return OruCurl_WriteCallback(data, size, count, stream);
}

/* A body written to an open file, at most ORU_BINARY_REPO_MAX_DOWNLOAD
 * bytes of it. */
struct FileSink
{
    int fd;
    uint64_t written;
};

size_t WriteFile(char* data, size_t size, size_t count, void* sink)
{
    auto* into = static_cast<FileSink*>(sink);
    const int file = into->fd;
    if (count != 0 && size > ORU_BINARY_REPO_MAX_DOWNLOAD / count)
        return 0;
    const size_t total = size * count;
    if (total > ORU_BINARY_REPO_MAX_DOWNLOAD - into->written)
    {
        ORU_WLOG_WARN(TAG, "package download refused: larger than %llu bytes",
                      static_cast<unsigned long long>(ORU_BINARY_REPO_MAX_DOWNLOAD));
        return 0;
    }
    into->written += total;
    size_t written = 0;
    while (written < total)
    {
        const ssize_t n = write(file, data + written, total - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        written += static_cast<size_t>(n);
    }
    return total;
}

/* One GET of url through the core's HTTP client; the body goes to write
 * with sink. Without limit, the client's total time-out is lifted. TRUE
 * when the transfer succeeded (whatever the HTTP status). */
bool Get(const std::string& url, curl_write_callback write, void* sink, bool unlimited,
         const Interrupt& interrupt)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    /* FALSE means only that libcurl verifies with its own trust anchors. */
    (void)OruCurl_Config(curl);
    bool set = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress) == CURLE_OK &&
               curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &interrupt) == CURLE_OK &&
               OruCurl_SetUrl(curl, url.c_str()) == 1;
    if (set && unlimited)
        set = curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L) == CURLE_OK;
    /* A content server that cannot be reached (none configured, the machine
     * offline) is no fault: the tools just stay unavailable, so the reason
     * goes to the debug log only. */
    const CURLcode code = set ? curl_easy_perform(curl) : CURLE_FAILED_INIT;
    if (code != CURLE_OK)
        ORU_WLOG_DBG(TAG, "package download failed: %s", curl_easy_strerror(code));
    OruCurl_Cleanup(curl);
    return code == CURLE_OK;
}

/* The body of url as text, in a stream that starts at initial bytes. */
bool GetText(const std::string& url, size_t initial, const Interrupt& interrupt, std::string* text)
{
    OruStreamPtr stream(OruStream_New(nullptr, initial, TRUE));
    if (!stream)
        return false;
    OruStream_SetLength(stream.get(), 0);
    if (!Get(url, &WriteText, stream.get(), false, interrupt))
        return false;
    text->assign(reinterpret_cast<const char*>(OruStream_Buffer(stream.get())),
                 OruStream_GetPosition(stream.get()));
    return true;
}

/* The body of url into the file at path (replaced, never followed when a
 * link). */
bool GetFile(const std::string& url, const std::string& path, const Interrupt& interrupt)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    FileSink sink{fd, 0};
    const bool ok = Get(url, &WriteFile, &sink, true, interrupt);
    const bool closed = close(fd) == 0 || errno == EINTR;
    return ok && closed;
}

/* ---- Package steps ---- */

bool IsHttps(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

/* "%d.%d.%d-%d" over text, without the undefined results of sscanf on
 * numbers out of range (such a number ends the parse). The count of
 * numbers read. */
int ParseVersion(const char* text, int32_t (&numbers)[4])
{
    static constexpr char kSeparators[] = {'.', '.', '-'};
    const char* at = text;
    for (int i = 0; i < 4; i++)
    {
        char* end = nullptr;
        errno = 0;
        const long value = strtol(at, &end, 10);
        if (end == at || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
            return i;
        numbers[i] = static_cast<int32_t>(value);
        at = end;
        if (i < 3)
        {
            if (*at != kSeparators[i])
                return i + 1;
            at++;
        }
    }
    return 4;
}

bool Format(char* buffer, size_t size, const char* format, auto... args)
{
    const int n = snprintf(buffer, size, format, args...);
    return n >= 0 && static_cast<size_t>(n) < size;
}

/* Initialisation by the caller that holds the package (Algorithms of the
 * header): version, URLs and folder. 1 or -1. */
int InitPackage(OruBinaryPackage* package, HANDLE cancel)
{
    if (package->initialised.load(std::memory_order_acquire))
        return 1;
    const char* name = package->row->name;
    const std::string base = CurrentBase();
    if (!IsHttps(base))
    {
        ORU_WLOG_WARN(TAG, "package base URL without https refused (%s)", name);
        return -1;
    }
    if (!Format(package->baseUrl, sizeof(package->baseUrl), "%s/%s", base.c_str(), name))
        return -1;
    const Interrupt interrupt = {package->stop, cancel};
    std::string body;
    if (!GetText(std::string(package->baseUrl) + "/latest.txt", 17, interrupt, &body))
    {
        ORU_WLOG_DBG(TAG, "failed to download package version (%s)", name);
        return -1;
    }
    const std::string head = body.substr(0, kVersionRead);
    int32_t numbers[4] = {};
    if (ParseVersion(head.c_str(), numbers) < 4 || numbers[0] == 0)
        return -1;
    char versionText[sizeof(package->versionText)];
    char packageUrl[kUrlSize];
    char folder[ORU_PATH_MAX];
    if (!Format(versionText, sizeof(versionText), "%d.%d.%d-%d", numbers[0], numbers[1], numbers[2],
                numbers[3]) ||
        !Format(packageUrl, sizeof(packageUrl), "%s/%s/%s/%s", package->baseUrl, versionText,
                OsName(package->os), ArchName(package->arch)) ||
        !Format(folder, sizeof(folder), "%s/%s/%s", package->folder, name, versionText))
        return -1;
    /* Missing folders are made owner-only: the binary in them gets run. */
    if (LzMkPath(folder, 0) != 0)
        return -1;
    memcpy(package->version, numbers, sizeof(numbers));
    memcpy(package->versionText, versionText, sizeof(versionText));
    memcpy(package->packageUrl, packageUrl, sizeof(packageUrl));
    memcpy(package->folder, folder, sizeof(folder));
    package->initialised.store(true, std::memory_order_release);
    ORU_WLOG_INFO(TAG, "initialised package %s (%s) in %s", name, package->versionText,
                  package->folder);
    return 1;
}

/* Unpacks the binary from the archive to a new file beside its place, made
 * 0700, then renamed into place. */
bool Extract(const OruBinaryPackage* package, const std::string& archivePath,
             const std::string& binaryPath)
{
    OruArchive* archive = OruArchive_New();
    if (!archive)
        return false;
    OruArchive_SetUnpackLimit(archive, ORU_BINARY_REPO_MAX_UNPACKED);
    OruArchive_SetWorkLimit(archive, ORU_BINARY_REPO_MAX_WORK);
    bool ok = OruArchive_LoadFile(archive, archivePath.c_str()) == 1;
    if (ok)
    {
        std::string temporary =
            std::string(package->folder) + "/." + package->row->binary + ".XXXXXX";
        const int fd = mkostemp(temporary.data(), O_CLOEXEC);
        ok = fd >= 0;
        if (ok)
        {
            (void)close(fd);
            ok = OruArchive_ExtractFile(archive, package->row->binary, temporary.c_str()) == 1 &&
                 chmod(temporary.c_str(), 0700) == 0 &&
                 rename(temporary.c_str(), binaryPath.c_str()) == 0;
            if (!ok)
                (void)unlink(temporary.c_str());
        }
    }
    OruArchive_Free(archive);
    return ok;
}

/* The SHA-256 of the file as 64 lower-case hex digits; empty on failure. */
std::string FileHash(const std::string& path)
{
    FILE* file = OruFile_Open(path.c_str(), "rb");
    if (!file)
        return {};
    OruDigestCtx context;
    bool ok = oru_Digest_Init(&context, ORU_DIGEST_SHA256);
    std::string chunk(kHashChunk, '\0');
    while (ok)
    {
        const size_t n = fread(chunk.data(), 1, chunk.size(), file);
        if (n > 0)
            ok = oru_Digest_Update(&context, chunk.data(), n);
        if (n < chunk.size())
        {
            ok = ok && !ferror(file);
            break;
        }
    }
    (void)fclose(file);
    unsigned char digest[32];
    if (!ok || !oru_Digest_Final(&context, digest, sizeof(digest)))
    {
        oru_Digest_Free(&context);
        return {};
    }
    std::string hex(2 * sizeof(digest), '\0');
    if (!OruString_BinToHex(digest, hex.data(), sizeof(digest), ORU_HEX_NO_NUL))
        return {};
    return hex;
}

/* One pass of the update loop; the state it ends in, or -1 to go round
 * again after a binary on disk failed validation. */
int UpdateOnce(OruBinaryPackage* package, HANDLE cancel, bool* fresh)
{
    const char* name = package->row->name;
    const Interrupt interrupt = {package->stop, cancel};
    package->state.store(ORU_BINARY_PACKAGE_UPDATING);
    ORU_WLOG_DBG(TAG, "updating binary package (%s)", name);
    if (InitPackage(package, cancel) != 1)
    {
        /* Why was logged: a refused base URL as a warning, a server out of
         * reach at debug level. */
        ORU_WLOG_DBG(TAG, "failed to initialize package (%s)", name);
        return ORU_BINARY_PACKAGE_FAILED;
    }
    if (interrupt.Set())
        return ORU_BINARY_PACKAGE_UPDATING;
    const std::string binaryPath = std::string(package->folder) + "/" + package->row->binary;
    if (!OruFile_Exists(binaryPath.c_str()))
    {
        const std::string archivePath = std::string(package->folder) + "/" + package->row->archive;
        const bool got = GetFile(std::string(package->packageUrl) + "/" + package->row->archive,
                                 archivePath, interrupt);
        if (interrupt.Set())
            return ORU_BINARY_PACKAGE_UPDATING;
        if (!got)
        {
            ORU_WLOG_WARN(TAG, "failed to download binary package (%s)", name);
            return ORU_BINARY_PACKAGE_FAILED;
        }
        /* The archive is opened only once it is the one published: the
         * unpacker trusts the counts and sizes an archive announces. */
        std::string archiveHash;
        const bool hashed =
            GetText(std::string(package->packageUrl) + "/" + package->row->archive + ".sha256",
                    kHashLength + 1, interrupt, &archiveHash);
        if (interrupt.Set())
            return ORU_BINARY_PACKAGE_UPDATING;
        const std::string archiveActual = hashed ? FileHash(archivePath) : std::string();
        if (archiveActual.empty() || archiveActual != archiveHash.substr(0, kHashLength))
        {
            ORU_WLOG_WARN(TAG, "archive of binary package (%s) does not match its published hash",
                          name);
            (void)OruFile_Delete(archivePath.c_str());
            return ORU_BINARY_PACKAGE_FAILED;
        }
        if (!Extract(package, archivePath, binaryPath))
        {
            ORU_WLOG_WARN(TAG, "failed to extract binary package (%s)", name);
            return ORU_BINARY_PACKAGE_FAILED;
        }
        *fresh = true;
        if (interrupt.Set())
            return ORU_BINARY_PACKAGE_UPDATING;
    }
    if (!package->validated)
    {
        std::string text;
        const bool got =
            GetText(std::string(package->packageUrl) + "/" + package->row->binary + ".sha256",
                    kHashLength + 1, interrupt, &text);
        if (interrupt.Set())
            return ORU_BINARY_PACKAGE_UPDATING;
        if (!got)
        {
            ORU_WLOG_WARN(TAG, "failed to download hash for binary package (%s)", name);
            return ORU_BINARY_PACKAGE_FAILED;
        }
        const std::string expected = text.substr(0, kHashLength);
        memcpy(package->expectedHash, expected.c_str(), expected.size() + 1);
        const std::string actual = FileHash(binaryPath);
        package->validated = !actual.empty() && actual == expected;
        if (interrupt.Set())
            return ORU_BINARY_PACKAGE_UPDATING;
    }
    if (package->validated)
    {
        ORU_WLOG_DBG(TAG, "binary package ready (%s)", name);
        return ORU_BINARY_PACKAGE_READY;
    }
    ORU_WLOG_WARN(TAG, "failed to validate binary package (%s)", name);
    if (*fresh)
        return ORU_BINARY_PACKAGE_FAILED;
    ORU_WLOG_WARN(TAG, "retrying binary package (%s)", name);
    (void)OruFile_Delete(binaryPath.c_str());
    return -1;
}

/* ---- Packages and the repository ---- */

const PackageRow* FindRow(int32_t id, uint8_t os, uint8_t arch)
{
    for (const PackageRow* row = kPackages; row->id != 0; row++)
    {
        if (row->id == id && row->os == os && row->arch == arch)
            return row;
    }
    return nullptr;
}

void FreePackage(void* item)
{
    auto* package = static_cast<OruBinaryPackage*>(item);
    if (!package)
        return;
    /* Wakes every wait and transfer of the package, then waits until the
     * calls that are inside it have left. */
    if (package->stop)
        (void)SetEvent(package->stop);
    OruCallGate_Shut(&package->calls);
    if (package->stop)
        (void)CloseHandle(package->stop);
    delete package;
}

OruBinaryPackage* NewPackage(const OruBinaryRepo* repo, const PackageRow* row)
{
    auto* package = new (std::nothrow) OruBinaryPackage();
    if (!package)
        return nullptr;
    package->row = row;
    package->os = row->os;
    package->arch = row->arch;
    package->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    memcpy(package->folder, repo->folder, sizeof(package->folder));
    if (!package->stop || !package->lock.Ok())
    {
        FreePackage(package);
        return nullptr;
    }
    return package;
}

void FreeRepo(OruBinaryRepo* repo)
{
    if (!repo)
        return;
    OruHashTable_Free(repo->table);
    delete repo;
}

OruBinaryRepo* NewRepo()
{
    auto* repo = new (std::nothrow) OruBinaryRepo();
    if (!repo)
        return nullptr;
    if (!OruPath_CombineKnown(repo->folder, sizeof(repo->folder), KNOWN_PATH_HOME, ".quor") ||
        LzMkPath(repo->folder, 0) != 0)
    {
        ORU_WLOG_ERR(TAG, "cannot make the package folder under the home folder");
        delete repo;
        return nullptr;
    }
    repo->table = OruHashTable_New(TRUE, 0);
    if (!repo->table)
    {
        delete repo;
        return nullptr;
    }
    OruHashTable_SetHashFunction(repo->table, OruHashTable_StringHash);
    OruHashTable_SetKeyCompareFunction(repo->table, OruHashTable_StringCompare);
    OruHashTable_SetKeyCloneFunction(repo->table, OruHashTable_StringClone);
    OruHashTable_SetKeyFreeFunction(repo->table, OruHashTable_StringFree);
    OruHashTable_SetValueFreeFunction(repo->table, FreePackage);
    return repo;
}

} // namespace

OruBinaryRepo* OruBinaryRepo_Get(void)
{
    std::lock_guard<std::mutex> guard(gRepoLock);
    if (!gRepo)
    {
        gRepo = NewRepo();
        if (!gRepo)
            return nullptr;
    }
    gUsers++;
    return gRepo;
}

int OruBinaryRepo_Release(void)
{
    OruBinaryRepo* last = nullptr;
    int users = 0;
    {
        std::lock_guard<std::mutex> guard(gRepoLock);
        if (gUsers > 0 && --gUsers == 0)
        {
            last = gRepo;
            gRepo = nullptr;
        }
        users = gUsers;
    }
    /* Outside the lock: freeing waits for the packages' calls in flight. */
    FreeRepo(last);
    return users;
}

BOOL OruBinaryRepo_SetBaseUrl(const char* baseUrl)
{
    std::string text = baseUrl ? baseUrl : ORU_BINARY_REPO_DEFAULT_BASE_URL;
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    if (text.size() >= ORU_BINARY_REPO_BASE_URL_SIZE)
        return FALSE;
    std::lock_guard<std::mutex> guard(gBaseLock);
    gBaseUrl = text;
    return TRUE;
}

void OruBinaryRepo_SetPlatformForTesting(OruBinaryRepo* repo, uint8_t osId, uint8_t archId)
{
    if (!repo)
        return;
    OruHashTable_Lock(repo->table);
    repo->os = osId;
    repo->arch = archId;
    OruHashTable_Unlock(repo->table);
}

OruBinaryPackage* OruBinaryRepo_GetPackage(OruBinaryRepo* repo, int32_t packageId, BOOL init)
{
    if (!repo)
        return nullptr;
    OruBinaryPackage* package = nullptr;
    OruHashTable_Lock(repo->table);
    const PackageRow* row = FindRow(packageId, repo->os, repo->arch);
    if (row)
    {
        const std::string key =
            std::string(row->name) + "_" + OsName(row->os) + "_" + ArchName(row->arch);
        package =
            static_cast<OruBinaryPackage*>(OruHashTable_GetItemValue(repo->table, key.c_str()));
        if (!package)
        {
            package = NewPackage(repo, row);
            if (package && OruHashTable_Add(repo->table, key.c_str(), package) != 0)
            {
                FreePackage(package);
                package = nullptr;
            }
        }
    }
    OruHashTable_Unlock(repo->table);
    if (package && init)
        (void)OruBinaryPackage_Init(package, TRUE);
    return package;
}

int OruBinaryPackage_Init(OruBinaryPackage* package, BOOL lock)
{
    if (!package)
        return -1;
    OruCallGateScope call(&package->calls);
    if (!call.entered())
        return -1;
    if (!lock)
        return InitPackage(package, nullptr);
    if (package->initialised.load(std::memory_order_acquire))
        return 1;
    const PackageLock::Result taken = package->lock.Acquire(package->stop, nullptr, kInitWaitMs);
    if (taken != PackageLock::kTaken)
    {
        if (taken == PackageLock::kTimedOut)
            ORU_WLOG_DBG(TAG, "package initialization timed out waiting on sempaphore");
        return -1;
    }
    const int result = InitPackage(package, nullptr);
    package->lock.Release();
    return result;
}

int OruBinaryPackage_Update(OruBinaryPackage* package, HANDLE cancelEvent)
{
    if (!package)
        return -1;
    OruCallGateScope call(&package->calls);
    if (!call.entered())
        return -1;
    if (package->state.load() == ORU_BINARY_PACKAGE_READY)
        return 1;
    if (package->lock.Acquire(package->stop, cancelEvent, INFINITE) != PackageLock::kTaken)
        return -1;
    bool fresh = false;
    /* At most one more pass: it follows a binary on disk that failed, and
     * downloads afresh; a fresh binary that fails ends the update. */
    int state = UpdateOnce(package, cancelEvent, &fresh);
    if (state < 0)
        state = UpdateOnce(package, cancelEvent, &fresh);
    if (state < 0)
        state = ORU_BINARY_PACKAGE_FAILED;
    package->state.store(state);
    package->lock.Release();
    return state == ORU_BINARY_PACKAGE_READY ? 1 : -1;
}

int OruBinaryPackage_GetStatus(OruBinaryPackage* package)
{
    if (!package)
        return -1;
    OruCallGateScope call(&package->calls);
    if (!call.entered())
        return -1;
    return package->state.load() == ORU_BINARY_PACKAGE_READY ? 1 : -1;
}

BOOL OruBinaryPackage_GetBinaryPath(OruBinaryPackage* package, char* buffer, size_t size)
{
    if (!package || !buffer || size == 0)
        return FALSE;
    OruCallGateScope call(&package->calls);
    if (!call.entered() || !package->initialised.load(std::memory_order_acquire))
        return FALSE;
    return Format(buffer, size, "%s/%s", package->folder, package->row->binary) ? TRUE : FALSE;
}
