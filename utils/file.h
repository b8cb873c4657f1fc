/*
 * Files for the core: stream opening and 64-bit seeking, whole-file load and
 * atomic save, path components, name sanitising, move/delete/exists/make-path, and
 * thin X-suffixed wrappers over WinPR's ANSI file functions. The settings,
 * vault, key and transfer code call it, and the JSON and MessagePack layers
 * open their files through OruFile_Open. Every function may be called from
 * any thread; none keeps state or logs. Paths are UTF-8 with '/' separators;
 * OruFile_Base and OruFile_Dir also accept '\'.
 *
 * Failure results: FALSE, 0, NULL or -1 (INVALID_HANDLE_VALUE for
 * FindFirstFileX), also for a NULL path. Returned texts and buffers are
 * malloc'd and released with free().
 *
 * Results: OruFile_Seek gives 0 on success and -1 on failure, as fseeko
 * does; OruFile_Tell the position or -1; the others TRUE/FALSE or NULL on
 * failure.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <winpr/wtypes.h>
#include <winpr/file.h>

#include "utils/attributes.h"

/* OruFile_Load: the out size counts the NUL that follows the data. */
#define ORU_FILE_LOAD_COUNT_NUL 0x1u

/* OruFile_SaveEx: the file is owner-only (0600) from its creation on. For
 * settings, vault, keys, tokens and known hosts. */
#define ORU_FILE_PRIVATE 0x1u

/* ---- Streams ---- */

/* fopen(path, mode), with the descriptor closed on exec so that files the
 * core has open never leak into programs it starts. NULL on failure or for a
 * NULL argument. Close with fclose. */
ORU_MUST_CHECK FILE* OruFile_Open(const char* path, const char* mode);

/* fseeko with a 64-bit offset; origin is SEEK_SET, SEEK_CUR or SEEK_END.
 * 0 on success, -1 on failure or for a NULL stream. */
ORU_MUST_CHECK int OruFile_Seek(FILE* stream, int64_t offset, int origin);

/* ftello: the 64-bit position, or -1 on failure or for a NULL stream. */
ORU_MUST_CHECK int64_t OruFile_Tell(FILE* stream);

/* ---- Whole files ---- */

/* Size in bytes of the regular file at path; 0 when it cannot be opened or
 * is not a regular file. */
uint64_t OruFile_Size(const char* path);

/* The whole regular file at path in a new buffer, followed by a NUL that is
 * not part of the file. *size (when size is not NULL) receives the file size,
 * plus one with ORU_FILE_LOAD_COUNT_NUL. An empty file gives a one-byte
 * buffer holding the NUL. NULL, with nothing allocated and *size meaning
 * nothing, when the file cannot be opened, is not a regular file, is too
 * large to hold, reads short, or flags holds an unknown bit. */
ORU_MUST_CHECK char* OruFile_Load(const char* path, size_t* size, uint32_t flags);

/* Replaces the file at path with the size bytes of data, atomically: the
 * data goes to a new file beside it, is flushed to the disk, and is renamed
 * over path; the folder is then flushed too. TRUE when all of that worked.
 * On FALSE the old file is untouched and no temporary file remains. data may
 * be NULL only when size is 0.
 *
 * The new file keeps the read, write and execute bits of the file it
 * replaces (not set-user-ID, set-group-ID or sticky), or gets 0666 less the
 * umask when there was none; with ORU_FILE_PRIVATE it is
 * 0600 from the start whatever the old one had. FALSE for an unknown flag,
 * or when path names something other than a regular file. A symbolic link
 * at path is replaced by the new file, not followed. */
ORU_MUST_CHECK BOOL OruFile_SaveEx(const char* path, const void* data, size_t size, uint32_t flags);

/* OruFile_SaveEx with the bytes written by fill(context, fd) into the new
 * file (opened for writing at its start), for data too large to hold at
 * once; fill returns FALSE to give up, which leaves the old file as it
 * was. */
ORU_MUST_CHECK BOOL OruFile_SaveWith(const char* path, BOOL (*fill)(void* context, int fd),
                                     void* context, uint32_t flags);

/* OruFile_SaveEx(path, data, size, 0). */
ORU_MUST_CHECK BOOL OruFile_Save(const char* path, const void* data, size_t size);

/* ---- Path components ---- */

/* Pointer into path after its last '\' or, when it has none, its last '/';
 * path itself when it has no separator or ends with that separator. */
