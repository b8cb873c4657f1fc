/*
 * A reader of the 7z directory that walks all of it to see its counts,
 * sizes and coders (see utils/archive_directory.h). Layout: after the
 * 32-byte start header, the directory is either plain (property 0x01) or
 * compressed (0x17: a streams record telling where its packed bytes are and
 * how they were packed). Counts and sizes are variable-length numbers: the
 * leading one bits of the first byte say how many little-endian bytes
 * follow. Records appear in one fixed order; each optional record is
 * accepted only where the format puts it, and each file property only when
 * its stated size is exactly what its contents take, so that a reader that
 * trusts the contents and one that trusts the size stay in step.
 */
#include "utils/archive_directory.h"
#include "utils/archive.h"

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
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kCTime = 0x12,
    kATime = 0x13,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
    kDummy = 0x19,
};

constexpr size_t kStartHeader = 32;
/* Coders in one folder, and streams into or out of them: packers use up to
 * four coders with at most four streams each. */
constexpr uint64_t kMaxCoders = 32;
constexpr uint64_t kMaxCoderStreams = 32;
/* Every byte a folder unpacks passes through a few coders at most (a
 * filter, the coder feeding it, side streams): the sizes of all coder
 * outputs together may be this many times the bound on what is unpacked. */
constexpr uint64_t kMaxPasses = 4;
/* Side streams may hold twice what their folder unpacks, and this much
 * more (a range coder's flush, a packer's rounding). */
constexpr uint64_t kSideStreamSlack = 64 * 1024;

/* Why a directory is refused. */
const char kWhyShort[] = "the directory ends inside a record";
const char kWhyLayout[] = "a record the directory layout does not allow there";
const char kWhyArchiveProperties[] =
    "archive properties (no packer writes them; readers differ on their layout)";
const char kWhyAdditional[] = "additional streams (no packer writes them)";
const char kWhyCount[] = "a count above the limit or above what the directory's bytes can describe";
const char kWhyStreams[] = "more unpacked streams across all folders than the entry limit";
const char kWhyFolder[] = "a folder whose coders, bindings or packed streams do not add up";
const char kWhyCoder[] = "an LZMA, LZMA2 or PPMd coder with malformed properties";
const char kWhyCoderMemory[] =
    "a coder dictionary or model larger than what the coder unpacks and than 64 MiB";
const char kWhyHeld[] =
    "coders of one folder holding more than 192 MiB at once (dictionaries, models, side streams)";
const char kWhySideStreams[] = "side streams larger than what their folder unpacks";
const char kWhyUnpacked[] = "unpacked sizes above the limit";
const char kWhySubstreams[] = "stream sizes that exceed their folder's unpacked size";
const char kWhyPacked[] = "packed streams that lie beyond the archive's bytes";
const char kWhyProperty[] = "an unknown or repeated file property";
const char kWhyPropertySize[] = "a file property whose stated size differs from its contents";
const char kWhyFiles[] = "files without data and unpacked streams that do not add up";
const char kWhyAttributes[] =
    "attributes for only some files (readers differ on that record's layout)";
const char kWhyLink[] = "a symbolic link whose target is longer than 64 KiB";
const char kWhyEncoded[] =
    "a compressed directory that is not one LZMA, LZMA2 or copy coder unpacking to it";

/* What one folder declares. */
struct FolderInfo
{
    /* A coder's dictionary or model and the output it unpacks. */
    struct Memory
    {
        uint64_t output;
        uint64_t bytes;
    };
    uint64_t inputs = 0;
    uint64_t outputs = 0;
    uint64_t packed = 0;         /* inputs read from packed streams */
    uint64_t mainOutput = 0;     /* the output no other coder reads */
    std::vector<uint64_t> sizes; /* unpacked size of every output */
    std::vector<Memory> memory;
    std::vector<uint64_t> sideInputs;  /* inputs the decoder reads whole (BCJ2) */
    std::vector<uint64_t> heldOutputs; /* outputs bound to those inputs */
    int coders = 0;
    uint64_t setup = 0;               /* dictionaries, models and side streams together */
    std::vector<uint8_t> method;      /* of the first coder */
    std::vector<uint8_t> properties;  /* of the first coder */
    std::vector<uint64_t> outputWork; /* work units a byte of each output costs */
    uint64_t weight = 1;              /* work units a byte of the main output costs */
    uint64_t inputWeight = 0;         /* work units a packed byte read costs, at most */
    uint64_t packedWork = 0;          /* of reading all its packed streams once */
};

