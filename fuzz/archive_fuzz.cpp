/*
 * Fuzz target: the archives a branding folder or a package download holds.
 * The same bytes are opened as a 7z archive (every entry listed and the
 * small ones unpacked) and as a zip file (the entries the branding loader
 * asks for looked up and read, into a growing buffer and into one of the
 * stated size).
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "service/zip.h"
#include "utils/archive.h"

namespace
{

/* Entries above this are listed but not unpacked, to keep runs fast. */
constexpr uint64_t kUnpackLimit = 1u << 20;

void SevenZip(const uint8_t* data, size_t size)
{
    LzArchive* archive = LzArchive_New();
    if (!archive)
        return;
    /* The package repository's bound: what the listing and the reads below
     * unpack stays within its work budget. */
    LzArchive_SetLimits(archive, ORU_ARCHIVE_MAX_ENTRY_SIZE, 0);
    if (LzArchive_OpenData(archive, data, size) == 0)
    {
        const uint32_t count = LzArchive_Count(archive);
        for (uint32_t i = 0; i < count && i < 64; i++)
        {
            char name[1024];
            const int length = LzArchive_GetFileName(archive, i, name, sizeof(name));
            if (length > 0 && LzArchive_Find(archive, name) < 0)
                abort(); /* a listed name must be found again */
            if (LzArchive_IsDir(archive, i) || LzArchive_GetFileSize(archive, i) > kUnpackLimit)
                continue;
            uint8_t* bytes = nullptr;
            size_t got = 0;
            if (LzArchive_ExtractData(archive, static_cast<int>(i), nullptr, &bytes, &got) == 0 &&
                got != LzArchive_GetFileSize(archive, i))
                abort(); /* the unpacked size is the stated one */
            free(bytes);
        }
    }
    LzArchive_Close(archive);
    LzArchive_Free(archive);
}

void Zip(const uint8_t* data, size_t size)
{
    /* The zip reader opens a path: hand it an in-memory file. */
    const int fd = memfd_create("archive_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return;
    size_t written = 0;
    while (written < size)
    {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ZipArchive* archive = written == size ? ZipArchive_New(path.c_str()) : nullptr;
    if (archive)
    {
        for (const char* name : {"manifest.json", "a.txt", "dir/b.txt", "logo.png"})
        {
            const int64_t found = ZipArchive_Find(archive, name);
            if (found < 0 || static_cast<uint64_t>(found) > kUnpackLimit)
                continue;
            /* As the branding loader reads: into a buffer that grows. */
            uint8_t* loaded = nullptr;
            const int64_t got = ZipArchive_Load(archive, name, 1, &loaded);
            if (got >= 0 && (got != found || loaded[got] != 0))
                abort(); /* the stated size, then the spare zero byte */
            free(loaded);
            auto* bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(found) + 1));
            if (bytes)
                (void)ZipArchive_Read(archive, name, bytes, static_cast<size_t>(found));
            free(bytes);
        }
        ZipArchive_Free(archive);
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    SevenZip(data, size);
    Zip(data, size);
    return 0;
}
