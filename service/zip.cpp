/*
 * ZIP archives over libarchive (zip.h). The reader checks the archive's
 * stated sizes and decoder memory (zip_check.h), lists the directory once
 * at open and keeps one reader that moves forward through the entries as
 * they are read; an entry at or behind it starts a new reader from the
 * file's start, so that any entry can be read in any order, each restart
 * charged. It keeps the file open, so that what it reads is the file it
 * checked. The writer streams into a file
 * descriptor it owns, and appends the archive comment to the
 * end-of-central-directory record, which libarchive leaves without one.
 */
#include "service/zip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include "service/logging.h"
#include "service/zip_check.h"
#include "utils/archive.h"
#include "utils/utf8.h"

namespace
{

constexpr const char* kTarget = "zip";

bool CheckUtf8(const char* text)
{
    if (text && OruUtf8_IsValid(text, strlen(text)))
        return true;
    QUOR_ERROR(kTarget, "filename isn't a valid utf8 string");
    return false;
}

/* The current time, or 1 January 1980 00:00 local time when the MS-DOS form
 * cannot hold it. */
time_t EntryTime()
{
    const time_t now = time(nullptr);
    struct tm local = {};
    if (localtime_r(&now, &local) && local.tm_year >= 80 && local.tm_year <= 207)
        return now;
    struct tm epoch = {};
    epoch.tm_year = 80;
    epoch.tm_mday = 1;
    epoch.tm_isdst = -1;
    return mktime(&epoch);
}

struct EntryInfo
{
    std::string name;
    int64_t size;
    /* A symbolic link: libarchive decodes its target each time it passes
     * its header. */
    bool link;
    /* The work units a byte of it costs to decode. */
    uint32_t weight;
    /* The work units of reading its packed bytes. */
    uint64_t input;
    /* A regular file (not a link or a folder). */
    bool file;
};

/* What libarchive decodes of a compressed link's target when it passes its
 * header: one buffer, whatever the link states. */
constexpr uint64_t kLinkPassCost = 256 * 1024;

} // namespace

struct ZipWriter
{
    int fd = -1;
    struct archive* archive = nullptr;
    bool finished = false;
};

struct ZipArchive
{
    std::string path;
    int fd = -1;
    /* What the archive was checked against: no buffer of a read grows
     * beyond it, spare bytes included. */
    uint64_t maxUnpacked = 0;
    std::vector<EntryInfo> entries;
    /* What checking, listing and reading it has cost so far. */
    OruArchiveBudget budget = {};
    /* The central directory's parse by a new reader. */
    uint64_t parseWork = 0;
    /* The reader kept between reads and the entry whose header it read
     * last (-1: none yet). */
    struct archive* reader = nullptr;
    int64_t current = -1;
};