/* The packing of a compressed directory: one coder, its method and
 * properties, where its bytes are and how many it unpacks to. */
struct Packing
{
    std::vector<uint8_t> method;
    std::vector<uint8_t> properties;
    uint64_t packPosition = 0;
    uint64_t packSize = 0;
    uint64_t unpackSize = 0;
};

/* What a directory's numbers are checked against. */
struct Limits
{
    uint64_t maxUnpacked;
    uint64_t packedRoom; /* bytes between the start header and the directory */
};

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

/* The kind of coder a 7z method id names, for what its output costs. */
OruArchiveCoder CoderKind(const std::vector<uint8_t>& method)
{
    using Id = std::vector<uint8_t>;
    if (method == Id{0x00})
        return ORU_ARCHIVE_CODER_COPY;
    if (method == Id{0x04, 0x01, 0x08})
        return ORU_ARCHIVE_CODER_DEFLATE;
    if (method == Id{0x03, 0x01, 0x01} || method == Id{0x21})
        return ORU_ARCHIVE_CODER_LZMA;
    if (method == Id{0x04, 0x02, 0x02})
        return ORU_ARCHIVE_CODER_BZIP2;
    if (method == Id{0x03, 0x04, 0x01})
        return ORU_ARCHIVE_CODER_PPMD;
    /* Delta, and the branch filters of the 03 03 family (BCJ, BCJ2, PPC,
     * IA64, ARM, ARMT, SPARC), pass each byte once. */
    if (method == Id{0x03} || (method.size() == 4 && method[0] == 0x03 && method[1] == 0x03))
        return ORU_ARCHIVE_CODER_FILTER;
    return ORU_ARCHIVE_CODER_UNKNOWN;
}

/* The memory a coder allocates from its properties (0 for coders whose
 * memory is fixed); false when a coder of that kind has properties it
 * cannot be read from. */
bool CoderMemory(const std::vector<uint8_t>& method, const std::vector<uint8_t>& properties,
                 uint64_t* bytes)
{
    *bytes = 0;
    if (method == std::vector<uint8_t>{0x03, 0x01, 0x01} || /* LZMA: lc/lp/pb, dictionary */
        method == std::vector<uint8_t>{0x03, 0x04, 0x01})   /* PPMd: order, model size */
    {
        if (properties.size() != 5)
            return false;
        *bytes = Le32(properties, 1);
    }
    else if (method == std::vector<uint8_t>{0x21}) /* LZMA2: one byte of dictionary size */
    {
        if (properties.size() != 1 || properties[0] > 40)
            return false;
        const unsigned p = properties[0];
        *bytes = p == 40 ? 0xFFFFFFFFu : (2ull | (p & 1u)) << (p / 2 + 11);
    }
    return true;
}

class DirectoryReader
{
public:
    DirectoryReader(const uint8_t* data, size_t size, const Limits& limits)
        : data_(data), size_(size), limits_(limits)
    {
    }

    const char* Reason() const { return reason_; }

    /* A plain directory. */
    bool Header()
    {
        if (Number() != kHeader)
            return Fail(kWhyLayout);
        uint64_t id = Number();
        if (id == kArchiveProperties)
            return Fail(kWhyArchiveProperties);
        if (id == kAdditionalStreamsInfo)
            return Fail(kWhyAdditional);
        if (id == kMainStreamsInfo)
        {
            StreamsInfo();
            id = Number();
        }
        if (id == kFilesInfo)
        {
            FilesInfo();
            id = Number();
        }
        if (Ok() && id != kEnd)
            Fail(kWhyLayout);
        return Ok();
    }

