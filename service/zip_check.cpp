/*
 * The bounds check of a zip archive (zip_check.h). Record layouts are those
 * of the ZIP application note: the end record, the Zip64 locator and end
 * record, the central directory records with their Zip64 extra block, and
 * the local headers. The end record is looked for as the reader does, the
 * last signature before the file's end, so that both read the same central
 * directory. The directory must start at its stated offset and its records
 * must fill it up to the (Zip64) end record: the reader takes records from
 * the first record signature at or after the stated offset until an end
 * record signature, shifting every offset by the bytes it skipped, so only
 * then does it read the records this check read.
 */
#include "service/zip_check.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/archive.h"
#include "utils/archive_directory.h"
#include "utils/stream.h"

namespace quor::zip
{
namespace
{

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLocator64Size = 20;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64Extra = 0x0001;
/* The extra block that carries a central record's "version made by" and
 * external attributes in a local header; the reader takes an entry's type
 * from it. */
constexpr uint16_t kAttributesExtra = 0x6c78;
/* The host system whose external attributes hold a POSIX mode in their
 * top half, and the mode's type bits for a symbolic link. */
constexpr uint8_t kUnixHost = 3;
constexpr uint32_t kTypeMask = 0xF000;
constexpr uint32_t kLinkType = 0xA000;

/* General purpose flags: encrypted, strongly encrypted. */
constexpr uint16_t kEncryptedFlags = 0x0001 | 0x0040;

enum Method : uint16_t
{
    kStored = 0,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kXz = 95,
    kPpmd = 98,
};

/* The most one byte of Deflate data unpacks to: two one-bit codes can
 * stand for a 258-byte match. */
constexpr uint64_t kDeflateRatio = 1032;

/* What an XZ decoder needs beside its dictionary (coder state, block and
 * index bookkeeping, small filters). */
constexpr uint64_t kXzOverhead = 1024 * 1024;

/* The LZMA decoder allocates at least 4 KiB of dictionary, rounded up to
 * 16 bytes; the PPMd model allocator puts up to 4 alignment bytes in
 * front of the model. */
constexpr uint64_t kLzmaMinDictionary = 4096;
constexpr uint64_t kPpmdAlignment = 4;

/* The reader decodes the target of a compressed symbolic link while it
 * lists the archive, into one buffer of this size whatever the link
 * states, on every pass over the headers; the compressed links of an
 * archive together may cost a pass this much decoding. */
constexpr uint64_t kLinkDecodeBuffer = 256 * 1024;
constexpr uint64_t kLinkDecodeBudget = 16 * 1024 * 1024;

const char kWhyRead[] = "the archive could not be read";
const char kWhyEnd[] = "no end of central directory record that can be read exactly";
const char kWhyLayout[] =
    "a central directory that spans disks, does not end at its end record or does not add up";
const char kWhyCount[] = "more entries than the entry limit";
const char kWhyDirectorySize[] = "a central directory larger than 16 MiB";
const char kWhyRecord[] = "a central directory record or extra block that ends early or repeats";
const char kWhyLocal[] =
    "a local header that is missing or differs from its central record in method, flags or sizes";
const char kWhyBeyond[] = "entry data that lies beyond the archive's bytes";
const char kWhyUnpacked[] = "an uncompressed size above the limit";
const char kWhyRatio[] = "an uncompressed size its compressed data cannot unpack to";
const char kWhyEncrypted[] = "an encrypted entry (no key is ever given)";
const char kWhyMethod[] = "a compression method whose decoder memory is not bounded here";
const char kWhyCoder[] = "LZMA, PPMd or BZip2 data with malformed properties";
const char kWhyCoderMemory[] =
    "a dictionary or model larger than the limit, or than what the entry unpacks and than 64 MiB";
const char kWhyXz[] = "XZ data that does not end within the entry or unpacks more than stated";
const char kWhyOverlap[] = "entries whose local headers or data share bytes";
const char kWhyWork[] = "XZ entries that together unpack more than the limit";
const char kWhyLink[] =
    "a symbolic link whose target is longer than 64 KiB, is packed with a method other than "
    "Deflate or LZMA, or needs a dictionary above 64 KiB";
const char kWhyLinks[] = "more compressed symbolic links than one listing may decode";
const char kWhyBudget[] = "checking it costs more work than allowed";

bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t size)
{
    while (size > 0)
    {
        const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

/* Bytes of the file, read through the byte stream: the fields of a record
 * are read at their offsets in the layout, after the record's size was
 * checked against the bytes present. */
class Bytes
{
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    /* Reads size bytes at offset; false when the file ends before. */
    bool Load(int fd, uint64_t offset, size_t size)
    {
        /* Never empty, so that the stream wraps these bytes. */
        bytes_.assign(std::max<size_t>(size, 1), 0);
        size_ = size;
        return ReadAt(fd, offset, bytes_.data(), size) &&
               OruStream_Init(&stream_, bytes_.data(), size, FALSE) != nullptr;
    }

    size_t Size() const { return size_; }
    uint8_t Byte(size_t at) const { return bytes_[at]; }

    uint16_t U16(size_t at) { return OruStream_PeekU16(Seek(at)); }
    uint32_t U32(size_t at) { return OruStream_PeekU32(Seek(at)); }
    uint64_t U64(size_t at) { return OruStream_PeekU64(Seek(at)); }

private:
    OruStream* Seek(size_t at)
    {
        OruStream_SetPosition(&stream_, at);
        return &stream_;
    }

    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
    OruStream stream_ = {};
};

/* Where the central directory is and what it holds. */
struct Directory
{
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
};

/* A 64-bit value of the Zip64 end record stands in for a saturated field
 * of the plain one; a field that is not saturated must agree with it, so
 * that a reader preferring either record finds the same directory. */
bool Agrees(uint64_t plain, uint64_t saturated, uint64_t wide)
{
    return plain == saturated || plain == wide;
}

/* Finds the end record (and the Zip64 one after its locator) of a file of
 * size bytes. */
const char* ReadEnd(int fd, uint64_t size, Directory* directory)
{
    if (size < kEndSize)
        return kWhyEnd;
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
    Bytes tail;
    if (!tail.Load(fd, size - tailSize, tailSize))
        return kWhyRead;
    size_t at = tailSize - kEndSize;
    while (tail.U32(at) != kEndSignature)
    {
        if (at == 0)
            return kWhyEnd;
        --at;
    }
    const uint64_t endOffset = size - tailSize + at;
    uint64_t disk = tail.U16(at + 4);
    uint64_t directoryDisk = tail.U16(at + 6);
    uint64_t onDisk = tail.U16(at + 8);
    Directory found{tail.U32(at + 16), tail.U32(at + 12), tail.U16(at + 10)};
    uint64_t directoryEnd = endOffset;

    Bytes locator;
    if (endOffset >= kLocator64Size &&
        locator.Load(fd, endOffset - kLocator64Size, kLocator64Size) &&
        locator.U32(0) == kLocator64Signature)
    {
        const uint64_t locatorOffset = endOffset - kLocator64Size;
        const uint64_t end64Offset = locator.U64(8);
        Bytes end64;
        if (locator.U32(4) != 0 || locator.U32(16) != 1 || end64Offset > locatorOffset ||
            locatorOffset - end64Offset < kEnd64Size || !end64.Load(fd, end64Offset, kEnd64Size) ||
            end64.U32(0) != kEnd64Signature || end64.U64(4) != locatorOffset - end64Offset - 12)
            return kWhyEnd;
        const Directory wide{end64.U64(48), end64.U64(40), end64.U64(32)};
        if (!Agrees(disk, 0xFFFF, end64.U32(16)) || !Agrees(directoryDisk, 0xFFFF, end64.U32(20)) ||
            !Agrees(onDisk, 0xFFFF, end64.U64(24)) ||
            !Agrees(found.entries, 0xFFFF, wide.entries) ||
            !Agrees(found.size, 0xFFFFFFFF, wide.size) ||
            !Agrees(found.offset, 0xFFFFFFFF, wide.offset))
            return kWhyEnd;
        disk = end64.U32(16);
        directoryDisk = end64.U32(20);
        onDisk = end64.U64(24);
        found = wide;
        directoryEnd = end64Offset;
    }
    if (disk != 0 || directoryDisk != 0 || onDisk != found.entries || found.offset > directoryEnd ||
        directoryEnd - found.offset != found.size)
        return kWhyLayout;
    if (found.entries > ORU_ARCHIVE_MAX_ENTRIES)
        return kWhyCount;
    if (found.size > ORU_ARCHIVE_MAX_DIRECTORY_SIZE)
        return kWhyDirectorySize;
    *directory = found;
    return nullptr;
}

/* One entry as its central record (with its Zip64 block) states it. */
struct Entry
{
    uint16_t flags = 0;
    uint16_t method = 0;
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    uint64_t localOffset = 0;
    uint64_t disk = 0;
    /* The central record or an attributes block says it is a symbolic
     * link. */
    bool link = false;
    /* Where its data starts and its local header and data end. */
    uint64_t start = 0;
    uint64_t end = 0;
};

/* Whether external attributes of a Unix host make an entry a symbolic
 * link. */
bool IsLink(uint32_t attributes) { return (attributes >> 16 & kTypeMask) == kLinkType; }

/* An attributes block of size bytes at from: a bitmap of the fields
 * present (7 bits a byte, the top bit saying another byte follows), then
 * "version made by" (2 bytes), internal attributes (2 bytes) and external
 * attributes (4 bytes) as their bits say. The reader takes the entry's
 * type from the external attributes; whatever host the block names, a
 * link type there counts as a link. */
bool AttributesSayLink(Bytes& bytes, size_t from, size_t size)
{
    size_t at = 0;
    if (size == 0)
        return false;
    const uint8_t bitmap = bytes.Byte(from);
    for (uint8_t last = bitmap; (last & 0x80) != 0 && at + 1 < size;)
        last = bytes.Byte(from + ++at);
    ++at;
    at += (bitmap & 1) ? 2 : 0;
    at += (bitmap & 2) ? 2 : 0;
    return (bitmap & 4) != 0 && size >= at + 4 && IsLink(bytes.U32(from + at));
}

/* Applies the Zip64 block of a central record's extra field: each 64-bit
 * value is there only when its 32-bit (or 16-bit) field is saturated, in
 * the order uncompressed size, compressed size, offset, disk. */
bool ReadExtra(Bytes& bytes, size_t from, size_t size, Entry* entry)
{
    bool seen = false;
    size_t at = 0;
    /* Fewer than four bytes left are padding, which readers skip. */
    while (size - at >= 4)
    {
        const uint16_t id = bytes.U16(from + at);
        const size_t blockSize = bytes.U16(from + at + 2);
        at += 4;
        if (blockSize > size - at)
            return false;
        if (id == kAttributesExtra && AttributesSayLink(bytes, from + at, blockSize))
            entry->link = true;
        if (id == kZip64Extra)
        {
            if (seen)
                return false;
            seen = true;
            size_t field = from + at;
            const size_t end = field + blockSize;
            for (uint64_t* value : {&entry->unpacked, &entry->packed, &entry->localOffset})
            {
                if (*value != 0xFFFFFFFF)
                    continue;
                if (end - field < 8)
                    return false;
                *value = bytes.U64(field);
                field += 8;
            }
            if (entry->disk == 0xFFFF)
            {
                if (end - field < 4)
                    return false;
                entry->disk = bytes.U32(field);
            }
        }
        at += blockSize;
    }
    return true;
}

/* Decodes an XZ entry once, output discarded, with the decoder's memory
 * limited to memoryLimit: the dictionary of every block is stated in a
 * block header that only decoding reaches (a block need not state where it
 * ends), and the decoder refuses a block that needs more before it
 * allocates. */
const char* CheckXz(int fd, uint64_t start, const Entry& entry, uint64_t memoryLimit)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    /* No flags: the reader decodes one stream, as this does. */
    if (lzma_stream_decoder(&stream, memoryLimit, 0) != LZMA_OK)
        return kWhyRead;
    std::vector<uint8_t> input(64 * 1024);
    std::vector<uint8_t> output(64 * 1024);
    uint64_t fed = 0;
    uint64_t produced = 0;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK)
    {
        if (stream.avail_in == 0 && fed < entry.packed)
        {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(input.size(), entry.packed - fed));
            if (!ReadAt(fd, start + fed, input.data(), n))
            {
                lzma_end(&stream);
                return kWhyRead;
            }
            stream.next_in = input.data();
            stream.avail_in = n;
            fed += n;
        }
        stream.next_out = output.data();
        stream.avail_out = output.size();
        result = lzma_code(&stream, fed == entry.packed ? LZMA_FINISH : LZMA_RUN);
        produced += output.size() - stream.avail_out;
        if (produced > entry.unpacked)
            result = LZMA_DATA_ERROR;
    }
    lzma_end(&stream);
    if (result == LZMA_STREAM_END)
        return nullptr;
    return result == LZMA_MEMLIMIT_ERROR ? kWhyCoderMemory : kWhyXz;
}

