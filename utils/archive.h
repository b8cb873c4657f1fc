/*
 * Read-only archives: OruArchive hides whether a 7z archive or a zip file is
 * behind a handle. 7z archives are read by the layer below (LzArchive, on
 * libarchive); every other file goes through the service layer's zip
 * reader, which the application installs with OruArchive_SetZipOps (the
 * service layer sits above this library). OruZipWriter wraps the service
 * layer's zip writer the same way.
 *
 * Users: the branding loader of the front end and the package repository.
 *
 * Entry names that could leave a target folder (absolute, or with a ".."
 * component) are never written to disk under their own name, and entries
 * larger than ORU_ARCHIVE_MAX_ENTRY_SIZE are not unpacked.
 *
 * Threads: a handle is used by one thread at a time; the zip table is set
 * once at start-up.
 *
 * Results of the LzArchive layer (LzMapRes): 0 success; -1 to -12, -16 and
 * -17 the 7z decoder's codes 1 to 12, 16 and 17 negated (-1 data error, -2
 * memory, -3 CRC, -4 unsupported, -5 bad argument, -11 any other failure,
 * -17 not an archive); -5 also for an unknown index, a missing name or a
 * folder entry where a file was asked for; -30 a file that cannot be read
 * or written; -31 no entry of that name; -32 an entry above the size cap or
 * with a name that may not be written. The OruArchive functions document
 * their own results.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The largest entry that is unpacked. */
#define ORU_ARCHIVE_MAX_ENTRY_SIZE (256ull * 1024 * 1024)

#define LZ_ERROR_PARAM (-5)
#define LZ_ERROR_FAIL (-11)
#define LZ_ERROR_NO_ARCHIVE (-17)
#define LZ_ERROR_FILE (-30)
#define LZ_ERROR_NOT_FOUND (-31)
#define LZ_ERROR_REFUSED (-32)

/* The service layer's zip reader (service/zip.h). */
struct OruArchiveZipOps
{
    void* (*open)(const char* path);
    int64_t (*find)(void* archive, const char* name);
    int64_t (*read)(void* archive, const char* name, uint8_t* buffer, size_t size);
    void (*free)(void* archive);
};

/* The service layer's zip writer. */
struct OruZipWriterOps
{
    void* (*create)(const char* path);
    int (*addFile)(void* writer, const char* path);
    int (*finish)(void* writer);
    void (*free)(void* writer);
};

/* Installs the tables (NULL: none; zip files then cannot be opened). The
 * tables must outlive every handle. */
void OruArchive_SetZipOps(const OruArchiveZipOps* ops);
void OruZipWriter_SetOps(const OruZipWriterOps* ops);

/* ---- The archive handle ---- */

typedef struct oru_archive OruArchive;

/* An empty handle, or NULL when memory runs out. */
ORU_MUST_CHECK OruArchive* OruArchive_New(void);

/* Opens path: a path ending in ".7z" (any case) through the 7z layer, any
 * other through the zip reader. 1; -1 for a NULL argument, a path that does
 * not exist, or an archive that cannot be opened (logged under
 * "OruArchive"; the handle keeps no back end). */
ORU_MUST_CHECK int OruArchive_LoadFile(OruArchive* archive, const char* path);

/* The entry's bytes in a new buffer (free()) followed by a NUL; the size
 * including the NUL. 0 without back end, without such an entry, or when
 * the read fails (*buffer is then NULL). */
ORU_MUST_CHECK size_t OruArchive_ReadString(OruArchive* archive, const char* name, char** buffer);

/* The same without the NUL; the byte count. */
ORU_MUST_CHECK size_t OruArchive_ReadBinary(OruArchive* archive, const char* name,
                                            uint8_t** buffer);

/* Writes the entry to target. 1; -1 without back end or entry, on failure,
 * or when the back end is the zip reader (which does not extract to
 * files). */
ORU_MUST_CHECK int OruArchive_ExtractFile(OruArchive* archive, const char* name,
                                          const char* target);

/* Frees the back end and the handle; NULL does nothing. */
void OruArchive_Free(OruArchive* archive);

/* ---- The zip writer handle ---- */

typedef struct oru_zip_writer OruZipWriter;

/* NULL when the writer cannot be made (or no table is installed). */
ORU_MUST_CHECK OruZipWriter* OruZipWriter_New(const char* path);
/* The writer's results; -1 for NULL. */
ORU_MUST_CHECK int OruZipWriter_WriteFile(OruZipWriter* writer, const char* path);
ORU_MUST_CHECK int OruZipWriter_Finalize(OruZipWriter* writer);
void OruZipWriter_Free(OruZipWriter* writer);

/* ---- The 7z layer ---- */

typedef struct lz_archive LzArchive;

/* The layer's code for a 7z decoder result (see the top of this file). */
int LzMapRes(int result);

ORU_MUST_CHECK LzArchive* LzArchive_New(void);
void LzArchive_Free(LzArchive* archive);
/* Once per archive; 0. */
int LzArchive_Init(LzArchive* archive);
/* Opens the 7z archive in data (kept alive by the caller). */
ORU_MUST_CHECK int LzArchive_OpenData(LzArchive* archive, const uint8_t* data, size_t size);
/* Loads the whole file (-30 when it cannot be read) and opens it. */
ORU_MUST_CHECK int LzArchive_OpenFile(LzArchive* archive, const char* path);
uint32_t LzArchive_Count(const LzArchive* archive);
BOOL LzArchive_IsDir(const LzArchive* archive, uint32_t index);
uint64_t LzArchive_GetFileSize(const LzArchive* archive, uint32_t index);
/* The name as UTF-8 into buffer; its byte count, 0 when it does not fit,
 * -5 for a bad index. */
int LzArchive_GetFileName(const LzArchive* archive, uint32_t index, char* buffer, size_t size);
/* The index of the first entry named name exactly, or -31. */
int LzArchive_Find(const LzArchive* archive, const char* name);
/* Unpacks the entry (by index, or by name when index is -1) into a new
 * buffer (free()); 0 or a code. On failure *buffer is NULL. */
ORU_MUST_CHECK int LzArchive_ExtractData(LzArchive* archive, int index, const char* name,
                                         uint8_t** buffer, size_t* size);
/* Unpacks the entry to target, or when target is NULL to the entry's own
 * name (refused with -32 when absolute or containing ".."); 0, the
 * extraction's code or -30. */
ORU_MUST_CHECK int LzArchive_ExtractFile(LzArchive* archive, int index, const char* name,
                                         const char* target);
/* Frees the directory and the loaded bytes. */
void LzArchive_Close(LzArchive* archive);
