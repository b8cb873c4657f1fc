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
 *
 * Results of the file and text helpers: LzFile_* as the OruFile function of
 * the same name (utils/file.h); LzMkDir, LzMkPath, LzRmDir and LzChMod 0 or
 * -1 (errno set); the LzUnicode conversions a count of UTF-16 units or
 * UTF-8 bytes, 0 on failure.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The largest entry that is unpacked. */
#define ORU_ARCHIVE_MAX_ENTRY_SIZE (256ull * 1024 * 1024)

/* What a 7z archive may state it unpacks, each coder and all folders
 * together, unless the caller sets its own bound. */
#define ORU_ARCHIVE_MAX_UNPACKED (1024ull * 1024 * 1024)

/* How much a 7z archive file may grow the address space of the process that
 * first reads it through (see LzArchive_OpenFile). */
#define ORU_ARCHIVE_MEMORY_CEILING (1024ull * 1024 * 1024)

/* What reading one opened archive may cost (OruArchiveBudget), as a
 * multiple of what it may unpack. */
#define ORU_ARCHIVE_BUDGET_PASSES 4ull

/* ---- What decoding costs ----
 *
 * A budget counts work, not bytes: a byte a coder puts out and a packed
 * byte it reads are each charged the processor time they take at worst,
 * in units of at most 5.7 ms a MiB on the development machine (what
 * bench/archive_coder_bench prints; a byte of Deflate output of random
 * 4-bit data takes about that). The weights are the worst times measured
 * over that, rounded up: a byte put out costs 1 stored or Deflate, LZMA
 * 8, BZip2 32, PPMd 200 (about 940 ms a MiB of random bytes); a packed
 * byte read costs 12 for Deflate and BZip2 (a Deflate block that holds
 * only its end, about 11.5 bytes, puts out nothing and takes some 0.6 us),
 * 8 for LZMA (whose time follows what its range decoder reads: random
 * bytes, packed as they are, take about 80 ms a MiB, 16 units with what
 * they put out), 1 for PPMd; an unknown coder is charged as the costliest.
 * A filter (BCJ, BCJ2, Delta, ...) passes each byte once more. */
typedef enum oru_archive_coder
{
    ORU_ARCHIVE_CODER_COPY = 0,
    ORU_ARCHIVE_CODER_DEFLATE,
    ORU_ARCHIVE_CODER_LZMA, /* LZMA, LZMA2 and XZ */
    ORU_ARCHIVE_CODER_BZIP2,
    ORU_ARCHIVE_CODER_PPMD,
    ORU_ARCHIVE_CODER_FILTER,
    ORU_ARCHIVE_CODER_UNKNOWN,
} OruArchiveCoder;

/* The work units one byte the coder puts out costs. */
uint32_t OruArchive_CoderWork(OruArchiveCoder coder);

/* The work units one packed byte the coder reads costs on top of what it
 * puts out (0 for a coder that puts out what it reads). */
uint32_t OruArchive_CoderInputWork(OruArchiveCoder coder);

/* The work a reader's passing of one entry header costs (finding and
 * reading the header, seeking past the data), and a directory's parse per
 * byte of it, in the same units. */
#define ORU_ARCHIVE_HEADER_WORK (4ull * 1024)
#define ORU_ARCHIVE_DIRECTORY_WORK 4ull

/* What a budget allows for parsing directories and passing headers on top
 * of what it allows for the bytes an archive unpacks (a few milliseconds):
 * an archive of a few small entries is charged more for those than for
 * its bytes. */
#define ORU_ARCHIVE_BUDGET_OVERHEAD (1024ull * 1024)

/* bytes * weight, saturating. */
uint64_t OruArchive_Work(uint64_t bytes, uint64_t weight);

#define LZ_ERROR_PARAM (-5)
#define LZ_ERROR_FAIL (-11)
#define LZ_ERROR_NO_ARCHIVE (-17)
#define LZ_ERROR_FILE (-30)
#define LZ_ERROR_NOT_FOUND (-31)
#define LZ_ERROR_REFUSED (-32)

/* The service layer's zip reader (service/zip.h). open checks what the
 * archive states against maxUnpacked before anything is decoded; load reads
 * an entry into a buffer that grows as its bytes arrive, followed by spare
 * zero bytes. */
