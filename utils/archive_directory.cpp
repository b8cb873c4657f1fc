/*
 * A reader of the 7z directory that only walks it far enough to see its
 * counts (see utils/archive_directory.h). Layout: after the 32-byte start
 * header, the directory is either plain (property 0x01) or compressed (0x17:
 * a streams record telling where its packed bytes are and how they were
 * packed). Counts and sizes are variable-length numbers: the leading one
 * bits of the first byte say how many little-endian bytes follow.
 */
#include "utils/archive_directory.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <lzma.h>

namespace
{

enum Property : uint64_t
{
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEncodedHeader = 0x17,
};

constexpr size_t kStartHeader = 32;

/* The packing of a compressed directory: one coder, its method and
 * properties, where its bytes are and how many it unpacks to. */
struct Packing
{
    std::vector<uint8_t> method;
    std::vector<uint8_t> properties;
    uint64_t packPosition = 0;
    uint64_t packSize = 0;
    uint64_t unpackSize = 0;
    int folders = 0;
    int coders = 0;
};

class DirectoryReader
{
public:
    DirectoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Ok() const { return ok_; }

    /* A plain directory: every count it declares stays within bounds. */
    bool Header()
    {
        if (Number() != kHeader)
            return false;
        uint64_t id = Number();
        if (id == kArchiveProperties)
        {
            for (uint64_t type = Number(); ok_ && type != kEnd; type = Number())
                Skip(Number());
            id = Number();
        }
        if (id == kAdditionalStreamsInfo)
        {
            StreamsInfo(nullptr);
            id = Number();
        }
        if (id == kMainStreamsInfo)
        {
            StreamsInfo(nullptr);
            id = Number();
        }
        if (id == kFilesInfo)
            (void)Count(); /* what follows is bounded by the directory's size */
        else if (id != kEnd)
            ok_ = false;
        return ok_;
    }

    /* A compressed directory's streams record. */
    bool Encoded(Packing* packing)
    {
        if (Number() != kEncodedHeader)
            return false;
        StreamsInfo(packing);
        return ok_;
    }

private:
    uint8_t Byte()
    {
        if (at_ >= size_)
        {
            ok_ = false;
            return 0;
        }
        return data_[at_++];
    }

