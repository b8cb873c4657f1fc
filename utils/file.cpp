/*
 * Whole-file load and atomic save, path components, folder entries and the WinPR
 * wrappers. Called from any thread; the functions share no state.
 */
#include "utils/file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <winpr/path.h>
#include <winpr/string.h>

static_assert(sizeof(off_t) == sizeof(int64_t), "OruFile_Seek/Tell need a 64-bit off_t");

namespace
{

/* What a plain save gives a new file: 0666 less the umask. umask() can only
 * be read by setting it, which would race with other threads creating files,
 * so the kernel's report is read instead. Without it the most restrictive
 * answer is the safe one. */
mode_t NewFileMode()
{
    mode_t mask = 077;
    FILE* status = fopen("/proc/self/status", "re");
    if (status)
    {
        char line[256];
        for (int i = 0; i < 128 && fgets(line, sizeof(line), status); i++)
        {
            unsigned int value = 0;
            if (sscanf(line, "Umask: %o", &value) == 1)
            {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        fclose(status);
    }
    return 0666 & ~mask;
}

/* The folder holding path, for the temporary file and for flushing the
 * rename to the disk. */
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const size_t chunk = size < static_cast<size_t>(SSIZE_MAX) ? size : SSIZE_MAX;
        const ssize_t written = write(fd, data, chunk);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        /* No progress and no error: give up rather than spin. */
        if (written == 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool SyncFd(int fd)
{
    int result;
    do
    {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

/* The rename is the commit point; flushing the folder only makes it
 * durable. Some file systems refuse fsync on a folder, and the new content
 * is already in place, so a failure here is not reported. */
void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    SyncFd(fd);
    close(fd);
}

/* mkostemp on "<path>.XXXXXX"; when that name is too long for the file
 * system, a short name in the same folder, so the rename stays within one
 * file system. The file is created 0600. */
int CreateTemporary(const std::string& path, std::string& name)
{
    name = path + ".XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG)
    {
        name = FolderOf(path) + "/.oru-save.XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
    }
    return fd;
}

const char* LastSeparator(const char* path)
{
    const char* separator = strrchr(path, '\\');
    if (!separator)
        separator = strrchr(path, '/');
    return separator;
}

bool IsHighSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

/* Converts the name in from (NUL-terminated or filling all N bytes) into to.
 * n UTF-8 bytes never make more than n UTF-16 units, so wide holds any
 * result; a result of N units or more is cut to N - 1 without splitting a
 * surrogate pair. */
template <size_t N> bool NarrowToWide(const CHAR (&from)[N], WCHAR (&to)[N])
{
    const size_t length = strnlen(from, N);
    WCHAR wide[N];
    size_t units = 0;
    if (length > 0)
    {
        const int converted = MultiByteToWideChar(CP_UTF8, 0, from, static_cast<int>(length), wide,
                                                  static_cast<int>(N));
        units = converted > 0 ? static_cast<size_t>(converted) : 0;
    }

    bool whole = length == 0 || units > 0;
    if (units > N - 1)
    {
        units = N - 1;
        if (IsHighSurrogate(wide[units - 1]))
            units--;
        whole = false;
    }
    memcpy(to, wide, units * sizeof(WCHAR));
    memset(to + units, 0, (N - units) * sizeof(WCHAR));
    return whole;
}

/* The reverse: a UTF-16 unit never makes more than 3 UTF-8 bytes (a pair
 * makes 4 from 2 units, and an unpaired surrogate becomes the 3-byte
 * U+FFFD), so narrow holds any result. A cut backs off to the start of the
 * character it would split. */
template <size_t N> bool WideToNarrow(const WCHAR (&from)[N], CHAR (&to)[N])
{
    size_t length = 0;
    while (length < N && from[length] != 0)
        length++;

    char narrow[3 * N];
    size_t bytes = 0;
    if (length > 0)
    {
        const int converted =
            WideCharToMultiByte(CP_UTF8, 0, from, static_cast<int>(length), narrow,
                                static_cast<int>(sizeof(narrow)), nullptr, nullptr);
        bytes = converted > 0 ? static_cast<size_t>(converted) : 0;
    }

    bool whole = length == 0 || bytes > 0;
    if (bytes > N - 1)
    {
        bytes = N - 1;
        while (bytes > 0 && (static_cast<uint8_t>(narrow[bytes]) & 0xC0) == 0x80)
            bytes--;
        whole = false;
    }
    memcpy(to, narrow, bytes);
    memset(to + bytes, 0, N - bytes);
    return whole;
}

template <typename From, typename To> void CopyFixedFields(const From* from, To* to)
{
    to->dwFileAttributes = from->dwFileAttributes;
    to->ftCreationTime = from->ftCreationTime;
    to->ftLastAccessTime = from->ftLastAccessTime;
    to->ftLastWriteTime = from->ftLastWriteTime;
    to->nFileSizeHigh = from->nFileSizeHigh;
    to->nFileSizeLow = from->nFileSizeLow;
    to->dwReserved0 = from->dwReserved0;
    to->dwReserved1 = from->dwReserved1;
}

} // namespace

/* ---- Streams ---- */

FILE* OruFile_Open(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;

    /* 'e' goes among the mode letters, before any ",ccs=" part. */
    std::string closeOnExec(mode);
    const size_t letters = closeOnExec.find(',');
    if (closeOnExec.find('e') >= letters)
        closeOnExec.insert(letters == std::string::npos ? closeOnExec.size() : letters, 1, 'e');
    return fopen(path, closeOnExec.c_str());
}

int OruFile_Seek(FILE* stream, int64_t offset, int origin)
{
    if (!stream)
        return -1;
    return fseeko(stream, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t OruFile_Tell(FILE* stream)
{
    if (!stream)
        return -1;
    return static_cast<int64_t>(ftello(stream));
}

/* ---- Whole files ---- */

uint64_t OruFile_Size(const char* path)
{
    if (!path)
        return 0;

    /* O_NONBLOCK: a FIFO planted at path must not hang the caller. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat info = {};
    const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    close(fd);
    return ok ? static_cast<uint64_t>(info.st_size) : 0;
}

char* OruFile_Load(const char* path, size_t* size, uint32_t flags)
{
    if (!path || (flags & ~ORU_FILE_LOAD_COUNT_NUL) != 0)
        return nullptr;

    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;

    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) >= std::numeric_limits<size_t>::max())
    {
        close(fd);
        return nullptr;
    }

    const size_t length = static_cast<size_t>(info.st_size);
    auto* buffer = static_cast<char*>(malloc(length + 1));
    if (!buffer)
    {
        close(fd);
        return nullptr;
    }

    /* Exactly the size fstat gave: bytes appended meanwhile are not taken,
     * and a file cut meanwhile is a failure rather than a shorter result. */
    size_t total = 0;
    while (total < length)
    {
        const ssize_t got = read(fd, buffer + total, length - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
    }
    close(fd);

    if (total != length)
    {
        free(buffer);
        return nullptr;
    }

    buffer[length] = '\0';
    if (size)
        *size = (flags & ORU_FILE_LOAD_COUNT_NUL) ? length + 1 : length;
    return buffer;
}

namespace
{

struct Bytes
{
    const void* data;
    size_t size;
};

BOOL WriteBytes(void* context, int fd)
{
    const auto* bytes = static_cast<const Bytes*>(context);
    return WriteAll(fd, static_cast<const uint8_t*>(bytes->data), bytes->size);
}

} // namespace

BOOL OruFile_SaveEx(const char* path, const void* data, size_t size, uint32_t flags)
{
    if (!data && size > 0)
        return FALSE;
    Bytes bytes{data, size};
    return OruFile_SaveWith(path, WriteBytes, &bytes, flags);
}

BOOL OruFile_SaveWith(const char* path, BOOL (*fill)(void* context, int fd), void* context,
                      uint32_t flags)
{
    if (!path || !*path || !fill || (flags & ~ORU_FILE_PRIVATE) != 0)
        return FALSE;

    const std::string target(path);
    mode_t mode = 0600;
    struct stat old = {};
    if (stat(path, &old) == 0)
    {
        /* A folder, device or FIFO is not ours to replace with a file. */
        if (!S_ISREG(old.st_mode))
            return FALSE;
        if (!(flags & ORU_FILE_PRIVATE))
            mode = old.st_mode & 0777;
    }
    else if (errno != ENOENT)
        return FALSE;
    else if (!(flags & ORU_FILE_PRIVATE))
        mode = NewFileMode();

    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0)
        return FALSE;

    /* mkostemp created the file 0600 (less the umask), so a private file is
     * never open to others, not even for a moment; the mode is set before a
     * byte is written. */
    bool ok = fchmod(fd, mode) == 0;
    ok = ok && fill(context, fd);
    ok = ok && SyncFd(fd);
    /* Linux closes the descriptor even when close reports EINTR. */
    ok = (close(fd) == 0 || errno == EINTR) && ok;
    ok = ok && rename(temporary.c_str(), path) == 0;
    if (!ok)
    {
        unlink(temporary.c_str());
        return FALSE;
    }

    SyncFolder(FolderOf(target));
    return TRUE;
}

BOOL OruFile_Save(const char* path, const void* data, size_t size)
{
    return OruFile_SaveEx(path, data, size, 0);
}

/* ---- Path components ---- */

const char* OruFile_Base(const char* path)
{
    if (!path)
        return nullptr;
    const char* separator = LastSeparator(path);
    if (!separator || separator[1] == '\0')
        return path;
    return separator + 1;
}

char* OruFile_Dir(const char* path)
{
    if (!path)
        return nullptr;
    const char* separator = LastSeparator(path);
    if (!separator || separator[1] == '\0')
        return nullptr;
    return strndup(path, static_cast<size_t>(separator - path));
}

const char* OruFile_Extension(const char* path, BOOL withDot)
{
    if (!path)
        return nullptr;

    /* A '.' in a folder name ("Quor.d/readme") is not an extension. */
    const char* name = path;
    for (const char* p = path; *p; p++)
    {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }

    const char* dot = strrchr(name, '.');
    if (!dot)
        return nullptr;
    if (withDot)
        return dot;
    return dot[1] == '\0' ? nullptr : dot + 1;
}

char* OruFile_SanitizeName(const char* name, char replacement)
{
    if (!name)
        return nullptr;

    static const char kRefused[] = "<>:\"/\\|?*%";
    /* A replacement from the refused set would let a separator through. */
    if (replacement == '\0' || strchr(kRefused, replacement))
        replacement = '_';

    char* result = strdup(name);
    if (!result)
        return nullptr;

    size_t length = 0;
    for (char* p = result; *p; p++, length++)
    {
        if (strchr(kRefused, *p))
            *p = replacement;
    }
    /* Trailing dots and spaces are dropped or mangled by some file systems
     * and shells; keeping the first character means a name never empties. */
    while (length > 1 && (result[length - 1] == '.' || result[length - 1] == ' '))
        result[--length] = '\0';
    return result;
}

/* ---- Folder entries ---- */

BOOL OruFile_Move(const char* from, const char* to, DWORD flags)
{
    return MoveFileExX(from, to, flags);
}

BOOL OruFile_Delete(const char* path) { return DeleteFileX(path); }

BOOL OruFile_Exists(const char* path) { return PathFileExistsX(path); }

namespace
{

/* Creates path and its missing parents, each with mode; a private mode is
 * set again after mkdir. TRUE when path ends up a folder. */
BOOL MakeFolders(const char* path, mode_t mode, bool exact)
{
    /* Made here rather than with PathMakePathA, which refuses relative paths
     * and reports success when the last component is an existing file. */
    std::string prefix(path);
    const size_t length = prefix.size();
    for (size_t end = 1; end <= length; end++)
    {
        if (end < length && prefix[end] != '/')
            continue;
        if (prefix[end - 1] == '/')
            continue;
        const char saved = prefix[end];
        prefix[end] = '\0';
        const bool created = mkdir(prefix.c_str(), mode) == 0;
        const bool made = (created && (!exact || chmod(prefix.c_str(), mode) == 0)) ||
                          (!created && errno == EEXIST);
        prefix[end] = saved;
        if (!made)
            return FALSE;
    }

    struct stat info = {};
    return (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) ? TRUE : FALSE;
}

} // namespace

BOOL OruFile_MakePath(const char* path, void* unused, BOOL skipIfExists)
{
    (void)unused;
    if (!path || !*path)
        return FALSE;
    if (skipIfExists && PathFileExistsA(path))
        return TRUE;
    return MakeFolders(path, 0777, false);
}

FILE* OruFile_OpenNoFollow(const char* path, int flags, unsigned mode, const char* streamMode)
{
    if (!path || !streamMode)
        return nullptr;
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, streamMode);
    if (!file)
        close(fd);
    return file;
}

BOOL OruFile_MakePrivatePath(const char* path)
{
    if (!path || !*path)
        return FALSE;
    return MakeFolders(path, 0700, true);
}

/* ---- WinPR wrappers ---- */

BOOL DeleteFileX(LPCSTR lpFileName) { return lpFileName ? DeleteFileA(lpFileName) : FALSE; }

BOOL RemoveDirectoryX(LPCSTR lpPathName)
{
    return lpPathName ? RemoveDirectoryA(lpPathName) : FALSE;
}

BOOL PathFileExistsX(LPCSTR pszPath) { return pszPath ? PathFileExistsA(pszPath) : FALSE; }

BOOL PathMakePathX(LPCSTR path, LPSECURITY_ATTRIBUTES lpAttributes)
{
    return path ? PathMakePathA(path, lpAttributes) : FALSE;
}

HANDLE FindFirstFileX(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    return lpFileName ? FindFirstFileA(lpFileName, lpFindFileData) : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileX(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    return FindNextFileA(hFindFile, lpFindFileData);
}

BOOL MoveFileExX(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (!lpExistingFileName || !lpNewFileName)
        return FALSE;
    return MoveFileExA(lpExistingFileName, lpNewFileName, dwFlags);
}

BOOL OruFile_FindDataAToW(const WIN32_FIND_DATAA* from, WIN32_FIND_DATAW* to)
{
    if (!from || !to)
        return FALSE;
    CopyFixedFields(from, to);
    const bool name = NarrowToWide(from->cFileName, to->cFileName);
    const bool alternate = NarrowToWide(from->cAlternateFileName, to->cAlternateFileName);
    return (name && alternate) ? TRUE : FALSE;
}

BOOL OruFile_FindDataWToA(const WIN32_FIND_DATAW* from, WIN32_FIND_DATAA* to)
{
    if (!from || !to)
        return FALSE;
    CopyFixedFields(from, to);
    const bool name = WideToNarrow(from->cFileName, to->cFileName);
    const bool alternate = WideToNarrow(from->cAlternateFileName, to->cAlternateFileName);
    return (name && alternate) ? TRUE : FALSE;
}
