/*
 * Resource bundles: opening and closing the embedded bundles, and the
 * "YARC" container reader. Bundles are opened and closed under one
 * process-wide lock; archives belong to the thread that opened them.
 */
#include "utils/yarc.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <lz4.h>

#include "utils/log_macros.h"

#define TAG "OruYarc"

namespace
{

std::mutex& BundleLock()
{
    static std::mutex lock;
    return lock;
}

/* Every entry, with the two zero bytes after it, must lie inside the
 * payload: the i18n and PKI code read entries as NUL-terminated texts. */
bool EntriesFit(const yarc_bundle* bundle, const uint8_t* payload)
{
    for (const yarc_entry* entry = bundle->entries; entry && entry->data; entry++)
    {
        if (!entry->name || !entry->size)
            return false;
        const uint64_t end = uint64_t(entry->offset) + *entry->size + 2;
        if (end > bundle->size)
            return false;
        if (payload[end - 2] != 0 || payload[end - 1] != 0)
            return false;
    }
    return true;
}

void PointEntries(yarc_bundle* bundle, const uint8_t* payload)
{
    for (yarc_entry* entry = bundle->entries; entry && entry->data; entry++)
        *entry->data = payload ? payload + entry->offset : nullptr;
}

} // namespace

BOOL yarc_bundle_open(yarc_bundle* bundle)
{
    if (!bundle)
        return FALSE;
    std::lock_guard<std::mutex> guard(BundleLock());
    if (bundle->open_count > 0)
    {
        bundle->open_count++;
        return TRUE;
    }

    if (bundle->compressed_size == 0)
    {
        if (!bundle->data || !EntriesFit(bundle, bundle->data))
        {
            ORU_WLOG_ERR(TAG, "bundle %s: entries outside the payload", bundle->name);
            return FALSE;
        }
        PointEntries(bundle, bundle->data);
        bundle->open_count = 1;
        return TRUE;
    }

    if (!bundle->compressed_data || bundle->size == 0 || bundle->size > INT_MAX ||
        bundle->compressed_size > INT_MAX)
        return FALSE;
    auto* payload = static_cast<uint8_t*>(malloc(bundle->size));
    if (!payload)
        return FALSE;
    const int unpacked = LZ4_decompress_safe(reinterpret_cast<const char*>(bundle->compressed_data),
                                             reinterpret_cast<char*>(payload),
                                             int(bundle->compressed_size), int(bundle->size));
    if (unpacked < 0 || uint32_t(unpacked) != bundle->size || !EntriesFit(bundle, payload))
    {
        ORU_WLOG_ERR(TAG, "bundle %s: corrupt payload", bundle->name);
        free(payload);
        return FALSE;
    }
    bundle->data = payload;
    PointEntries(bundle, payload);
    bundle->open_count = 1;
    return TRUE;
}

const uint8_t* yarc_bundle_find(const yarc_bundle* bundle, const char* name, uint32_t* size)
{
    if (!bundle || !name)
        return nullptr;
    for (const yarc_entry* entry = bundle->entries; entry && entry->data; entry++)
    {
        if (!entry->name || strcmp(entry->name, name) != 0)
            continue;
        if (!*entry->data)
            return nullptr;
        if (size)
            *size = *entry->size;
        return *entry->data;
    }
    return nullptr;
}

BOOL yarc_bundle_close(yarc_bundle* bundle)
{
    if (!bundle)
        return FALSE;
    std::lock_guard<std::mutex> guard(BundleLock());
    if (bundle->open_count == 0)
        return TRUE;
    if (--bundle->open_count > 0)
        return TRUE;
    PointEntries(bundle, nullptr);
    if (bundle->compressed_size != 0)
    {
        free(const_cast<uint8_t*>(bundle->data));
        bundle->data = nullptr;
    }
    return TRUE;
}

/* ---- "YARC" containers ---- */

struct yarc_archive_entry
{
    uint32_t offset;
    uint32_t size;
    std::string name;
};

struct yarc_archive
{
    uint32_t data_offset;
    uint32_t size;
    uint32_t compressed_size;
    uint32_t count;
    uint32_t reserved;
    std::string name;
    std::vector<yarc_archive_entry> entries;
    std::vector<uint8_t> payload;
};