    /* A compressed directory's streams record, which must describe one
     * folder of one coder. */
    bool Encoded(Packing* packing)
    {
        if (Number() != kEncodedHeader)
            return Fail(kWhyLayout);
        StreamsInfo();
        if (!Ok())
            return false;
        if (folders_.size() != 1 || folders_[0].coders != 1 || packSizes_.size() != 1)
            return Fail(kWhyEncoded);
        packing->method = folders_[0].method;
        packing->properties = folders_[0].properties;
        packing->packPosition = packPosition_;
        packing->packSize = packSizes_[0];
        packing->unpackSize = folders_[0].sizes[0];
        return true;
    }

private:
    bool Ok() const { return reason_ == nullptr; }

    /* Keeps the first reason; false. */
    bool Fail(const char* why)
    {
        if (!reason_)
            reason_ = why;
        return false;
    }

    uint8_t Byte()
    {
        if (at_ >= size_)
        {
            Fail(kWhyShort);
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
        if (count > size_ - at_)
        {
            Fail(kWhyShort);
            return;
        }
        at_ += static_cast<size_t>(count);
    }

    /* A count of things each described by at least one bit of what is left
     * of the directory, and never more than bound. */
    uint64_t Count(uint64_t bound = ORU_ARCHIVE_MAX_ENTRIES)
    {
        const uint64_t value = Number();
        const uint64_t describable = 8 * static_cast<uint64_t>(size_ - at_) + 8;
        if (Ok() && (value > bound || value > describable))
            Fail(kWhyCount);
        return Ok() ? value : 0;
    }

    /* A bit per item, first item in the top bit. */
    std::vector<bool> Bits(uint64_t count)
    {
        std::vector<bool> set(static_cast<size_t>(count), false);
        uint8_t bits = 0;
        for (uint64_t i = 0; Ok() && i < count; i++)
        {
            if (i % 8 == 0)
                bits = Byte();
            set[static_cast<size_t>(i)] = (bits & (0x80 >> (i % 8))) != 0;
        }
        return set;
    }

    /* Which of count items are defined: all (a non-zero byte), or a bit
     * per item. */
    std::vector<bool> Defined(uint64_t count)
    {
        if (Byte() != 0)
            return std::vector<bool>(static_cast<size_t>(count), true);
        return Bits(count);
    }

    /* Checksums of count items: four bytes each defined item. */
    std::vector<bool> Digests(uint64_t count)
    {
        std::vector<bool> defined = Defined(count);
        Skip(4 * static_cast<uint64_t>(std::count(defined.begin(), defined.end(), true)));
        return defined;
    }

    void PackInfo()
    {
        packPosition_ = Number();
        const uint64_t streams = Count();
        packSizes_.assign(static_cast<size_t>(streams), 0);
        if (Number() != kSize)
        {
            Fail(kWhyLayout);
            return;
        }
        const uint64_t room = limits_.packedRoom;
        uint64_t total = 0;
        for (uint64_t i = 0; Ok() && i < streams; i++)
        {
            const uint64_t size = Number();
            if (size > room - total)
                Fail(kWhyPacked);
            else
                total += size;
            packSizes_[static_cast<size_t>(i)] = size;
        }
        if (Ok() && packPosition_ > room - total)
            Fail(kWhyPacked);
        uint64_t id = Number();
        if (id == kCrc)
        {
            (void)Digests(streams);
            id = Number();
        }
        if (Ok() && id != kEnd)
            Fail(kWhyLayout);
    }

    void Folder(FolderInfo& folder)
    {
        const uint64_t coders = Count(kMaxCoders);
        if (Ok() && coders == 0)
            Fail(kWhyFolder);
        for (uint64_t c = 0; Ok() && c < coders; c++)
        {
            const uint8_t flags = Byte();
            if (flags & 0xC0) /* alternative methods, reserved bit */
                Fail(kWhyFolder);
            const size_t idSize = flags & 0x0F;
            std::vector<uint8_t> method;
            if (Ok() && idSize <= size_ - at_)
                method.assign(data_ + at_, data_ + at_ + idSize);
            Skip(idSize);
            uint64_t inputs = 1;
            uint64_t outputs = 1;
            if (flags & 0x10)
            {
                inputs = Count(kMaxCoderStreams);
                outputs = Count(kMaxCoderStreams);
            }
            std::vector<uint8_t> properties;
            if (flags & 0x20)
            {
                const uint64_t length = Number();
                if (Ok() && length <= size_ - at_)
                    properties.assign(data_ + at_, data_ + at_ + length);
                Skip(length);
            }
            if (!Ok())
                break;
            if (inputs == 0 || outputs == 0 || folder.inputs + inputs > kMaxCoderStreams ||
                folder.outputs + outputs > kMaxCoderStreams)
            {
                Fail(kWhyFolder);
                break;
            }
            uint64_t memory = 0;
            if (!CoderMemory(method, properties, &memory))
                Fail(kWhyCoder);
            else if (memory > 0)
                folder.memory.push_back({folder.outputs, memory});
            /* BCJ2 reads its main stream as it goes but unpacks its three
             * side streams (calls, jumps, range coder) whole first. */
            if (method == std::vector<uint8_t>{0x03, 0x03, 0x01, 0x1B})
                for (uint64_t side = 1; side < inputs; side++)
                    folder.sideInputs.push_back(folder.inputs + side);
            if (c == 0)
            {
                folder.method = method;
                folder.properties = properties;
            }
            for (uint64_t o = 0; o < outputs; o++)
                folder.outputWork.push_back(OruArchive_CoderWork(CoderKind(method)));
            folder.inputWeight = std::max<uint64_t>(folder.inputWeight,
                                                    OruArchive_CoderInputWork(CoderKind(method)));
            folder.inputs += inputs;
            folder.outputs += outputs;
        }
        folder.coders = static_cast<int>(coders);
        if (!Ok())
            return;
        if (folder.inputs + 1 < folder.outputs)
        {
            Fail(kWhyFolder);
            return;
        }
        /* Every output but one is bound to an input, each at most once. */
        std::vector<bool> boundIn(static_cast<size_t>(folder.inputs), false);
        std::vector<bool> boundOut(static_cast<size_t>(folder.outputs), false);
        for (uint64_t b = 0; Ok() && b + 1 < folder.outputs; b++)
        {
            const uint64_t in = Number();
            const uint64_t out = Number();
            if (in >= folder.inputs || out >= folder.outputs || boundIn[in] || boundOut[out])
                Fail(kWhyFolder);
            else
                boundIn[in] = boundOut[out] = true;
            if (Ok() && std::count(folder.sideInputs.begin(), folder.sideInputs.end(), in) != 0)
                folder.heldOutputs.push_back(out);
        }
        folder.mainOutput = static_cast<uint64_t>(
            std::find(boundOut.begin(), boundOut.end(), false) - boundOut.begin());
        folder.packed = folder.inputs - (folder.outputs - 1);
        for (uint64_t p = 0; Ok() && folder.packed > 1 && p < folder.packed; p++)
        {
            const uint64_t in = Number();
            if (in >= folder.inputs || boundIn[in])
                Fail(kWhyFolder);
            else
                boundIn[in] = true;
        }
    }

    void UnpackInfo()
    {
        if (Number() != kFolder)
        {
            Fail(kWhyLayout);
            return;
        }
        const uint64_t folders = Count();
        if (Byte() != 0) /* folders stored elsewhere: not written by any packer */
            Fail(kWhyLayout);
        folders_.assign(static_cast<size_t>(folders), FolderInfo());
        uint64_t packed = 0;
        uint64_t coders = 0;
        for (uint64_t f = 0; Ok() && f < folders; f++)
        {
            Folder(folders_[static_cast<size_t>(f)]);
            packed += folders_[static_cast<size_t>(f)].packed;
            coders += static_cast<uint64_t>(folders_[static_cast<size_t>(f)].coders);
            if (coders > ORU_ARCHIVE_MAX_ENTRIES)
                Fail(kWhyCount);
        }
        if (Ok() && packed != packSizes_.size())
            Fail(kWhyFolder);
        /* The packed streams follow one another in folder order; what
         * their coders read of them is charged at the costliest reader's
         * weight. */
        for (size_t f = 0, stream = 0; Ok() && f < folders_.size(); f++)
        {
            FolderInfo& folder = folders_[f];
            uint64_t bytes = 0;
            for (uint64_t p = 0; p < folder.packed && stream < packSizes_.size(); p++)
                bytes = std::min<uint64_t>(UINT64_MAX / 2, bytes + packSizes_[stream++]);
            folder.packedWork = OruArchive_Work(bytes, folder.inputWeight);
        }
        if (Ok() && Number() != kCodersUnpackSize)
            Fail(kWhyLayout);
        uint64_t total = 0;
        const uint64_t passes = limits_.maxUnpacked > UINT64_MAX / kMaxPasses
                                    ? UINT64_MAX
                                    : limits_.maxUnpacked * kMaxPasses;
        uint64_t passed = 0;
        for (FolderInfo& folder : folders_)
        {
            for (uint64_t o = 0; Ok() && o < folder.outputs; o++)
            {
                const uint64_t size = Number();
                if (size > limits_.maxUnpacked || size > passes - passed)
                    Fail(kWhyUnpacked);
                else
                    passed += size;
                folder.sizes.push_back(size);
            }
            if (!Ok())
                break;
            const uint64_t size = folder.sizes[static_cast<size_t>(folder.mainOutput)];
            if (size > limits_.maxUnpacked - total)
                Fail(kWhyUnpacked);
            total += size;
            /* Each term counts at most one byte above the bound, so the
             * sum of a few dozen cannot overflow. */
            uint64_t held = 0;
            for (const FolderInfo::Memory& memory : folder.memory)
            {
                if (memory.bytes >
                    std::max<uint64_t>(folder.sizes[memory.output], ORU_ARCHIVE_CODER_MEMORY_FLOOR))
                    Fail(kWhyCoderMemory);
                held += std::min<uint64_t>(memory.bytes, ORU_ARCHIVE_MAX_CODER_MEMORY + 1);
            }
            uint64_t side = 0;
            for (const uint64_t output : folder.heldOutputs)
                side += std::min<uint64_t>(folder.sizes[static_cast<size_t>(output)],
                                           ORU_ARCHIVE_MAX_CODER_MEMORY + 1);
            held += side;
            if (held > ORU_ARCHIVE_MAX_CODER_MEMORY)
                Fail(kWhyHeld);
            else if (side > 2 * size + kSideStreamSlack)
                Fail(kWhySideStreams);
            folder.setup = held;
            /* Every coder's output is put out once as the main output
             * comes out (side streams within twice the main output, the
             * others as long as it): the work of the whole folder spread
             * over the bytes of its main output, rounded up. */
            uint64_t work = 0;
            for (size_t o = 0; o < folder.sizes.size() && o < folder.outputWork.size(); o++)
                work = std::min<uint64_t>(
                    UINT64_MAX / 2, work + OruArchive_Work(folder.sizes[o], folder.outputWork[o]));
            folder.weight = std::max<uint64_t>(1, size == 0 ? 1 : (work + size - 1) / size);
        }
        folderDigests_.assign(static_cast<size_t>(folders), false);
        uint64_t id = Number();
        if (id == kCrc)
        {
            folderDigests_ = Digests(folders);
            id = Number();
        }
        if (Ok() && id != kEnd)
            Fail(kWhyLayout);
    }

    void SubStreamsInfo()
    {
        const size_t folders = folders_.size();
        std::vector<uint64_t>& streams = folderStreams_;
        streams.assign(folders, 1);
        streams_ = folders;
        streamSizes_.clear();
        uint64_t id = Number();
        if (id == kNumUnpackStream)
        {
            streams_ = 0;
            for (size_t f = 0; Ok() && f < folders; f++)
            {
                streams[f] = Count();
                streams_ += streams[f];
                if (streams_ > ORU_ARCHIVE_MAX_ENTRIES)
                    Fail(kWhyStreams);
            }
            id = Number();
        }
        const bool sized = id == kSize;
        /* The sizes of every stream of a folder but its last one, which is
         * what is left of the folder. */
        for (size_t f = 0; Ok() && f < folders; f++)
        {
            if (streams[f] > 1 && !sized)
                Fail(kWhyLayout);
            const FolderInfo& folder = folders_[f];
            const uint64_t room = folder.sizes[static_cast<size_t>(folder.mainOutput)];
            uint64_t sum = 0;
            for (uint64_t s = 1; Ok() && s < streams[f]; s++)
            {
                const uint64_t size = Number();
                if (size > room - sum)
                    Fail(kWhySubstreams);
                else
                    sum += size;
                streamSizes_.push_back(size);
            }
            if (streams[f] > 0)
                streamSizes_.push_back(room - sum);
        }
        if (Ok() && sized)
            id = Number();
        if (id == kCrc)
        {
            uint64_t unknown = 0;
            for (size_t f = 0; f < folders; f++)
                if (!(streams[f] == 1 && folderDigests_[f]))
                    unknown += streams[f];
            (void)Digests(unknown);
            id = Number();
        }
        if (Ok() && id != kEnd)
            Fail(kWhyLayout);
    }

    void StreamsInfo()
    {
        folders_.clear();
        folderDigests_.clear();
        packSizes_.clear();
        uint64_t id = Number();
        if (id == kPackInfo)
        {
            PackInfo();
            id = Number();
        }
        if (id == kUnpackInfo)
        {
            UnpackInfo();
            id = Number();
        }
        else if (Ok() && !packSizes_.empty())
            Fail(kWhyFolder);
        /* Without a substreams record each folder is one stream. */
        streams_ = folders_.size();
        folderStreams_.assign(folders_.size(), 1);
        streamSizes_.clear();
        for (const FolderInfo& folder : folders_)
            streamSizes_.push_back(folder.mainOutput < folder.sizes.size()
                                       ? folder.sizes[static_cast<size_t>(folder.mainOutput)]
                                       : 0);
        if (id == kSubStreamsInfo)
        {
            SubStreamsInfo();
            id = Number();
        }
        if (Ok() && id != kEnd)
            Fail(kWhyLayout);
    }

    /* Names: UTF-16 units, each name ended by a zero unit, up to end. */
    void Names(uint64_t files, size_t end)
    {
        if (Byte() != 0) /* names stored elsewhere */
            Fail(kWhyLayout);
        for (uint64_t i = 0; Ok() && i < files; i++)
        {
            for (;;)
            {
                if (end - std::min(at_, end) < 2)
                {
                    Fail(kWhyPropertySize);
                    break;
                }
                const bool last = data_[at_] == 0 && data_[at_ + 1] == 0;
                at_ += 2;
                if (last)
                    break;
            }
        }
    }

    /* Times: which files have one, then width bytes each. */
    void Values(uint64_t files, uint64_t width)
    {
        const std::vector<bool> defined = Defined(files);
        if (Byte() != 0) /* values stored elsewhere */
            Fail(kWhyLayout);
        Skip(width * static_cast<uint64_t>(std::count(defined.begin(), defined.end(), true)));
    }

    /* Attributes, four bytes a file. When not every file has them, one
     * reader puts the byte that says "stored elsewhere" after the bit per
     * file and another before it, so that record is refused. */
    void Attributes(uint64_t files, std::vector<uint32_t>& attributes)
    {
        if (Byte() == 0)
            Fail(kWhyAttributes);
        if (Byte() != 0) /* values stored elsewhere */
            Fail(kWhyLayout);
        attributes.assign(Ok() ? static_cast<size_t>(files) : 0, 0);
        for (uint32_t& value : attributes)
            for (int shift = 0; shift < 32; shift += 8)
                value |= static_cast<uint32_t>(Byte()) << shift;
    }

    /* The decoder reads the whole target of a symbolic link while it lists
     * the archive: a link is a file whose attributes carry a POSIX mode of
     * that type in their top half. */
    void BoundLinks(const std::vector<bool>& emptyStream, const std::vector<uint32_t>& attributes)
    {
        size_t stream = 0;
        for (size_t i = 0; Ok() && i < attributes.size(); i++)
        {
            const bool hasStream = i >= emptyStream.size() || !emptyStream[i];
            const uint64_t size =
                hasStream && stream < streamSizes_.size() ? streamSizes_[stream] : 0;
            stream += hasStream ? 1 : 0;
            if ((attributes[i] >> 16 & 0xF000) == 0xA000 && size > ORU_ARCHIVE_MAX_LINK_TARGET)
                Fail(kWhyLink);
        }
    }

    void FilesInfo()
    {
        const uint64_t files = Count();
        files_ = files;
        std::vector<bool>& emptyStream = emptyStream_;
        std::vector<uint32_t>& attributes = attributes_;
        uint64_t empty = 0;
        uint64_t seen = 0;
        for (uint64_t type = Number(); Ok() && type != kEnd; type = Number())
        {
            const uint64_t size = Number();
            if (!Ok())
                break;
            if (size > size_ - at_)
            {
                Fail(kWhyShort);
                break;
            }
            const size_t end = at_ + static_cast<size_t>(size);
            if (type >= 64 || (type != kDummy && (seen & (1ull << type)) != 0))
            {
                Fail(kWhyProperty);
                break;
            }
            seen |= 1ull << type;
            switch (type)
            {
            case kEmptyStream:
                emptyStream = Bits(files);
                empty =
                    static_cast<uint64_t>(std::count(emptyStream.begin(), emptyStream.end(), true));
                break;
            case kEmptyFile:
            case kAnti:
                (void)Bits(empty);
                break;
            case kName:
                Names(files, end);
                break;
            case kCTime:
            case kATime:
            case kMTime:
                Values(files, 8);
                break;
            case kWinAttributes:
                Attributes(files, attributes);
                break;
            case kDummy:
                Skip(size);
                break;
            default:
                Fail(kWhyProperty);
                break;
            }
            if (Ok() && at_ != end)
                Fail(kWhyPropertySize);
        }
        if (Ok() && files - empty != streams_)
            Fail(kWhyFiles);
        BoundLinks(emptyStream, attributes);
    }

    const uint8_t* data_;
    size_t size_;
    Limits limits_;
    size_t at_ = 0;
    const char* reason_ = nullptr;
    uint64_t packPosition_ = 0;
    std::vector<uint64_t> packSizes_;
    std::vector<FolderInfo> folders_;
    std::vector<bool> folderDigests_;     /* folders with a checksum */
    uint64_t streams_ = 0;                /* unpacked streams of all folders */
    std::vector<uint64_t> streamSizes_;   /* the size of each of them */
    std::vector<uint64_t> folderStreams_; /* unpacked streams of each folder */
    std::vector<bool> emptyStream_;       /* files without data */
    std::vector<uint32_t> attributes_;    /* of every file, when stated */
    uint64_t files_ = 0;

public:
    /* What the directory lays out; call after Header() succeeded. */
    void Layout(OruSevenZipLayout* layout) const
    {
        layout->folders.clear();
        layout->files.clear();
        for (const FolderInfo& folder : folders_)
            layout->folders.push_back({folder.sizes[static_cast<size_t>(folder.mainOutput)],
                                       folder.setup, folder.weight, folder.packedWork});
        size_t folder = 0;
        uint64_t left = 0;   /* streams of the folder not yet given out */
        uint64_t offset = 0; /* where the next one starts */
        size_t stream = 0;
        for (uint64_t i = 0; i < files_; i++)
        {
            OruSevenZipLayout::File file = {};
            file.hasData = i >= emptyStream_.size() || !emptyStream_[static_cast<size_t>(i)];
            file.link = i < attributes_.size() &&
                        (attributes_[static_cast<size_t>(i)] >> 16 & 0xF000) == 0xA000;
            if (file.hasData)
            {
                while (left == 0 && folder < folderStreams_.size())
                {
                    left = folderStreams_[folder++];
                    offset = 0;
                }
                file.folder = static_cast<uint32_t>(folder - 1);
                file.offset = offset;
                file.size = streamSizes_[stream++];
                offset += file.size;
                left--;
            }
            layout->files.push_back(file);
        }
    }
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
 * lie within data) declares only what stays within bounds; nullptr, or why
 * not. */
const char* DirectoryWithinBounds(const uint8_t* data, uint64_t offset, uint64_t length,
                                  uint64_t maxUnpacked, OruSevenZipLayout* layout)
{
    if (length == 0)
        return nullptr; /* an empty archive */
    const Limits limits{maxUnpacked, offset};
    const uint8_t* directory = data + kStartHeader + offset;
    if (directory[0] == kHeader)
    {
        DirectoryReader reader(directory, static_cast<size_t>(length), limits);
        if (!reader.Header())
            return reader.Reason();
        if (layout)
        {
            reader.Layout(layout);
            layout->directoryWork = OruArchive_Work(length, ORU_ARCHIVE_DIRECTORY_WORK);
        }
        return nullptr;
    }
    Packing packing;
    DirectoryReader encoded(directory, static_cast<size_t>(length), limits);
    if (!encoded.Encoded(&packing))
        return encoded.Reason();
    if (packing.unpackSize == 0 || packing.unpackSize > ORU_ARCHIVE_MAX_DIRECTORY_SIZE)
        return kWhyEncoded;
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
        return kWhyEncoded;
    DirectoryReader reader(plain.data(), plain.size(), limits);
    if (!reader.Header())
        return reader.Reason();
    if (layout)
    {
        reader.Layout(layout);
        const OruArchiveCoder packer =
            method == std::vector<uint8_t>{0x00} ? ORU_ARCHIVE_CODER_COPY : ORU_ARCHIVE_CODER_LZMA;
        layout->directoryWork =
            OruArchive_Work(length, ORU_ARCHIVE_DIRECTORY_WORK) +
            OruArchive_Work(packing.unpackSize,
                            ORU_ARCHIVE_DIRECTORY_WORK + OruArchive_CoderWork(packer));
    }
    return nullptr;
}

} // namespace

OruSevenZipDirectory OruSevenZip_CheckDirectory(const uint8_t* data, size_t size,
                                                uint64_t maxUnpacked, const char** reason)
{
    return OruSevenZip_ReadDirectory(data, size, maxUnpacked, reason, nullptr);
}

OruSevenZipDirectory OruSevenZip_ReadDirectory(const uint8_t* data, size_t size,
                                               uint64_t maxUnpacked, const char** reason,
                                               OruSevenZipLayout* layout)
{
    if (layout)
    {
        layout->folders.clear();
        layout->files.clear();
        layout->directoryWork = 0;
    }
    static const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (size < sizeof(kSignature) || !std::equal(kSignature, kSignature + 6, data))
        return ORU_SEVENZIP_DIRECTORY_OK;
    static const char kTruncated[] = "the directory lies beyond the archive's bytes";
    if (reason)
        *reason = kTruncated;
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
    const char* why = DirectoryWithinBounds(data, offset, length, maxUnpacked, layout);
    if (reason)
        *reason = why;
    return why ? ORU_SEVENZIP_DIRECTORY_REFUSED : ORU_SEVENZIP_DIRECTORY_OK;
}
