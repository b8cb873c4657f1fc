/*
 * ZIP archives over libarchive (zip.h). The reader lists the directory once
 * at open and reopens the file for each read, so that any entry can be read
 * in any order; the writer streams into a file descriptor it owns, and
 * appends the archive comment to the end-of-central-directory record,
 * which libarchive leaves without one.
 */
#include "service/zip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include "service/logging.h"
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
};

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
    std::vector<EntryInfo> entries;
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

/* A reader over path positioned before the first header, or NULL. */
struct archive* OpenReader(const std::string& path)
{
    struct archive* reader = archive_read_new();
    if (!reader)
        return nullptr;
    archive_read_support_format_zip_seekable(reader);
    archive_read_support_filter_none(reader);
    if (archive_read_open_filename(reader, path.c_str(), 64 * 1024) != ARCHIVE_OK)
    {
        QUOR_ERROR(kTarget, "the archive %s could not be opened (%s)", path.c_str(),
                   archive_error_string(reader));
        archive_read_free(reader);
        return nullptr;
    }
    return reader;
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

void* OpsOpen(const char* path) { return ZipArchive_New(path); }

int64_t OpsFind(void* archive, const char* name)
{
    return ZipArchive_Find(static_cast<ZipArchive*>(archive), name);
}

int64_t OpsRead(void* archive, const char* name, uint8_t* buffer, size_t size)
{
    return ZipArchive_Read(static_cast<ZipArchive*>(archive), name, buffer, size);
}

void OpsFree(void* archive) { ZipArchive_Free(static_cast<ZipArchive*>(archive)); }

const OruArchiveZipOps kOps = {OpsOpen, OpsFind, OpsRead, OpsFree};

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
        if (!CheckUtf8(path))
            return nullptr;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            QUOR_ERROR(kTarget, "the file %s could not be opened (%s)", path, strerror(errno));
            return nullptr;
        }
        close(fd);
        struct archive* reader = OpenReader(path);
        if (!reader)
            return nullptr;
        auto* result = new ZipArchive();
        result->path = path;
        struct archive_entry* entry = nullptr;
        int status = ARCHIVE_OK;
        while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK)
        {
            const char* name = archive_entry_pathname_utf8(entry);
            result->entries.push_back({name ? name : "", archive_entry_size_is_set(entry)
                                                             ? archive_entry_size(entry)
                                                             : 0});
        }
        if (status != ARCHIVE_EOF)
        {
            QUOR_ERROR(kTarget, "the archive %s could not be opened (%s)", path,
                       archive_error_string(reader));
            archive_read_free(reader);
            delete result;
            return nullptr;
        }
        archive_read_free(reader);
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

        struct archive* reader = OpenReader(archive->path);
        if (!reader)
            return -1;
        struct archive_entry* entry = nullptr;
        bool ok = true;
        for (size_t i = 0; i <= index && ok; ++i)
            ok = archive_read_next_header(reader, &entry) == ARCHIVE_OK;
        int64_t total = 0;
        if (ok)
        {
            /* Read to the end of the entry, so that its CRC is checked; more
             * bytes than the directory stated fail. */
            std::vector<uint8_t> scratch(static_cast<size_t>(info->size) + 1);
            for (;;)
            {
                const la_ssize_t got = archive_read_data(
                    reader, scratch.data() + total, scratch.size() - static_cast<size_t>(total));
                if (got < 0)
                {
                    ok = false;
                    break;
                }
                if (got == 0)
                    break;
                total += got;
                if (total > info->size)
                {
                    ok = false;
                    break;
                }
            }
            ok = ok && total == info->size;
            if (ok)
                memcpy(buffer, scratch.data(), static_cast<size_t>(total));
        }
        if (!ok)
            QUOR_ERROR(kTarget, "read failed");
        archive_read_free(reader);
        return ok ? info->size : -1;
    }

    void ZipArchive_Free(ZipArchive* archive) { delete archive; }

} // extern "C"

const OruArchiveZipOps* Zip_GetArchiveOps() { return &kOps; }

const OruZipWriterOps* Zip_GetWriterOps() { return &kWriterOps; }