namespace
{

/* Starts an entry; false after logging. */
bool StartEntry(ZipWriter* writer, const char* name, const char* shownName, const int64_t* size)
{
    struct archive_entry* entry = archive_entry_new();
    if (!entry)
        return false;
    archive_entry_set_pathname_utf8(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0);
    archive_entry_set_mtime(entry, EntryTime(), 0);
    if (size)
        archive_entry_set_size(entry, *size);
    const int result = archive_write_header(writer->archive, entry);
    archive_entry_free(entry);
    if (result != ARCHIVE_OK)
    {
        QUOR_ERROR(kTarget, "failed to start file %s (%s)", shownName,
                   archive_error_string(writer->archive));
        return false;
    }
    return true;
}

bool WriteAll(ZipWriter* writer, const uint8_t* data, size_t size)
{
    while (size > 0)
    {
        const la_ssize_t written = archive_write_data(writer->archive, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

/* Closes the archive and gives the end record its comment. */
bool FinishWriter(ZipWriter* writer)
{
    writer->finished = true;
    bool ok = archive_write_close(writer->archive) == ARCHIVE_OK;
    archive_write_free(writer->archive);
    writer->archive = nullptr;
    if (ok)
    {
        /* The end record is the file's last 22 bytes; its last field is
         * the comment length. */
        const uint16_t length = sizeof(ZIP_ARCHIVE_COMMENT) - 1;
        const uint8_t field[2] = {static_cast<uint8_t>(length & 0xFF),
                                  static_cast<uint8_t>(length >> 8)};
        const off_t end = lseek(writer->fd, 0, SEEK_END);
        ok = end >= 22 && pwrite(writer->fd, field, 2, end - 2) == 2 &&
             pwrite(writer->fd, ZIP_ARCHIVE_COMMENT, length, end) == length;
    }
    ok = close(writer->fd) == 0 && ok;
    writer->fd = -1;
    return ok;
}

/* A reader over the archive's file positioned before the first header, or
 * NULL. */
struct archive* OpenReader(const ZipArchive* archive)
{
    struct archive* reader = archive_read_new();
    if (!reader)
        return nullptr;
    archive_read_support_format_zip_seekable(reader);
    archive_read_support_filter_none(reader);
    if (lseek(archive->fd, 0, SEEK_SET) != 0 ||
        archive_read_open_fd(reader, archive->fd, 64 * 1024) != ARCHIVE_OK)
    {
        QUOR_ERROR(kTarget, "the archive %s could not be opened (%s)", archive->path.c_str(),
                   archive_error_string(reader));
        archive_read_free(reader);
        return nullptr;
    }
    return reader;
}

/* The first size a growing read buffer gets. */
constexpr size_t kFirstChunk = 64 * 1024;

/* Where ReadEntry puts an entry's bytes: a caller's buffer of at least the
 * stated size, or (growable) a malloc() buffer that starts small and
 * doubles as bytes arrive, so that memory follows what the entry holds
 * rather than what it claims; spare bytes stay free after the data. */
struct Sink
{
    uint8_t* data = nullptr;
    size_t capacity = 0;
    bool growable = false;
    size_t spare = 0;
};

/* Makes room for one more byte in a growable sink, up to stated. */
bool Grow(Sink* sink, uint64_t stated)
{
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(stated, std::max(kFirstChunk, sink->capacity * 2)));
    auto* grown =
        static_cast<uint8_t*>(realloc(sink->data, std::max<size_t>(1, wanted + sink->spare)));
    if (!grown)
        return false;
    sink->data = grown;
    sink->capacity = wanted;
    return true;
}

void DropReader(ZipArchive* archive)
{
    if (archive->reader)
        archive_read_free(archive->reader);
    archive->reader = nullptr;
    archive->current = -1;
}

/* Charges the archive's budget with what reading entry index costs: a new
 * reader's parse of the central directory when the kept one cannot move
 * forward to it, every header passed on the way (each link's target
 * decoded), and up to the stated size of the entry itself. False (logged)
 * when the budget cannot pay it. */
bool Charge(ZipArchive* archive, size_t index, uint64_t stated)
{
    const bool restart = !archive->reader || static_cast<int64_t>(index) <= archive->current;
    const size_t first = restart ? 0 : static_cast<size_t>(archive->current + 1);
    uint64_t work = restart ? archive->parseWork : 0;
    for (size_t i = first; i <= index; ++i)
    {
        const EntryInfo& passed = archive->entries[i];
        work += ORU_ARCHIVE_HEADER_WORK +
                (passed.link ? OruArchive_Work(kLinkPassCost, passed.weight) : 0);
        work = std::min<uint64_t>(work, UINT64_MAX / 2);
    }
    const EntryInfo& entry = archive->entries[index];
    work = std::min<uint64_t>(UINT64_MAX / 2, work + OruArchive_Work(stated, entry.weight));
    work = std::min<uint64_t>(UINT64_MAX / 2, work + entry.input);
    const std::string what = "reading " + entry.name + " from " + archive->path;
    return OruArchiveBudget_Charge(&archive->budget, work, stated, 0, what.c_str());
}

/* Reads entry index to its end, so that its CRC is checked, into sink; more
 * or fewer bytes than stated fail. True on success. */
bool ReadEntry(ZipArchive* archive, size_t index, uint64_t stated, Sink* sink)
{
    if (!Charge(archive, index, stated))
        return false;
    if (archive->reader && static_cast<int64_t>(index) <= archive->current)
        DropReader(archive);
    if (!archive->reader && !(archive->reader = OpenReader(archive)))
        return false;
    struct archive* reader = archive->reader;
    struct archive_entry* entry = nullptr;
    bool ok = true;
    while (ok && archive->current < static_cast<int64_t>(index))
    {
        ok = archive_read_next_header(reader, &entry) == ARCHIVE_OK;
        archive->current += ok ? 1 : 0;
    }
    uint64_t total = 0;
    /* Bytes past the stated size land here, and fail. */
    uint8_t overflow = 0;
    while (ok)
    {
        if (sink->growable && total == sink->capacity && total < stated && !Grow(sink, stated))
        {
            ok = false;
            break;
        }
        const uint64_t room = std::min<uint64_t>(sink->capacity, stated);
        uint8_t* into = total < room ? sink->data + total : &overflow;
        const size_t length = total < room ? static_cast<size_t>(room - total) : 1;
        const la_ssize_t got = archive_read_data(reader, into, length);
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        total += static_cast<uint64_t>(got);
        ok = total <= stated;
    }
    ok = ok && total == stated;
    if (!ok)
    {
        QUOR_ERROR(kTarget, "read failed");
        DropReader(archive);
    }
    return ok;
}

const EntryInfo* FindEntry(const ZipArchive* archive, const char* name, size_t* index)
{
    for (size_t i = 0; i < archive->entries.size(); ++i)
        if (archive->entries[i].name == name)
        {
            *index = i;
            return &archive->entries[i];
        }
    return nullptr;
}

/* ---- The table of the core's archive layer ---- */

void* OpsOpen(const char* path, uint64_t maxUnpacked, uint64_t maxWork)
{
    return ZipArchive_NewBounded(path, maxUnpacked, maxWork);
}

int64_t OpsFind(void* archive, const char* name)
{
    return ZipArchive_Find(static_cast<ZipArchive*>(archive), name);
}

int64_t OpsRead(void* archive, const char* name, uint8_t* buffer, size_t size)
{
    return ZipArchive_Read(static_cast<ZipArchive*>(archive), name, buffer, size);
}

int64_t OpsLoad(void* archive, const char* name, size_t spare, uint8_t** buffer)
{
    return ZipArchive_Load(static_cast<ZipArchive*>(archive), name, spare, buffer);
}

void OpsFree(void* archive) { ZipArchive_Free(static_cast<ZipArchive*>(archive)); }

const char* OpsEntry(void* archive, size_t index, int64_t* size, bool* file)
{
    const auto* zip = static_cast<const ZipArchive*>(archive);
    if (index >= zip->entries.size())
        return nullptr;
    const EntryInfo* info = &zip->entries[index];
    *size = info->size;
    *file = info->file;
    return info->name.c_str();
}

int64_t OpsLoadAt(void* archive, size_t index, size_t spare, uint8_t** buffer)
{
    return ZipArchive_LoadAt(static_cast<ZipArchive*>(archive), index, spare, buffer);
}

const OruArchiveZipOps kOps = {OpsOpen, OpsFind, OpsRead, OpsLoad, OpsFree, OpsEntry, OpsLoadAt};

void* WriterCreate(const char* path) { return ZipWriter_New(path); }

int WriterAddFile(void* writer, const char* path)
{
    return ZipWriter_AddFile(static_cast<ZipWriter*>(writer), path);
}

int WriterFinish(void* writer) { return ZipWriter_Finish(static_cast<ZipWriter*>(writer)); }

void WriterFree(void* writer) { ZipWriter_Free(static_cast<ZipWriter*>(writer)); }

const OruZipWriterOps kWriterOps = {WriterCreate, WriterAddFile, WriterFinish, WriterFree};

} // namespace

extern "C"
{

    ZipWriter* ZipWriter_New(const char* path)
    {
        if (!CheckUtf8(path))
            return nullptr;
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            QUOR_ERROR(kTarget, "the file %s could not be created (%s)", path, strerror(errno));
            return nullptr;
        }
        auto* writer = new ZipWriter();
        writer->fd = fd;
        writer->archive = archive_write_new();
        if (!writer->archive || archive_write_set_format_zip(writer->archive) != ARCHIVE_OK ||
            archive_write_set_options(writer->archive, "zip:compression=deflate") != ARCHIVE_OK ||
            archive_write_open_fd(writer->archive, fd) != ARCHIVE_OK)
        {
            QUOR_ERROR(kTarget, "the file %s could not be created (%s)", path,
                       writer->archive ? archive_error_string(writer->archive) : "no memory");
            if (writer->archive)
                archive_write_free(writer->archive);
            close(fd);
            delete writer;
            return nullptr;
        }
        return writer;
    }

    int ZipWriter_AddBytes(ZipWriter* writer, const char* name, const uint8_t* data, size_t size)
    {
        if (!writer || !data || writer->finished)
            return -1;
        if (!CheckUtf8(name))
            return -1;
        const int64_t length = static_cast<int64_t>(size);
        if (!StartEntry(writer, name, name, &length))
            return -1;
        return WriteAll(writer, data, size) ? 1 : -1;
    }

    int ZipWriter_AddFile(ZipWriter* writer, const char* path)
    {
        if (!writer || writer->finished)
            return -1;
        if (!CheckUtf8(path))
            return -1;
        const char* slash = strrchr(path, '/');
        const char* name = slash ? slash + 1 : path;
        if (!*name)
            return -1;
        if (!StartEntry(writer, name, path, nullptr))
            return -1;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            QUOR_ERROR(kTarget, "the file %s could not be opened (%s)", path, strerror(errno));
            return -1;
        }
        uint8_t buffer[64 * 1024];
        bool ok = true;
        for (;;)
        {
            const ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                ok = got == 0;
                break;
            }
            if (!WriteAll(writer, buffer, static_cast<size_t>(got)))
            {
                ok = false;
                break;
            }
        }
        close(fd);
        return ok ? 1 : -1;
    }

    int ZipWriter_Finish(ZipWriter* writer)
    {
        if (!writer || writer->finished)
            return -1;
        return FinishWriter(writer) ? 1 : -1;
    }

    void ZipWriter_Free(ZipWriter* writer)
    {
        if (!writer)
            return;
        if (!writer->finished && !FinishWriter(writer))
            fprintf(stderr, "zip: the archive could not be finished\n");
        delete writer;
    }

    ZipArchive* ZipArchive_New(const char* path)
    {
        return ZipArchive_NewLimited(path, ORU_ARCHIVE_MAX_ENTRY_SIZE);
    }

    ZipArchive* ZipArchive_NewLimited(const char* path, uint64_t max_unpacked)
    {
        return ZipArchive_NewBounded(path, max_unpacked, 0);
    }

    ZipArchive* ZipArchive_NewBounded(const char* path, uint64_t max_unpacked, uint64_t max_work)
    {
        if (!CheckUtf8(path))
            return nullptr;
        auto* result = new ZipArchive();
        result->path = path;
        result->maxUnpacked = max_unpacked;
        result->fd = open(path, O_RDONLY | O_CLOEXEC);
        if (result->fd < 0)
        {
            QUOR_ERROR(kTarget, "the file %s could not be opened (%s)", path, strerror(errno));
            delete result;
            return nullptr;
        }
        /* libarchive sizes its decoders from the entries' data without a
         * memory limit: nothing of the archive is decoded before its
         * stated sizes and decoder memory passed the check. */
        uint64_t listed = 0;
        quor::zip::ArchiveWork work;
        OruArchiveBudget_Init(&result->budget, max_unpacked, max_work);
        /* The check charges its own steps before it takes them, the
         * listing is charged before it is taken. */
        const char* why =
            quor::zip::check_archive(result->fd, max_unpacked, &listed, &work, &result->budget);
        if (!why && !OruArchiveBudget_Charge(&result->budget, work.listing, 0, 0,
                                             "listing the zip archive"))
            why = "reading its directory costs more work than allowed";
        result->parseWork = work.parse;
        struct archive* reader = why ? nullptr : OpenReader(result);
        if (reader)
        {
            struct archive_entry* entry = nullptr;
            int status = ARCHIVE_OK;
            while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK)
            {
                const char* name = archive_entry_pathname_utf8(entry);
                const bool link = archive_entry_filetype(entry) == AE_IFLNK;
                const size_t at = result->entries.size();
                result->entries.push_back(
                    {name ? name : "",
                     archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0, link,
                     at < work.weights.size() ? work.weights[at]
                                              : OruArchive_CoderWork(ORU_ARCHIVE_CODER_UNKNOWN),
                     at < work.inputs.size() ? work.inputs[at] : UINT64_MAX / 4,
                     archive_entry_filetype(entry) == AE_IFREG});
            }
            if (status != ARCHIVE_EOF)
                why = archive_error_string(reader) ? archive_error_string(reader)
                                                   : "its directory cannot be read";
            /* Otherwise libarchive read the directory the check read, or
             * the entries the check bounded are not the ones it reads. */
            else if (result->entries.size() != listed)
                why = "its directory lists other entries than its records";
            if (why)
                QUOR_ERROR(kTarget, "the archive %s could not be opened (%s)", path, why);
            archive_read_free(reader);
        }
        else if (why)
            QUOR_ERROR(kTarget, "the archive %s could not be opened (%s)", path, why);
        if (!reader || why)
        {
            ZipArchive_Free(result);
            return nullptr;
        }
        return result;
    }

    int64_t ZipArchive_Find(ZipArchive* archive, const char* name)
    {
        if (!archive || !CheckUtf8(name))
            return -1;
        size_t index = 0;
        const EntryInfo* info = FindEntry(archive, name, &index);
        return info ? info->size : -1;
    }

    int64_t ZipArchive_Read(ZipArchive* archive, const char* name, uint8_t* buffer, size_t size)
    {
        if (!archive || !CheckUtf8(name))
            return -1;
        size_t index = 0;
        const EntryInfo* info = FindEntry(archive, name, &index);
        if (!info)
            return -1;
        if (!buffer || size < static_cast<uint64_t>(info->size))
            return info->size;
        Sink sink;
        sink.data = buffer;
        sink.capacity = size;
        return ReadEntry(archive, index, static_cast<uint64_t>(info->size), &sink) ? info->size
                                                                                   : -1;
    }

    int64_t ZipArchive_Load(ZipArchive* archive, const char* name, size_t spare, uint8_t** buffer)
    {
        if (buffer)
            *buffer = nullptr;
        if (!archive || !buffer || !CheckUtf8(name))
            return -1;
        size_t index = 0;
        return FindEntry(archive, name, &index) ? ZipArchive_LoadAt(archive, index, spare, buffer)
                                                : -1;
    }

    int64_t ZipArchive_LoadAt(ZipArchive* archive, size_t index, size_t spare, uint8_t** buffer)
    {
        if (buffer)
            *buffer = nullptr;
        if (!archive || !buffer || index >= archive->entries.size())
            return -1;
        const EntryInfo* info = &archive->entries[index];
        if (info->size < 0 || spare > kFirstChunk ||
            static_cast<uint64_t>(info->size) + spare > archive->maxUnpacked)
            return -1;
        Sink sink;
        sink.growable = true;
        sink.spare = spare;
        /* An empty entry still gets its spare bytes. */
        if (!Grow(&sink, 0) || !ReadEntry(archive, index, static_cast<uint64_t>(info->size), &sink))
        {
            free(sink.data);
            return -1;
        }
        memset(sink.data + info->size, 0, spare);
        *buffer = sink.data;
        return info->size;
    }

    void ZipArchive_Free(ZipArchive* archive)
    {
        if (!archive)
            return;
        DropReader(archive);
        if (archive->fd >= 0)
            close(archive->fd);
        delete archive;
    }
} // extern "C"

const OruArchiveZipOps* Zip_GetArchiveOps() { return &kOps; }

const OruZipWriterOps* Zip_GetWriterOps() { return &kWriterOps; }