struct OruArchiveZipOps
{
    void* (*open)(const char* path, uint64_t maxUnpacked, uint64_t maxWork);
    int64_t (*find)(void* archive, const char* name);
    int64_t (*read)(void* archive, const char* name, uint8_t* buffer, size_t size);
    int64_t (*load)(void* archive, const char* name, size_t spare, uint8_t** buffer);
    void (*free)(void* archive);
    /* The name of the index-th entry in the order the reader meets them
     * (NULL past the last), its stated size in *size, and in *file
     * whether it is a regular file. */
    const char* (*entry)(void* archive, size_t index, int64_t* size, bool* file);
    /* load of the index-th entry. */
    int64_t (*loadAt)(void* archive, size_t index, size_t spare, uint8_t** buffer);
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

/* ---- Work budget ---- */

/* What reading one opened archive costs, summed over its listing and every
 * read of it (every entry, folder, symbolic link and side stream, every
 * directory parse, header walk and restart of a reader): the work its
 * decoders do (the bytes they put out, weighted by coder) plus the coder
 * memory they set up. A reader charges each step before it takes it, so
 * that a step the budget cannot pay is refused instead of started. */
typedef struct oru_archive_budget
{
    uint64_t limit;
    uint64_t spent;   /* work and memory together */
    uint64_t decoded; /* the bytes put out, unweighted */
} OruArchiveBudget;

/* A fresh budget of ORU_ARCHIVE_BUDGET_PASSES times maxUnpacked (0:
 * ORU_ARCHIVE_MAX_UNPACKED) and ORU_ARCHIVE_BUDGET_OVERHEAD for its
 * directory and headers, and of at most maxWork when that is not 0. */
void OruArchiveBudget_Init(OruArchiveBudget* budget, uint64_t maxUnpacked, uint64_t maxWork);

/* Charges work (decoded bytes weighted by their coders, passes and parses)
 * and memory set up for what (a short text for the log); decoded is the
 * unweighted bytes of it, for the record. TRUE when the budget pays it;
 * FALSE, logged under "OruArchive" with what and nothing charged, when it
 * would pass the limit. */
ORU_MUST_CHECK BOOL OruArchiveBudget_Charge(OruArchiveBudget* budget, uint64_t work,
                                            uint64_t decoded, uint64_t memory, const char* what);

/* ---- The archive handle ---- */

typedef struct oru_archive OruArchive;

/* An empty handle, or NULL when memory runs out. */
ORU_MUST_CHECK OruArchive* OruArchive_New(void);

/* The bound on what a 7z archive opened by the next OruArchive_LoadFile
 * may unpack (LzArchive_SetLimits); 0 the default. A zip file is held to
 * it too, and never to more than ORU_ARCHIVE_MAX_ENTRY_SIZE: every entry's
 * stated size and decoder memory (service/zip.h). */
void OruArchive_SetUnpackLimit(OruArchive* archive, uint64_t maxUnpacked);

/* The bound on what opening and reading the archive opened by the next
 * OruArchive_LoadFile may cost in work units (OruArchiveBudget); 0: only
 * the budget of its unpack bound. */
void OruArchive_SetWorkLimit(OruArchive* archive, uint64_t maxWork);

/* ---- Reading in a child process ----
 *
 * Everything that parses an archive or decodes its entries runs in one
 * child process per archive, under limits the kernel enforces and the
 * caller alone sets: the child's processor time (a profiling timer to the
 * millisecond and RLIMIT_CPU at the next whole second above it, its hard
 * limit a second later), the address space it may
 * add to what it inherits (RLIMIT_AS), and the bytes it may hand back
 * (RLIMIT_FSIZE on the memory file it writes them to). Nothing the archive
 * states raises them. The processor time is the one bound on the child's
 * work: the caller waits for it as long as it makes progress, however busy
 * the machine, and ends it only once it has gone stallMillis of wall time
 * getting less than a hundredth of that in processor time (asleep, or
 * blocked on a pipe or a FIFO). Its standard input is /dev/null. The child
 * reads the archive once and hands back only records: what the caller
 * keeps; when it gives up itself (a work budget, an entry or a directory
 * refused), the first warning it would have logged comes back as the
 * reason. */
typedef struct oru_archive_child_limits
{
    uint32_t cpuMillis;   /* the child's processor time */
    uint32_t stallMillis; /* how long it may go without progress */
    uint64_t memory;      /* address space the child may add */
    uint64_t maxOutput;   /* bytes of records it may hand back */
} OruArchiveChildLimits;

/* The limits of a handle that sets none: a package archive's. A 14-MiB
 * tool binary packed with LZMA costs its child some 0.6 s of processor
 * time on a quiet machine, the dearest package the repository's work
 * bound admits (16 MiB that LZMA cannot shrink) some 2 s
 * (bench/archive_child_bench.sh). */
#define ORU_ARCHIVE_CHILD_CPU_MILLIS 7000u
#define ORU_ARCHIVE_CHILD_STALL_MILLIS 2000u

/* Where the child's records go. */
typedef struct oru_archive_output OruArchiveOutput;

/* In the child: hands one record back (kind is the caller's, name a
 * text, bytes any). FALSE when the output bound would be passed or the
 * write fails; the job should then give up. */
ORU_MUST_CHECK BOOL OruArchiveOutput_Put(OruArchiveOutput* output, uint8_t kind, const char* name,
                                         const void* bytes, size_t size);
/* The same with head's headSize bytes in front of bytes, in one record
 * (a header the caller adds to large bytes without copying them). */
ORU_MUST_CHECK BOOL OruArchiveOutput_PutWith(OruArchiveOutput* output, uint8_t kind,
                                             const char* name, const void* head, size_t headSize,
                                             const void* bytes, size_t size);

/* Runs in the child on the archive opened there (a handle with a back
 * end, the caller's unpack and work bounds set): TRUE when its whole job
 * was done. */
typedef BOOL (*OruArchiveJobFn)(OruArchive* archive, OruArchiveOutput* output, void* context);

/* Runs in the caller once the child ended well, for each record in the
 * order put; bytes stay valid only during the call. */
typedef void (*OruArchiveRecordFn)(void* context, uint8_t kind, const char* name,
                                   const uint8_t* bytes, size_t size);

/* The limits of the child of the next OruArchive_LoadFile or
 * OruArchive_RunInChild (a zero field: the default above; memory 0:
 * ORU_ARCHIVE_MEMORY_CEILING; maxOutput 0: the unpack bound plus the
 * records' headers). */
void OruArchive_SetChildLimits(OruArchive* archive, const OruArchiveChildLimits* limits);

/* Opens path in a child (as OruArchive_LoadFile opens it there, under the
 * handle's bounds and child limits), runs job on it there and gives each
 * record it put to take here. 1 when the child ended well; -1 (logged as
 * refused under "OruArchive", with the reason: the limit passed, or what
 * the child gave up on) when the archive cannot be opened or read, the job
 * fails, a limit ends the child or its records are malformed: take is then
 * never called. The handle gets no back end. */
ORU_MUST_CHECK int OruArchive_RunInChild(OruArchive* archive, const char* path, OruArchiveJobFn job,
                                         void* jobContext, OruArchiveRecordFn take,
                                         void* takeContext);

/* The processor time in milliseconds the last child of the handle took
 * (0 before any). */
uint32_t OruArchive_ChildCpuMillis(const OruArchive* archive);

/* Opens path: a path ending in ".7z" (any case) through the 7z layer, any
 * other through the zip reader, in a child (OruArchive_RunInChild) that
 * reads every file entry once, in archive order, and hands back those
 * within ORU_ARCHIVE_MAX_ENTRY_SIZE; the handle then serves them from
 * here without reading the archive again. 1; -1 for a NULL argument, a
 * path that does not exist, or an archive that cannot be opened or read
 * whole (logged under "OruArchive"; the handle keeps no back end). */
ORU_MUST_CHECK int OruArchive_LoadFile(OruArchive* archive, const char* path);

/* The entry's bytes in a new buffer (free()) followed by a NUL; the size
 * including the NUL. 0 without back end, without such an entry, or when
 * the read fails (*buffer is then NULL). The entry with its NUL is at most
 * ORU_ARCHIVE_MAX_ENTRY_SIZE. */
ORU_MUST_CHECK size_t OruArchive_ReadString(OruArchive* archive, const char* name, char** buffer);

/* The same without the NUL; the byte count. */
ORU_MUST_CHECK size_t OruArchive_ReadBinary(OruArchive* archive, const char* name,
                                            uint8_t** buffer);

/* OruArchive_ReadString and OruArchive_ReadBinary of an entry that may
 * hold at most maxSize bytes: one that states more is refused (logged)
 * before any of it is unpacked. */
ORU_MUST_CHECK size_t OruArchive_ReadStringAtMost(OruArchive* archive, const char* name,
                                                  size_t maxSize, char** buffer);
ORU_MUST_CHECK size_t OruArchive_ReadBinaryAtMost(OruArchive* archive, const char* name,
                                                  size_t maxSize, uint8_t** buffer);

/* Called by OruArchive_ReadEach for each file entry: bytes (NULL for an
 * entry above the size given, which is not unpacked) is a new buffer of
 * size bytes followed by a NUL, the callee's to free(). */
typedef void (*OruArchiveEntryFn)(void* context, const char* name, uint8_t* bytes, size_t size);

/* Reads the archive once in its own order (a solid 7z folder is decoded
 * once, from its start, never again for a later entry) and gives every
 * file entry to keep, unpacked when it states at most maxSize bytes. The
 * number of entries given; -1 without back end, or when a read fails or
 * is refused (logged), after giving those read before. */
ORU_MUST_CHECK int OruArchive_ReadEach(OruArchive* archive, size_t maxSize, OruArchiveEntryFn keep,
                                       void* context);

/* Writes the entry to target. 1; -1 without back end or entry, on failure,
 * or when the archive is a zip file (whose entries are not extracted to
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

/* The process-wide set-up of the 7z decoder, done once whoever calls it
 * first (any thread): the decoder keeps its own checksum tables, so what is
 * left to do here is to learn whether it reads 7z at all. Without that
 * support every open answers -4 (unsupported). */
void LzInit(void);

/* The layer's code for a 7z decoder result (see the top of this file). */
int LzMapRes(int result);

ORU_MUST_CHECK LzArchive* LzArchive_New(void);
void LzArchive_Free(LzArchive* archive);
/* Once per archive; 0. */
int LzArchive_Init(LzArchive* archive);
/* Bounds for the next open: maxUnpacked on every unpacked size the
 * directory states and on their sum over all folders (0:
 * ORU_ARCHIVE_MAX_UNPACKED), memoryCeiling on how much the probe of
 * LzArchive_OpenFile may grow its address space (0:
 * ORU_ARCHIVE_MEMORY_CEILING). */
void LzArchive_SetLimits(LzArchive* archive, uint64_t maxUnpacked, uint64_t memoryCeiling);
/* The bound on the work of the next open and the reads after it (0: only
 * the budget of the unpack bound). */
void LzArchive_SetWorkLimit(LzArchive* archive, uint64_t maxWork);
/* Opens the 7z archive in data (kept alive by the caller). Data that does
 * not start with the 7z signature gives -17. The directory is read first
 * and refused with -32 (logged with the reason) when it states counts,
 * sizes, coder memory or symbolic link targets above their bounds (see
 * utils/archive_directory.h) or cannot be read exactly; a directory beyond
 * the data gives -6. Those bounds are all that bounds the memory this
 * opens and each later unpacking takes.
 *
 * The work of the listing and of every later unpacking is charged to the
 * archive's budget (OruArchiveBudget, from the directory's layout before
 * each step): a step it cannot pay is refused with -32. The archive keeps
 * its reader between unpackings, so that entries read in archive order
 * are unpacked once; an entry before the last one read starts the reader
 * again from the archive's start. */
ORU_MUST_CHECK int LzArchive_OpenData(LzArchive* archive, const uint8_t* data, size_t size);
/* Maps the file read-only (-30 when it cannot be read; only the pages the
 * checks and decoders touch are read into memory) and opens it as
 * LzArchive_OpenData does (without listing it here), after reading it once (every entry up to
 * ORU_ARCHIVE_MAX_ENTRY_SIZE unpacked and discarded) in a child process
 * whose address space may grow by the memory ceiling only and whose
 * processor time is bounded (60 s): a file the directory check let through
 * that needs more, or that the child cannot read to its end for any other
 * reason, is refused with -32 and a logged reason, and only that child
 * ends. The listing is the child's: this process does not read the archive
 * to list it. */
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
 * buffer (free()) that grows as its bytes arrive, up to the stated size;
 * 0 or a code. On failure *buffer is NULL. */
ORU_MUST_CHECK int LzArchive_ExtractData(LzArchive* archive, int index, const char* name,
                                         uint8_t** buffer, size_t* size);
/* Unpacks the entry to target, or when target is NULL to the entry's own
 * name (refused with -32 when absolute or containing ".."), piece by piece
 * into a new file that then replaces the target (LzFile_Save); 0, the
 * extraction's code or -30. */
ORU_MUST_CHECK int LzArchive_ExtractFile(LzArchive* archive, int index, const char* name,
                                         const char* target);
/* The archive's work budget as spent so far (the probe's reading of
 * LzArchive_OpenFile included); NULL for NULL. */
const OruArchiveBudget* LzArchive_GetBudget(const LzArchive* archive);
/* Frees the directory, the reader and the loaded bytes. */
void LzArchive_Close(LzArchive* archive);

/* ---- File and text helpers of the 7z layer ---- */

ORU_MUST_CHECK FILE* LzFile_Open(const char* path, const char* mode);
ORU_MUST_CHECK int LzFile_Seek(FILE* stream, int64_t offset, int origin);
ORU_MUST_CHECK int64_t LzFile_Tell(FILE* stream);
/* The size of the regular file at path; 0 when it cannot be opened. */
uint64_t LzFile_Size(const char* path);
const char* LzFile_Base(const char* path);
ORU_MUST_CHECK char* LzFile_Dir(const char* path);
const char* LzFile_Extension(const char* path, BOOL withDot);
/* The whole file in a new buffer (free()) followed by n zero bytes, which
 * *size (when not NULL) counts. NULL when the file cannot be read or the
 * size overflows. */
ORU_MUST_CHECK uint8_t* LzFile_Load(const char* path, size_t* size, size_t n);
/* Replaces the file atomically (OruFile_Save). */
ORU_MUST_CHECK BOOL LzFile_Save(const char* path, const void* data, size_t size);
ORU_MUST_CHECK BOOL LzFile_Exists(const char* path);
ORU_MUST_CHECK BOOL LzFile_Delete(const char* path);
/* Renames from to to. Without replace only when to does not exist (checked
 * by the rename itself, so no file that appears meanwhile is lost); with
 * replace also over an existing target that its owner may write. TRUE on
 * success. */
ORU_MUST_CHECK BOOL LzFile_Move(const char* from, const char* to, BOOL replace);

/* Creates the folder path with mode (0 means 0700, less the umask). 0 also
 * when path already is a folder; -1 otherwise. */
ORU_MUST_CHECK int LzMkDir(const char* path, uint32_t mode);
/* LzMkDir of every prefix of path that ends at a '/', then of the whole
 * path; the result of that last step. */
ORU_MUST_CHECK int LzMkPath(const char* path, uint32_t mode);
/* Removes the empty folder path; 0 or -1. */
ORU_MUST_CHECK int LzRmDir(const char* path);
/* Sets the permissions of path to mode written in hexadecimal digits that
 * stand for octal ones: 0x755 sets 0755. -1 (EINVAL) for a digit above 7 or
 * more than four digits. */
ORU_MUST_CHECK int LzChMod(const char* path, uint32_t mode);

/* The number of UTF-16 units before the terminating 0; 0 for NULL. */
size_t lz_wcslen(const WCHAR* text);

/* Convert length units of text (-1: the whole text up to and including its
 * terminating 0) into buffer of size units; with size 0 only count. The
 * number of units written or needed; 0 for ill-formed input (overlong
 * UTF-8, a surrogate in UTF-8, an unpaired surrogate in UTF-16, ...), for a
 * buffer that is too small, or for a NULL text. */
ORU_MUST_CHECK int LzUnicode_UTF8toUTF16(const char* text, int length, WCHAR* buffer, size_t size);
ORU_MUST_CHECK int LzUnicode_UTF16toUTF8(const WCHAR* text, int length, char* buffer, size_t size);
