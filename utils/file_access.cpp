/*
 * Owner and permission changes; see file_access.h. The walk works on
 * descriptors relative to the folder being listed, so a name swapped for a
 * link between listing and change is not followed.
 */
#include "utils/file_access.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

/* chmod of the entry name in dirFd without following a link: a file or
 * folder through a descriptor opened with O_NOFOLLOW; other entries (never
 * opened, for a device may act on it), and files closed even to their
 * owner, through fchmodat's no-follow form, which needs /proc. False for a
 * link, a missing entry and a refused change. */
bool ChmodNoFollow(int dirFd, const char* name, mode_t mode)
{
    struct stat info;
    if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
        return false;
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
    {
        const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
        {
            const bool changed = fchmod(fd, mode) == 0;
            close(fd);
            return changed;
        }
        if (errno == ELOOP)
            return false;
    }
    return fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0;
}

/* Owner and mode of the entry name in the folder dirFd (AT_FDCWD with a
 * full path); failures are ignored. The entry's type from lstat, or 0 when
 * it is gone. */
mode_t ResetEntry(int dirFd, const char* name)
{
    struct stat info;
    if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    (void)fchownat(dirFd, name, getuid(), getgid(), AT_SYMLINK_NOFOLLOW);
    if (S_ISLNK(info.st_mode))
        return info.st_mode & S_IFMT;
    (void)ChmodNoFollow(dirFd, name, S_ISDIR(info.st_mode) ? kFolderMode : kFileMode);
    return info.st_mode & S_IFMT;
}

/* Lists the folder name of dirFd and resets every entry below it; false
 * when it or a folder below cannot be listed. */
bool ResetFolder(int dirFd, const char* name)
{
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* folder = fdopendir(fd);
    if (!folder)
    {
        close(fd);
        return false;
    }
    bool ok = true;
    while (ok)
    {
        errno = 0;
        const struct dirent* entry = readdir(folder);
        if (!entry)
        {
            ok = errno == 0;
            break;
        }
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0')))
            continue;
        if (ResetEntry(fd, child) == S_IFDIR)
            ok = ResetFolder(fd, child);
    }
    closedir(folder);
    return ok;
}

} // namespace

int OruFile_RestrictAccess(const char* path)
{
    if (!path || !path[0])
        return -1;
    return ChmodNoFollow(AT_FDCWD, path, kFileMode) ? 1 : -1;
}

int OruFile_ResetAccess(const char* path)
{
    if (!path || !path[0])
        return -1;
    if (ResetEntry(AT_FDCWD, path) != S_IFDIR)
        return 1;
    return ResetFolder(AT_FDCWD, path) ? 1 : -1;
}