/* The method's bounds, from what the entry's data starts with. */
const char* CheckData(int fd, uint64_t start, const Entry& entry, uint64_t maxUnpacked)
{
    /* A dictionary or model need not be larger than the output; packers
     * keep their preset for small files, up to the floor. A link's target
     * is text of at most 64 KiB, decoded while the archive is listed: its
     * dictionary is held to that whatever the floor. */
    uint64_t memory =
        std::min(maxUnpacked, std::max<uint64_t>(entry.unpacked, ORU_ARCHIVE_CODER_MEMORY_FLOOR));
    /* What the decoder's allocation itself, with its rounding and
     * alignment, may reach. */
    uint64_t ceiling = maxUnpacked;
    if (entry.link)
    {
        if (entry.unpacked > ORU_ARCHIVE_MAX_LINK_TARGET ||
            entry.packed > ORU_ARCHIVE_MAX_LINK_TARGET ||
            (entry.method != kStored && entry.method != kDeflate && entry.method != kLzma))
            return kWhyLink;
        memory = ORU_ARCHIVE_MAX_LINK_TARGET;
        ceiling = ORU_ARCHIVE_MAX_LINK_TARGET;
    }
    const char* whyMemory = entry.link ? kWhyLink : kWhyCoderMemory;
    auto fits = [&](uint64_t stated, uint64_t allocated)
    { return stated <= memory && allocated <= ceiling ? nullptr : whyMemory; };
    Bytes head;
    if (!head.Load(fd, start, static_cast<size_t>(std::min<uint64_t>(9, entry.packed))))
        return kWhyRead;
    const size_t headSize = head.Size();
    switch (entry.method)
    {
    case kStored:
        return entry.unpacked == entry.packed ? nullptr : kWhyRatio;
    case kDeflate:
        return entry.unpacked <= entry.packed * kDeflateRatio ? nullptr : kWhyRatio;
    case kDeflate64:
        return nullptr; /* a fixed 64 KiB window */
    case kBzip2:
        /* "BZh" and the block size in hundreds of kB: a few MB at most. */
        return headSize >= 4 && head.Byte(0) == 'B' && head.Byte(1) == 'Z' && head.Byte(2) == 'h' &&
                       head.Byte(3) >= '1' && head.Byte(3) <= '9'
                   ? nullptr
                   : kWhyCoder;
    case kLzma:
    {
        /* Version (2 bytes), properties size (2 bytes, 5), properties: the
         * lc/lp/pb byte and the dictionary size. */
        if (headSize < 9 || head.U16(2) != 5 || head.Byte(4) >= 9 * 5 * 5)
            return kWhyCoder;
        const uint64_t dictionary = head.U32(5);
        return fits(dictionary, (std::max(dictionary, kLzmaMinDictionary) + 15) & ~uint64_t{15});
    }
    case kPpmd:
    {
        /* Order - 1 (4 bits), model size in MiB - 1 (8 bits), restore
         * method (4 bits). */
        if (headSize < 2)
            return kWhyCoder;
        const uint16_t parameters = head.U16(0);
        if ((parameters & 0xF) + 1 < 2 || (parameters >> 12) > 2)
            return kWhyCoder;
        const uint64_t model = static_cast<uint64_t>(((parameters >> 4) & 0xFF) + 1) << 20;
        return fits(model, model + kPpmdAlignment);
    }
    case kXz:
        /* The dictionary with the decoder's own few hundred kB, and never
         * more than the limit. */
        return CheckXz(fd, start, entry, std::min(memory + kXzOverhead, maxUnpacked));
    default:
        return kWhyMethod;
    }
}