    uint64_t Number()
    {
        const uint8_t first = Byte();
        uint8_t mask = 0x80;
        uint64_t value = 0;
        for (int i = 0; i < 8; i++)
        {
            if ((first & mask) == 0)
            {
                const uint64_t high = first & (mask - 1u);
                return value | (high << (8 * i));
            }
            value |= static_cast<uint64_t>(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }

    void Skip(uint64_t count)
    {
        if (!ok_ || count > size_ - at_)
        {
            ok_ = false;
            return;
        }
        at_ += static_cast<size_t>(count);
    }

    /* A count of things each described by at least one bit of what is left
     * of the directory, and never more than ORU_ARCHIVE_MAX_ENTRIES. */
    uint64_t Count()
    {
        const uint64_t value = Number();
        const uint64_t describable = 8 * static_cast<uint64_t>(size_ - std::min(at_, size_)) + 8;
        if (!ok_ || value > ORU_ARCHIVE_MAX_ENTRIES || value > describable)
        {
            ok_ = false;
            return 0;
        }
        return value;
    }

    /* Checksums of count items: all present, or a bit per item saying which
     * (first item in the top bit); four bytes each. Which items have one. */
    std::vector<bool> Digests(uint64_t count)
    {
        std::vector<bool> defined(static_cast<size_t>(count), true);
        if (Byte() == 0)
        {
            uint8_t bits = 0;
            for (uint64_t i = 0; ok_ && i < count; i++)
            {
                if (i % 8 == 0)
                    bits = Byte();
                defined[static_cast<size_t>(i)] = (bits & (0x80 >> (i % 8))) != 0;
            }
        }
        Skip(4 * static_cast<uint64_t>(std::count(defined.begin(), defined.end(), true)));
        return defined;
    }

    void PackInfo(Packing* packing)
    {
        const uint64_t position = Number();
        const uint64_t streams = Count();
        for (uint64_t id = Number(); ok_ && id != kEnd; id = Number())
        {
            if (id == kSize)
            {
                for (uint64_t i = 0; ok_ && i < streams; i++)
                {
                    const uint64_t size = Number();
                    if (packing && i == 0)
                        packing->packSize = size;
                }
            }
            else if (id == kCrc)
                (void)Digests(streams);
            else
                ok_ = false;
        }
        if (packing)
            packing->packPosition = position;
    }

    void UnpackInfo(Packing* packing)
    {
        if (Number() != kFolder)
        {
            ok_ = false;
            return;
        }
        const uint64_t folders = Count();
        if (Byte() != 0) /* folders stored elsewhere: not written by any packer */
            ok_ = false;
        outputs_.assign(static_cast<size_t>(folders), 0);
        for (uint64_t f = 0; ok_ && f < folders; f++)
        {
            const uint64_t coders = Count();
            uint64_t inputs = 0;
            uint64_t outputs = 0;
            for (uint64_t c = 0; ok_ && c < coders; c++)
            {
                const uint8_t flags = Byte();
                if (flags & 0xC0) /* alternative methods, reserved bit */
                    ok_ = false;
                const size_t idSize = flags & 0x0F;
                if (packing && f == 0 && c == 0 && at_ + idSize <= size_)
                    packing->method.assign(data_ + at_, data_ + at_ + idSize);
                Skip(idSize);
                if (flags & 0x10)
                {
                    inputs += Count();
                    outputs += Count();
                }
                else
                {
                    inputs++;
                    outputs++;
                }
                if (flags & 0x20)
                {
                    const uint64_t length = Number();
                    if (packing && f == 0 && c == 0 && ok_ && length <= size_ - at_)
                        packing->properties.assign(data_ + at_, data_ + at_ + length);
                    Skip(length);
                }
            }
            if (!ok_ || outputs == 0 || inputs + 1 < outputs || outputs > ORU_ARCHIVE_MAX_ENTRIES)
            {
                ok_ = false;
                break;
            }
            /* Every output but the last is bound to an input. */
            for (uint64_t b = 0; ok_ && b + 1 < outputs; b++)
            {
                (void)Number();
                (void)Number();
            }
            const uint64_t packed = inputs - (outputs - 1);
            for (uint64_t p = 0; ok_ && packed > 1 && p < packed; p++)
                (void)Number();
            outputs_[static_cast<size_t>(f)] = outputs;
            if (packing && f == 0)
                packing->coders = static_cast<int>(coders);
        }
        if (packing)
            packing->folders = static_cast<int>(folders);
        if (Number() != kCodersUnpackSize)
        {
            ok_ = false;
            return;
        }
        for (uint64_t f = 0; ok_ && f < folders; f++)
        {
            for (uint64_t o = 0; ok_ && o < outputs_[static_cast<size_t>(f)]; o++)
            {
                const uint64_t size = Number();
                if (packing && f == 0)
                    packing->unpackSize = size;
            }
        }
        folderDigests_.assign(static_cast<size_t>(folders), false);
        for (uint64_t id = Number(); ok_ && id != kEnd; id = Number())
        {
            if (id == kCrc)
                folderDigests_ = Digests(folders);
            else
                ok_ = false;
        }
    }

    void SubStreamsInfo()
    {
        const size_t folders = outputs_.size();
        std::vector<uint64_t> streams(folders, 1);
        uint64_t id = Number();
        if (id == kNumUnpackStream)
        {
            for (size_t f = 0; ok_ && f < folders; f++)
                streams[f] = Count();
            id = Number();
        }
        if (id == kSize)
        {
            for (size_t f = 0; ok_ && f < folders; f++)
                for (uint64_t s = 1; ok_ && s < streams[f]; s++)
                    (void)Number();
            id = Number();
        }
        for (; ok_ && id != kEnd; id = Number())
        {
            if (id != kCrc)
            {
                ok_ = false;
                break;
            }
            uint64_t unknown = 0;
            for (size_t f = 0; f < folders; f++)
            {
                const bool folderKnown = f < folderDigests_.size() && folderDigests_[f];
                if (!(streams[f] == 1 && folderKnown))
                    unknown += streams[f];
            }
            if (unknown > ORU_ARCHIVE_MAX_ENTRIES)
                ok_ = false;
            else
                (void)Digests(unknown);
        }
    }

    void StreamsInfo(Packing* packing)
    {
        outputs_.clear();
        folderDigests_.clear();
        uint64_t id = Number();
        if (id == kPackInfo)
        {
            PackInfo(packing);
            id = Number();
        }
        if (id == kUnpackInfo)
        {
            UnpackInfo(packing);
            id = Number();
        }
        if (id == kSubStreamsInfo)
        {
            SubStreamsInfo();
            id = Number();
        }
        if (id != kEnd)
            ok_ = false;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
    std::vector<uint64_t> outputs_;   /* outputs of each folder */
    std::vector<bool> folderDigests_; /* folders with a checksum */
};

/* Unpacks a directory packed by one LZMA or LZMA2 coder into out (sized to
 * the stated unpacked size). The dictionary never needs to be larger than
 * the output, so a stated dictionary of gigabytes is not honoured. */
bool UnpackLzma(lzma_vli filterId, const Packing& packing, const uint8_t* packed,
                std::vector<uint8_t>& out)
{
    lzma_filter filters[2] = {};
    filters[0].id = filterId;
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (lzma_properties_decode(&filters[0], nullptr, packing.properties.data(),
                               packing.properties.size()) != LZMA_OK)
        return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    const uint32_t enough = static_cast<uint32_t>(std::max<uint64_t>(packing.unpackSize, 4096));
    options->dict_size = std::min(options->dict_size, enough);
    lzma_stream stream = LZMA_STREAM_INIT;
    bool ok = lzma_raw_decoder(&stream, filters) == LZMA_OK;
    if (ok)
    {
        stream.next_in = packed;
        stream.avail_in = static_cast<size_t>(packing.packSize);
        stream.next_out = out.data();
        stream.avail_out = out.size();
        const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
        ok = (result == LZMA_OK || result == LZMA_STREAM_END) && stream.avail_out == 0;
    }
    lzma_end(&stream);
    free(options);
    return ok;
}

/* The directory of length bytes at offset after the start header (known to
 * lie within data) declares only counts within bounds. */
bool DirectoryWithinBounds(const uint8_t* data, uint64_t offset, uint64_t length)
{
    if (length == 0)
        return true; /* an empty archive */
    const uint8_t* directory = data + kStartHeader + offset;
    if (directory[0] == kHeader)
    {
        DirectoryReader reader(directory, static_cast<size_t>(length));
        return reader.Header();
    }
    Packing packing;
    DirectoryReader encoded(directory, static_cast<size_t>(length));
    if (!encoded.Encoded(&packing) || packing.folders != 1 || packing.coders != 1 ||
        packing.unpackSize == 0 || packing.unpackSize > ORU_ARCHIVE_MAX_DIRECTORY_SIZE)
        return false;
    if (packing.packPosition > offset || packing.packSize > offset - packing.packPosition)
        return false;
    const uint8_t* packed = data + kStartHeader + packing.packPosition;
    std::vector<uint8_t> plain(static_cast<size_t>(packing.unpackSize));
    const std::vector<uint8_t>& method = packing.method;
    bool unpacked = false;
    if (method == std::vector<uint8_t>{0x00})
    {
        unpacked = packing.packSize == packing.unpackSize;
        if (unpacked)
            std::copy(packed, packed + plain.size(), plain.begin());
    }
    else if (method == std::vector<uint8_t>{0x03, 0x01, 0x01})
        unpacked = UnpackLzma(LZMA_FILTER_LZMA1, packing, packed, plain);
    else if (method == std::vector<uint8_t>{0x21})
        unpacked = UnpackLzma(LZMA_FILTER_LZMA2, packing, packed, plain);
    if (!unpacked || plain[0] != kHeader)
        return false;
    DirectoryReader reader(plain.data(), plain.size());
    return reader.Header();
}

} // namespace

OruSevenZipDirectory OruSevenZip_CheckDirectory(const uint8_t* data, size_t size)
{
    static const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (size < sizeof(kSignature) || !std::equal(kSignature, kSignature + 6, data))
        return ORU_SEVENZIP_DIRECTORY_OK;
    if (size < kStartHeader)
        return ORU_SEVENZIP_DIRECTORY_TRUNCATED;
    /* The start header: signature (6 bytes), version (2), checksum (4),
     * directory offset after the header (8), directory size (8), directory
     * checksum (4), little-endian. */
    uint64_t offset = 0;
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
    {
        offset = (offset << 8) | data[12 + i];
        length = (length << 8) | data[20 + i];
    }
    const uint64_t room = size - kStartHeader;
    if (offset > room || length > room - offset)
        return ORU_SEVENZIP_DIRECTORY_TRUNCATED;
    return DirectoryWithinBounds(data, offset, length) ? ORU_SEVENZIP_DIRECTORY_OK
                                                       : ORU_SEVENZIP_DIRECTORY_REFUSED;
}