const char* OruFile_Base(const char* path);

/* New text holding what comes before the separator OruFile_Base uses (""
 * for a path whose only separator is its first character). NULL when there
 * is no separator, it is the last character, or the allocation fails. */
ORU_MUST_CHECK char* OruFile_Dir(const char* path);

/* Pointer into path after the last '.' of its final component (after the
 * last '/' or '\'), or at that '.' when withDot is TRUE. NULL when the final
 * component has no '.', or, without withDot, when the '.' ends the path. */
const char* OruFile_Extension(const char* path, BOOL withDot);

/* New text in which each of  < > : " / \ | ? * %  is replaced by replacement
 * (0, or one of those characters itself, means '_'), then trailing '.' and
 * ' ' are cut, never the first character. The result can still be "" or
 * "." : a caller that builds a path from it refuses those. NULL for a NULL
 * name or a failed allocation. */
ORU_MUST_CHECK char* OruFile_SanitizeName(const char* name, char replacement);

/* ---- Folder entries ---- */

/* Moves or renames from to to through MoveFileExA; flags as its flags
 * (MOVEFILE_REPLACE_EXISTING replaces an existing target). TRUE on success. */
ORU_MUST_CHECK BOOL OruFile_Move(const char* from, const char* to, DWORD flags);

/* Deletes the file at path. TRUE on success. */
ORU_MUST_CHECK BOOL OruFile_Delete(const char* path);

/* TRUE when path exists, file or folder. */
ORU_MUST_CHECK BOOL OruFile_Exists(const char* path);

/* Creates the folder path and its missing parents (mode 0777 less the umask;
 * a caller that needs a private folder sets its mode afterwards). Relative
 * paths are taken from the working folder. With skipIfExists, an existing
 * path of any kind succeeds at once; otherwise TRUE only when path ends up a
 * folder. unused is ignored; pass NULL. */
ORU_MUST_CHECK BOOL OruFile_MakePath(const char* path, void* unused, BOOL skipIfExists);

/* Like OruFile_MakePath, but each folder it creates is the owner's alone
 * (0700, set after mkdir so that neither the umask nor a set-group-id
 * parent leaves it otherwise); folders that exist already keep their mode.
 * TRUE only when path ends up a folder. */
ORU_MUST_CHECK BOOL OruFile_MakePrivatePath(const char* path);

/* Opens path with open(2) flags | O_NOFOLLOW | O_CLOEXEC and mode (a
 * symbolic link put at path is refused, never followed) as a stream of
 * fopen mode streamMode. NULL on failure, the descriptor closed. */
ORU_MUST_CHECK FILE* OruFile_OpenNoFollow(const char* path, int flags, unsigned mode,
                                          const char* streamMode);

/* ---- WinPR wrappers: arguments and results as the function without the X,
 * except that a NULL path fails at once. ---- */

ORU_MUST_CHECK BOOL DeleteFileX(LPCSTR lpFileName);
ORU_MUST_CHECK BOOL RemoveDirectoryX(LPCSTR lpPathName);
ORU_MUST_CHECK BOOL PathFileExistsX(LPCSTR pszPath);
ORU_MUST_CHECK BOOL PathMakePathX(LPCSTR path, LPSECURITY_ATTRIBUTES lpAttributes);
/* INVALID_HANDLE_VALUE on failure; close a valid handle with FindClose. */
ORU_MUST_CHECK HANDLE FindFirstFileX(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
ORU_MUST_CHECK BOOL FindNextFileX(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
ORU_MUST_CHECK BOOL MoveFileExX(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);

/* Copies a find-data record between its ANSI (UTF-8) and UTF-16 forms: the
 * attributes, times, sizes and reserved words as they are, cFileName and
 * cAlternateFileName through UTF-8 conversion. Each name in the target is
 * NUL-terminated and its unused tail zeroed; a name that does not fit is cut
 * at a character boundary, and bytes that are not UTF-8 become U+FFFD. TRUE
 * when both names were copied whole; FALSE when one was cut (the record is
 * still filled) or for a NULL argument (nothing is written). */
ORU_MUST_CHECK BOOL OruFile_FindDataAToW(const WIN32_FIND_DATAA* from, WIN32_FIND_DATAW* to);
ORU_MUST_CHECK BOOL OruFile_FindDataWToA(const WIN32_FIND_DATAW* from, WIN32_FIND_DATAA* to);