/* The local header of the entry agrees with its central record (a reader
 * takes the method, the flags and any size it states from the local
 * header), and the entry's data lies before the central directory. Fills
 * in where the data starts and the entry ends, and whether the local
 * header makes it a link. Nothing is decoded. */
const char* ReadLocal(int fd, Entry* entry, const Directory& directory, uint64_t maxUnpacked)
{
    if (entry->disk != 0)
        return kWhyLayout;
    if (entry->flags & kEncryptedFlags)
        return kWhyEncrypted;
    if (entry->unpacked > maxUnpacked)
        return kWhyUnpacked;
    Bytes local;
    if (entry->localOffset > directory.offset ||
        directory.offset - entry->localOffset < kLocalSize ||
        !local.Load(fd, entry->localOffset, kLocalSize) || local.U32(0) != kLocalSignature ||
        local.U16(8) != entry->method || (local.U16(6) & kEncryptedFlags) != 0)
        return kWhyLocal;
    const size_t nameSize = local.U16(26);
    const size_t extraSize = local.U16(28);
    const uint64_t start = entry->localOffset + kLocalSize + nameSize + extraSize;
    if (start > directory.offset || directory.offset - start < entry->packed)
        return kWhyBeyond;
    /* Sizes the local header states (0: left to the central record). */
    Entry stated;
    stated.packed = local.U32(18);
    stated.unpacked = local.U32(22);
    Bytes extra;
    if (!extra.Load(fd, entry->localOffset + kLocalSize + nameSize, extraSize) ||
        !ReadExtra(extra, 0, extraSize, &stated) ||
        (stated.packed != 0 && stated.packed != entry->packed) ||
        (stated.unpacked != 0 && stated.unpacked != entry->unpacked))
        return kWhyLocal;
    entry->start = start;
    entry->end = start + entry->packed;
    entry->link = entry->link || stated.link;
    return nullptr;
}