namespace
{

constexpr size_t kHeaderSize = 24;
constexpr size_t kEntryFixedSize = 8;

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* Reads the counted string at *pos. A valid one is copied and *pos moves
 * past its padded size (which may lie past the end: the next read then
 * fails its own check); an invalid one reads as "" and *pos stays. */
void ReadCountedName(const uint8_t* bytes, size_t length, size_t* pos, std::string* name)
{
    name->clear();
    if (*pos > length || length - *pos < 3)
        return;
    const size_t remaining = length - *pos;
    const size_t n = size_t(bytes[*pos]) | size_t(bytes[*pos + 1]) << 8;
    if (n > remaining - 3 || bytes[*pos + 2 + n] != 0)
        return;
    name->assign(reinterpret_cast<const char*>(bytes + *pos + 2), n);
    *pos += (n + 6) & ~size_t(3);
}

bool ReadPayload(const uint8_t* bytes, size_t length, yarc_archive* archive)
{
    if (archive->size > YARC_MAX_PAYLOAD)
        return false;
    const uint64_t stored = archive->compressed_size ? archive->compressed_size : archive->size;
    if (uint64_t(archive->data_offset) + stored > length)
        return false;
    /* One zero byte more than declared: an empty payload still has an
     * address, and the last entry still reads as a text. */
    archive->payload.resize(size_t(archive->size) + 1);
    const uint8_t* source = bytes + archive->data_offset;
    if (archive->compressed_size == 0)
    {
        if (archive->size)
            memcpy(archive->payload.data(), source, archive->size);
        return true;
    }
    if (archive->compressed_size > INT_MAX)
        return false;
    const int unpacked = LZ4_decompress_safe(reinterpret_cast<const char*>(source),
                                             reinterpret_cast<char*>(archive->payload.data()),
                                             int(archive->compressed_size), int(archive->size));
    return unpacked >= 0 && uint32_t(unpacked) == archive->size;
}

bool ReadEntries(const uint8_t* bytes, size_t length, size_t pos, yarc_archive* archive)
{
    /* Each entry takes at least its fixed part: a count that cannot fit is
     * refused before the table is allocated. */
    if (pos > length || archive->count > (length - pos) / kEntryFixedSize)
        return false;
    archive->entries.resize(archive->count);
    for (yarc_archive_entry& entry : archive->entries)
    {
        if (pos > length || length - pos < kEntryFixedSize)
            return false;
        entry.offset = ReadU32(bytes + pos);
        entry.size = ReadU32(bytes + pos + 4);
        pos += kEntryFixedSize;
        if (uint64_t(entry.offset) + entry.size > archive->size)
            return false;
        ReadCountedName(bytes, length, &pos, &entry.name);
    }
    return true;
}

} // namespace

yarc_archive* yarc_archive_open(const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || length < kHeaderSize || memcmp(bytes, "YARC", 4) != 0)
        return nullptr;

    auto* archive = new (std::nothrow) yarc_archive();
    if (!archive)
        return nullptr;
    try
    {
        archive->data_offset = ReadU32(bytes + 4);
        archive->size = ReadU32(bytes + 8);
        archive->compressed_size = ReadU32(bytes + 12);
        archive->count = ReadU32(bytes + 16);
        archive->reserved = ReadU32(bytes + 20);
        size_t pos = kHeaderSize;
        ReadCountedName(bytes, length, &pos, &archive->name);
        if (ReadPayload(bytes, length, archive) && ReadEntries(bytes, length, pos, archive))
            return archive;
    }
    catch (const std::bad_alloc&)
    {
    }
    delete archive;
    return nullptr;
}

const char* yarc_archive_get_name(const yarc_archive* archive)
{
    return archive ? archive->name.c_str() : "";
}

uint32_t yarc_archive_get_count(const yarc_archive* archive)
{
    return archive ? archive->count : 0;
}

const uint8_t* yarc_archive_get_entry(const yarc_archive* archive, uint32_t index, uint32_t* size,
                                      const char** name)
{
    if (!archive || index >= archive->count)
        return nullptr;
    const yarc_archive_entry& entry = archive->entries[index];
    if (size)
        *size = entry.size;
    if (name)
        *name = entry.name.c_str();
    return archive->payload.data() + entry.offset;
}

const uint8_t* yarc_archive_find(const yarc_archive* archive, const char* name, uint32_t* size)
{
    if (!archive || !name)
        return nullptr;
    for (uint32_t index = 0; index < archive->count; index++)
    {
        if (archive->entries[index].name == name)
            return yarc_archive_get_entry(archive, index, size, nullptr);
    }
    return nullptr;
}

void yarc_archive_free(yarc_archive* archive) { delete archive; }
