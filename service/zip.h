/*
 * ZIP archives for the core: a writer that builds an archive file from
 * byte buffers and files, and a reader that looks entries up by name and
 * extracts them into caller buffers. Entries are written Deflate-compressed
 * with the current local time (MS-DOS form; outside 1980..2107 it becomes
 * 1 January 1980) and no permission bits; the archive carries the comment
 * ZIP_ARCHIVE_COMMENT. Reading accepts stored and Deflate entries (and the
 * BZip2, LZMA, XZ and PPMd ones libarchive decodes) and checks each entry's
 * CRC-32 when it is read to its end. The ZIP format itself is libarchive's.
 *
 * An archive is opened only after its stated sizes and decoder memory were
 * checked (zip_check.h): every entry's data lies inside the file, no entry
 * states more than the archive's limit, a stored entry states what it
 * holds, and no LZMA dictionary, PPMd model or XZ block dictionary is
 * larger than the limit, or than what its entry unpacks and 64 MiB; no two
 * entries share bytes, and symbolic links (decoded while listing) are
 * small. Encrypted entries and other methods are refused with the archive.
 * Reads never allocate what an entry states before its bytes arrive, nor
 * more than the limit. What the check, the listing and the reads of one
 * archive cost together is charged to its work budget (utils/archive.h:
 * each byte decoded weighted by its coder, every parse of the central
 * directory, every local header passed and every link target decoded on
 * the way), at most four times the limit or the caller's work bound; a
 * step beyond that is refused before it is taken. Reads move one reader
 * forward through the archive, so that entries read in archive order pass
 * each header once; an entry at or behind the last one read starts a new
 * reader.
 *
 * The core reaches the reader through the table of utils/archive.h, which
 * the application installs (Zip_GetArchiveOps).
 *
 * Threads: a writer or an archive is used by one thread at a time.
 *
 * Results: the writer's functions 1 or -1; ZipArchive_Find and
 * ZipArchive_Read the entry's uncompressed size or -1. Log lines go to the
 * target "zip" at error level.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"

struct OruArchiveZipOps;
struct OruZipWriterOps;

#define ZIP_ARCHIVE_COMMENT "QuorZp"

extern "C"
{
    typedef struct ZipWriter ZipWriter;
    typedef struct ZipArchive ZipArchive;

    /* A writer on a new or truncated file, or NULL (path not UTF-8, file
     * not creatable). */
    ORU_MUST_CHECK ZipWriter* ZipWriter_New(const char* path);
    /* One entry named name with size bytes of data. */
    ORU_MUST_CHECK int ZipWriter_AddBytes(ZipWriter* writer, const char* name, const uint8_t* data,
                                          size_t size);
    /* One entry with the whole content of the file at path, named after the
     * path's last component. A file that cannot be opened gives -1 after the
     * entry was started: the archive then holds an empty entry. */
    ORU_MUST_CHECK int ZipWriter_AddFile(ZipWriter* writer, const char* path);
    /* Writes the central directory with the comment and closes the file;
     * later additions fail. */
    ORU_MUST_CHECK int ZipWriter_Finish(ZipWriter* writer);
    /* Finishes an unfinished archive (an error goes to standard error),
     * closes the file and frees the writer; NULL does nothing. */
    void ZipWriter_Free(ZipWriter* writer);

    /* The archive at path with its directory read and checked under the
     * limit ORU_ARCHIVE_MAX_ENTRY_SIZE, or NULL. */
    ORU_MUST_CHECK ZipArchive* ZipArchive_New(const char* path);
    /* The same under the limit max_unpacked (see the top of this file): an
     * archive that does not pass is refused with a logged reason. */
    ORU_MUST_CHECK ZipArchive* ZipArchive_NewLimited(const char* path, uint64_t max_unpacked);
    /* The same, with what checking, listing and reading it may cost in
     * work units bounded by max_work too (0: only by four times
     * max_unpacked). */
    ORU_MUST_CHECK ZipArchive* ZipArchive_NewBounded(const char* path, uint64_t max_unpacked,
                                                     uint64_t max_work);
    /* The uncompressed size of the entry named name (exact comparison). */
    ORU_MUST_CHECK int64_t ZipArchive_Find(ZipArchive* archive, const char* name);
    /* The entry's size; when buffer is not NULL and size is at least that,
     * the whole content is in buffer (otherwise nothing is copied), decoded
     * straight into it. -1 when the entry is absent or cannot be read (bad
     * CRC included); the buffer may then hold part of it. */
    ORU_MUST_CHECK int64_t ZipArchive_Read(ZipArchive* archive, const char* name, uint8_t* buffer,
                                           size_t size);
    /* The entry's whole content in a new buffer (free()) that grows as the
     * bytes arrive, followed by spare zero bytes (at most 64 KiB); the
     * entry's size, or -1 as ZipArchive_Read or when the size with the
     * spare bytes is above the archive's limit (*buffer is then NULL). */
    ORU_MUST_CHECK int64_t ZipArchive_Load(ZipArchive* archive, const char* name, size_t spare,
                                           uint8_t** buffer);
    /* ZipArchive_Load of the index-th entry in the order the reader meets
     * them (the order of their local headers). */
    ORU_MUST_CHECK int64_t ZipArchive_LoadAt(ZipArchive* archive, size_t index, size_t spare,
                                             uint8_t** buffer);
    /* NULL does nothing. */
    void ZipArchive_Free(ZipArchive* archive);
}

/* The reader and the writer as the core's archive layer calls them. */
const OruArchiveZipOps* Zip_GetArchiveOps();
const OruZipWriterOps* Zip_GetWriterOps();