/* No two entries share a byte of their local headers and data: the
 * reader lists one entry per local header, and records pointing at one
 * header would each cost a decoding of the same data. */
const char* CheckDisjoint(std::vector<Entry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].localOffset < entries[i - 1].end)
            return kWhyOverlap;
    return nullptr;
}

/* What decoding the archive costs before any entry is read: the check
 * decodes every XZ entry once (to its stated size at most), and every
 * listing pass of the reader decodes each compressed link. */
const char* CheckWork(const std::vector<Entry>& entries, uint64_t maxUnpacked)
{
    uint64_t xz = 0;
    uint64_t links = 0;
    for (const Entry& entry : entries)
    {
        if (entry.method == kXz)
            xz += entry.unpacked;
        if (entry.link && entry.method != kStored)
            links += kLinkDecodeBuffer;
    }
    if (xz > maxUnpacked)
        return kWhyWork;
    return links > kLinkDecodeBudget ? kWhyLinks : nullptr;
}

} // namespace

namespace
{

OruArchiveCoder MethodCoder(uint16_t method)
{
    switch (method)
    {
    case kStored:
        return ORU_ARCHIVE_CODER_COPY;
    case kDeflate:
        return ORU_ARCHIVE_CODER_DEFLATE;
    case kLzma:
    case kXz:
        return ORU_ARCHIVE_CODER_LZMA;
    case kBzip2:
        return ORU_ARCHIVE_CODER_BZIP2;
    case kPpmd:
        return ORU_ARCHIVE_CODER_PPMD;
    default:
        return ORU_ARCHIVE_CODER_UNKNOWN;
    }
}

uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

/* What the check does and what a listing does, from the entries it
 * passed. */
void Cost(const std::vector<Entry>& list, uint64_t directorySize, ArchiveWork* work)
{
    std::vector<Entry> ordered = list;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    const uint64_t parse = OruArchive_Work(directorySize, ORU_ARCHIVE_DIRECTORY_WORK);
    const uint64_t headers = OruArchive_Work(list.size(), ORU_ARCHIVE_HEADER_WORK);
    work->checked = Add(parse, headers);
    work->listing = Add(parse, headers);
    work->parse = parse;
    work->weights.clear();
    work->inputs.clear();
    work->decoding = 0;
    for (const Entry& entry : ordered)
    {
        const uint32_t weight = OruArchive_CoderWork(MethodCoder(entry.method));
        const uint64_t input =
            OruArchive_Work(entry.packed, OruArchive_CoderInputWork(MethodCoder(entry.method)));
        work->weights.push_back(weight);
        work->inputs.push_back(input);
        if (entry.method == kXz)
            work->decoding =
                Add(work->decoding, Add(OruArchive_Work(entry.unpacked, weight), input));
        if (entry.link && entry.method != kStored)
            work->listing = Add(work->listing, OruArchive_Work(kLinkDecodeBuffer, weight));
    }
    work->checked = Add(work->checked, work->decoding);
}

} // namespace

const char* check_archive(int fd, uint64_t max_unpacked, uint64_t* entries)
{
    return check_archive(fd, max_unpacked, entries, nullptr, nullptr);
}

const char* check_archive(int fd, uint64_t max_unpacked, uint64_t* entries, ArchiveWork* work,
                          OruArchiveBudget* budget)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return kWhyRead;
    Directory directory;
    if (const char* why = ReadEnd(fd, static_cast<uint64_t>(status.st_size), &directory))
        return why;
    /* Its parse and the local headers it reads are charged before it
     * reads them, what it decodes before it decodes it. */
    if (budget &&
        !OruArchiveBudget_Charge(budget,
                                 Add(OruArchive_Work(directory.size, ORU_ARCHIVE_DIRECTORY_WORK),
                                     OruArchive_Work(directory.entries, ORU_ARCHIVE_HEADER_WORK)),
                                 0, 0, "checking the zip directory"))
        return kWhyBudget;
    Bytes records;
    if (!records.Load(fd, directory.offset, static_cast<size_t>(directory.size)))
        return kWhyRead;
    std::vector<Entry> list;
    list.reserve(static_cast<size_t>(directory.entries));
    size_t at = 0;
    for (uint64_t i = 0; i < directory.entries; ++i)
    {
        if (records.Size() - at < kCentralSize || records.U32(at) != kCentralSignature)
            return kWhyRecord;
        const size_t nameSize = records.U16(at + 28);
        const size_t extraSize = records.U16(at + 30);
        const size_t commentSize = records.U16(at + 32);
        if (records.Size() - at - kCentralSize < nameSize + extraSize + commentSize)
            return kWhyRecord;
        Entry entry;
        entry.flags = records.U16(at + 8);
        entry.method = records.U16(at + 10);
        entry.packed = records.U32(at + 20);
        entry.unpacked = records.U32(at + 24);
        entry.disk = records.U16(at + 34);
        entry.localOffset = records.U32(at + 42);
        /* The high byte of "version made by" names the host system. */
        entry.link = records.Byte(at + 5) == kUnixHost && IsLink(records.U32(at + 38));
        if (!ReadExtra(records, at + kCentralSize + nameSize, extraSize, &entry))
            return kWhyRecord;
        if (const char* why = ReadLocal(fd, &entry, directory, max_unpacked))
            return why;
        list.push_back(entry);
        at += kCentralSize + nameSize + extraSize + commentSize;
    }
    if (at != records.Size())
        return kWhyLayout;
    /* Whatever is refused for its layout or its cost is refused before
     * anything is decoded; then each entry's data is checked once. */
    if (const char* why = CheckDisjoint(list))
        return why;
    if (const char* why = CheckWork(list, max_unpacked))
        return why;
    ArchiveWork cost;
    Cost(list, directory.size, &cost);
    if (budget && !OruArchiveBudget_Charge(budget, cost.decoding, 0, 0, "checking the zip data"))
        return kWhyBudget;
    for (const Entry& entry : list)
        if (const char* why = CheckData(fd, entry.start, entry, max_unpacked))
            return why;
    if (entries)
        *entries = directory.entries;
    if (work)
        *work = std::move(cost);
    return nullptr;
}

} // namespace quor::zip
