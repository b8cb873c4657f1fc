/*
 * Read-only archives (archive.h). The 7z layer lists the archive's entries
 * once when it opens and keeps one reader that moves forward through the
 * archive as entries are unpacked; an entry behind it starts a new reader,
 * as a solid 7z block has to be decoded from its start anyway.
 *
 * What the reader unpacks is known from the directory's layout before each
 * step: the decoder lists entries without unpacking them until it first
 * has to put bytes out (an entry read, or a symbolic link, whose target it
 * reads while listing). From then on it unpacks everything in archive
 * order, whatever is skipped, and sets up each folder it enters.
 */
#include "utils/archive.h"
#include "utils/archive_directory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/file.h"
#include "utils/log_macros.h"
#include "utils/test_hooks.h"
#include "utils/utf8.h"

#define TAG "OruArchive"

namespace
{

std::atomic<const OruArchiveZipOps*> g_zipOps{nullptr};
std::atomic<const OruZipWriterOps*> g_writerOps{nullptr};

std::once_flag g_lzInitOnce;
/* Whether the decoder reads 7z; set once by LzInit. */
std::atomic<bool> g_lzSupported{false};

} // namespace

struct lz_archive
{
    struct Entry
    {
        std::string name;
        uint64_t size;
        bool dir;
    };
    /* Where a reader is in what the archive unpacks: nothing put out yet,
     * or the end of what it put out of one folder. */
    struct Position
    {
        bool unpacking = false;
        uint32_t folder = 0;
        uint64_t offset = 0;
    };
    bool initialised = false;
    std::vector<Entry> entries;
    /* The file mapped read-only, with OpenFile. */
    void* mapped = nullptr;
    size_t mappedSize = 0;
    uint64_t maxUnpacked = ORU_ARCHIVE_MAX_UNPACKED;
    uint64_t maxWork = 0;
    uint64_t memoryCeiling = ORU_ARCHIVE_MEMORY_CEILING;
    const uint8_t* data = nullptr;
    size_t size = 0;
    OruSevenZipLayout layout;
    OruArchiveBudget budget = {};
    /* The reader kept between unpackings, the entry whose header it read
     * last (-1: none yet) and where its decoder is. */
    struct archive* reader = nullptr;
    int64_t current = -1;
    Position at;
    /* The folders whose coder memory the budget was charged: a folder set
     * up again (a restart, or a read after the probe) allocates what it
     * allocated before, so its memory counts once; its reading counts
     * every time. */
    std::vector<bool> memoryCharged;
};

/* The functions of one back end. */
struct OruArchiveBackend
{
    void (*free)(void* backend);
    /* (back end, index) -> name, stated size and whether a file, or NULL
     * past the last entry, in archive order */
    const char* (*entry)(void* backend, size_t index, uint64_t* size, bool* file);
    /* read of the index-th entry, which must be a file of at most maxSize
     * bytes */
    size_t (*readAt)(void* backend, size_t index, uint8_t** buffer, bool addNul);
    /* (back end, name, most bytes the entry may hold, out buffer, add NUL)
     * -> size with the NUL, 0 on failure */
    size_t (*read)(void* backend, const char* name, uint64_t maxSize, uint8_t** buffer,
                   bool addNul);
    int (*extract)(void* backend, const char* name, const char* target);
};

struct oru_archive
{
    void* backend = nullptr;
    const OruArchiveBackend* functions = nullptr;
    uint64_t maxUnpacked = 0; /* for a 7z archive; 0: the default */
    uint64_t maxWork = 0;     /* 0: the budget of the unpack bound */
    OruArchiveChildLimits child = {};
    uint32_t childCpuMillis = 0; /* what the last child took */
};

struct oru_archive_output
{
    int fd = -1;
    uint64_t written = 0;
    uint64_t limit = 0;
};

struct oru_zip_writer
{
    void* writer;
    const OruZipWriterOps* ops;
};

void OruArchive_SetZipOps(const OruArchiveZipOps* ops) { g_zipOps.store(ops); }

/* ---- Work budget ---- */

uint32_t OruArchive_CoderWork(OruArchiveCoder coder)
{
    switch (coder)
    {
    case ORU_ARCHIVE_CODER_COPY:
    case ORU_ARCHIVE_CODER_DEFLATE:
    case ORU_ARCHIVE_CODER_FILTER:
        return 1;
    case ORU_ARCHIVE_CODER_LZMA:
        return 8;
    case ORU_ARCHIVE_CODER_BZIP2:
        return 32;
    case ORU_ARCHIVE_CODER_PPMD:
    case ORU_ARCHIVE_CODER_UNKNOWN:
        break;
    }
    return 200;
}

uint32_t OruArchive_CoderInputWork(OruArchiveCoder coder)
{
    switch (coder)
    {
    case ORU_ARCHIVE_CODER_COPY:
    case ORU_ARCHIVE_CODER_FILTER:
        return 0;
    case ORU_ARCHIVE_CODER_PPMD:
        /* Its weight pays for every symbol, whatever it reads. */
        return 1;
    case ORU_ARCHIVE_CODER_LZMA:
        /* Its time follows its range decoder, which reads more of what
         * shrinks less: about 80 ms a MiB of random bytes (packed as they
         * are), 13 ms of random 2-bit bytes (packed to a quarter). */
        return 8;
    case ORU_ARCHIVE_CODER_DEFLATE:
    case ORU_ARCHIVE_CODER_BZIP2:
    case ORU_ARCHIVE_CODER_UNKNOWN:
        break;
    }
    /* Blocks that put nothing out: an empty Deflate block of about 11.5
     * bytes takes some 55 ns a byte to read, ten units. */
    return 12;
}

uint64_t OruArchive_Work(uint64_t bytes, uint64_t weight)
{
    return weight != 0 && bytes > UINT64_MAX / weight ? UINT64_MAX : bytes * weight;
}

void OruArchiveBudget_Init(OruArchiveBudget* budget, uint64_t maxUnpacked, uint64_t maxWork)
{
    if (!budget)
        return;
    const uint64_t bound = maxUnpacked ? maxUnpacked : ORU_ARCHIVE_MAX_UNPACKED;
    budget->limit = OruArchive_Work(bound, ORU_ARCHIVE_BUDGET_PASSES);
    budget->limit = budget->limit > UINT64_MAX - ORU_ARCHIVE_BUDGET_OVERHEAD
                        ? UINT64_MAX
                        : budget->limit + ORU_ARCHIVE_BUDGET_OVERHEAD;
    if (maxWork != 0)
        budget->limit = std::min(budget->limit, maxWork);
    budget->spent = 0;
    budget->decoded = 0;
}

BOOL OruArchiveBudget_Charge(OruArchiveBudget* budget, uint64_t work, uint64_t decoded,
                             uint64_t memory, const char* what)
{
    if (!budget)
        return FALSE;
    const uint64_t left = budget->limit - std::min(budget->spent, budget->limit);
    if (work > left || memory > left - work)
    {
        ORU_WLOG_WARN(TAG,
                      "archive read refused: %s would cost %" PRIu64 " units of work (%" PRIu64
                      " bytes unpacked) and set up %" PRIu64
                      " bytes of coder memory, and only %" PRIu64 " of the archive's %" PRIu64
                      " are left",
                      what ? what : "reading", work, decoded, memory, left, budget->limit);
        return FALSE;
    }
    budget->spent += work + memory;
    budget->decoded += decoded;
    return TRUE;
}

void OruZipWriter_SetOps(const OruZipWriterOps* ops) { g_writerOps.store(ops); }

/* ---- The 7z layer ---- */

void LzInit(void)
{
    std::call_once(g_lzInitOnce,
                   []
                   {
                       struct archive* probe = archive_read_new();
                       if (!probe)
                           return;
                       g_lzSupported.store(archive_read_support_format_7zip(probe) == ARCHIVE_OK);
                       archive_read_free(probe);
                   });
}

int LzMapRes(int result)
{
    if (result == 0)
        return 0;
    if ((result >= 1 && result <= 12) || result == 16 || result == 17)
        return -result;
    return LZ_ERROR_FAIL;
}

namespace
{

/* A 7z reader over the archive's bytes, before its first header. */
struct archive* OpenReader(const LzArchive* archive)
{
    struct archive* reader = archive_read_new();
    if (!reader)
        return nullptr;
    archive_read_support_format_7zip(reader);
    if (archive_read_open_memory(reader, archive->data, archive->size) != ARCHIVE_OK)
    {
        archive_read_free(reader);
        return nullptr;
    }
    return reader;
}

/* The decoder's failure as a code of this layer. */
int MapReaderError(struct archive* reader)
{
    const int error = archive_errno(reader);
    return error == ENOMEM ? LzMapRes(2) : LzMapRes(1);
}

/* True for a name that stays inside the folder it is written to. */
bool IsSafeName(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size())
    {
        const size_t end = name.find('/', start);
        const std::string part =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

using Position = lz_archive::Position;

/* What a step of a reader unpacks (in bytes, and weighted by the coders
 * of each folder), reads, parses and sets up. */
struct Work
{
    uint64_t work = 0;
    uint64_t decoded = 0;
    /* The folders set up, in order. */
    std::vector<uint32_t> setUps;

    void Add(uint64_t units) { work = std::min<uint64_t>(UINT64_MAX / 2, work + units); }

    void Decode(const OruSevenZipLayout::Folder& folder, uint64_t bytes)
    {
        decoded += bytes;
        Add(OruArchive_Work(bytes, folder.weight));
    }

    /* A folder set up: its coders read all of its packed streams (charged
     * whole, before any of it is read). */
    void SetUp(const OruSevenZipLayout& layout, uint32_t folder)
    {
        setUps.push_back(folder);
        Add(layout.folders[folder].packedWork);
    }

    void Append(const Work& step)
    {
        Add(step.work);
        decoded += step.decoded;
        setUps.insert(setUps.end(), step.setUps.begin(), step.setUps.end());
    }
};

/* Moves a reader at *at on to offset of folder, as the decoder does:
 * starting at that folder when nothing was unpacked yet, otherwise through
 * every folder on the way, each set up and unpacked whole. */
void Advance(const OruSevenZipLayout& layout, Position* at, uint32_t folder, uint64_t offset,
             Work* work)
{
    if (folder >= layout.folders.size())
        return;
    if (!at->unpacking)
    {
        *at = {true, folder, 0};
        work->SetUp(layout, folder);
    }
    while (at->folder < folder)
    {
        work->Decode(layout.folders[at->folder], layout.folders[at->folder].unpacked - at->offset);
        at->folder++;
        at->offset = 0;
        work->SetUp(layout, at->folder);
    }
    if (at->folder == folder && offset > at->offset)
    {
        work->Decode(layout.folders[folder], offset - at->offset);
        at->offset = offset;
    }
}

/* Moves *at past the bytes of entry index (when it has any). */
void PassEntry(const OruSevenZipLayout& layout, Position* at, size_t index, Work* work)
{
    const OruSevenZipLayout::File& file = layout.files[index];
    if (file.hasData)
        Advance(layout, at, file.folder, file.offset + file.size, work);
}

/* What a reader whose last header was current (-1: none) and whose decoder
 * is at *at unpacks to read the headers up to target (the entry count: to
 * the end), and then target's bytes when read is set; *at moves on. */
Work Plan(const OruSevenZipLayout& layout, Position* at, int64_t current, int64_t target, bool read)
{
    Work work;
    const int64_t count = static_cast<int64_t>(layout.files.size());
    for (int64_t i = current + 1; i <= target && i <= count; i++)
    {
        /* Leaving an entry skips its bytes: free while listing, unpacked
         * once the decoder runs. */
        if (i > 0 && at->unpacking)
            PassEntry(layout, at, static_cast<size_t>(i - 1), &work);
        if (i < count && layout.files[static_cast<size_t>(i)].link)
            PassEntry(layout, at, static_cast<size_t>(i), &work);
    }
    if (read && target >= 0 && target < count)
        PassEntry(layout, at, static_cast<size_t>(target), &work);
    return work;
}

/* Whether the decoder's listing matches the directory's layout entry for
 * entry, so that what the plans count is what the reader does. */
bool MatchesLayout(const OruSevenZipLayout& layout, const std::vector<lz_archive::Entry>& entries)
{
    if (entries.size() != layout.files.size())
        return false;
    /* A link's bytes are its target, which the decoder does not count as
     * its size. */
    for (size_t i = 0; i < entries.size(); i++)
        if (layout.files[i].hasData && !layout.files[i].link &&
            entries[i].size != layout.files[i].size)
            return false;
    return true;
}

/* The coder memory of the distinct folders a step sets up. */
uint64_t SetUpMemory(const LzArchive* archive, const Work& work)
{
    std::vector<uint32_t> folders = work.setUps;
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    uint64_t memory = 0;
    for (const uint32_t folder : folders)
        if (folder < archive->layout.folders.size())
            memory =
                std::min<uint64_t>(UINT64_MAX / 2, memory + archive->layout.folders[folder].setup);
    return memory;
}

/* Charges the archive's budget with a step's work and with the coder
 * memory of the folders it sets up that was not charged before; false
 * (logged) when the budget cannot pay it. */
bool ChargeWork(LzArchive* archive, const Work& work, const char* what)
{
    std::vector<bool>& charged = archive->memoryCharged;
    charged.resize(archive->layout.folders.size(), false);
    uint64_t memory = 0;
    std::vector<uint32_t> fresh;
    for (const uint32_t folder : work.setUps)
        if (folder < charged.size() && !charged[folder] &&
            std::find(fresh.begin(), fresh.end(), folder) == fresh.end())
        {
            fresh.push_back(folder);
            memory =
                std::min<uint64_t>(UINT64_MAX / 2, memory + archive->layout.folders[folder].setup);
        }
    if (!OruArchiveBudget_Charge(&archive->budget, work.work, work.decoded, memory, what))
        return false;
    for (const uint32_t folder : fresh)
        charged[folder] = true;
    return true;
}

/* Drops the reader kept between unpackings. */
void DropReader(LzArchive* archive)
{
    if (archive->reader)
        archive_read_free(archive->reader);
    archive->reader = nullptr;
    archive->current = -1;
    archive->at = {};
}

/* The processor time the probe of an archive may take: what the work it
 * was charged takes at a sixth of the development machine's speed, plus
 * two seconds for starting, and never more than a minute. Setting up coder
 * memory takes some time too, but far less than its charge: a unit for
 * every kProbeMemoryPerUnit bytes, so that a block that states a large
 * dictionary and is never read raises the limit by little. */
constexpr rlim_t kProbeSeconds = 60;
constexpr uint64_t kProbeWorkPerSecond = 16ull * 1024 * 1024;
constexpr uint64_t kProbeMemoryPerUnit = 8;

rlim_t ProbeSeconds(uint64_t work)
{
    return static_cast<rlim_t>(std::min<uint64_t>(kProbeSeconds, 2 + work / kProbeWorkPerSecond));
}

/* The most bytes the probe's report may take: a listing of up to 65,536
 * entries whose names come from a directory of at most 16 MiB. */
constexpr size_t kMaxReport = 64u * 1024 * 1024;

using Entry = lz_archive::Entry;

/* The entry as the listing keeps it. */
Entry Describe(struct archive_entry* entry)
{
    const char* name = archive_entry_pathname_utf8(entry);
    const bool dir = archive_entry_filetype(entry) == AE_IFDIR;
    std::string text = name ? name : "";
    /* Folders are named as the archive stores them, without the '/' the
     * reader adds. */
    if (dir && text.size() > 1 && text.back() == '/')
        text.pop_back();
    return {text, static_cast<uint64_t>(archive_entry_size(entry)), dir};
}

/* The probe's report of a listing: per entry its size (8 bytes), folder
 * flag (1), name length (4), little-endian, then the name. */
void AppendNumber(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

bool TakeNumber(const std::string& in, size_t& at, int bytes, uint64_t* value)
{
    if (in.size() - at < static_cast<size_t>(bytes))
        return false;
    *value = 0;
    for (int i = 0; i < bytes; i++)
        *value |= static_cast<uint64_t>(static_cast<uint8_t>(in[at++])) << (8 * i);
    return true;
}

std::string EncodeEntries(const std::vector<Entry>& entries)
{
    std::string out;
    for (const Entry& entry : entries)
    {
        AppendNumber(out, entry.size, 8);
        AppendNumber(out, entry.dir ? 1 : 0, 1);
        AppendNumber(out, entry.name.size(), 4);
        out += entry.name;
    }
    return out;
}

bool DecodeEntries(const std::string& in, std::vector<Entry>* entries)
{
    entries->clear();
    size_t at = 0;
    while (at < in.size())
    {
        uint64_t size = 0;
        uint64_t dir = 0;
        uint64_t length = 0;
        if (!TakeNumber(in, at, 8, &size) || !TakeNumber(in, at, 1, &dir) ||
            !TakeNumber(in, at, 4, &length) || dir > 1 || in.size() - at < length)
            return false;
        entries->push_back({in.substr(at, static_cast<size_t>(length)), size, dir == 1});
        at += static_cast<size_t>(length);
    }
    return true;
}

/* Writes all of the bytes to fd; false when it cannot. */
bool WriteAll(int fd, const void* bytes, size_t length)
{
    size_t done = 0;
    while (done < length)
    {
        const ssize_t wrote = write(fd, static_cast<const char*>(bytes) + done, length - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

/* The process's address space in bytes; 0 when unknown. */
uint64_t AddressSpace()
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    (void)close(fd);
    if (got <= 0)
        return 0;
    const uint64_t pages = strtoull(text, nullptr, 10);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

/* Runs in the probe process: lists the archive and unpacks every entry that
 * would ever be unpacked, discarding the bytes. True when all of it was
 * read, and the listing then goes to report (EncodeEntries); otherwise the
 * decoder's message does. */
bool ProbeRead(const LzArchive* archive, int report)
{
    std::vector<Entry> entries;
    struct archive* reader = OpenReader(archive);
    if (!reader)
        return false;
    struct archive_entry* entry = nullptr;
    static uint8_t sink[64 * 1024];
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK)
    {
        entries.push_back(Describe(entry));
        if (archive_entry_filetype(entry) == AE_IFDIR || archive_entry_size(entry) < 0 ||
            static_cast<uint64_t>(archive_entry_size(entry)) > ORU_ARCHIVE_MAX_ENTRY_SIZE)
            continue;
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader, sink, sizeof(sink))) > 0)
        {
        }
        if (got < 0)
        {
            status = ARCHIVE_FATAL;
            break;
        }
    }
    const char* message = archive_error_string(reader);
    bool read = status == ARCHIVE_EOF;
    if (read)
        read = WriteAll(report, EncodeEntries(entries));
    else if (message)
        (void)WriteAll(report, std::string(message, strnlen(message, 200)));
    archive_read_free(reader);
    return read;
}

/* Reads the whole archive once in a child process whose address space may
 * grow by at most the archive's memory ceiling and whose processor time is
 * bounded, so that what the directory check missed costs that process and
 * not this one. Whatever stops the child refuses the archive: the decoder
 * reports running out of memory in more than one way, so a failure cannot
 * be told from damage. The child's listing fills entries, so that this
 * process does not read the archive again to list it. An empty text when
 * the child read it all, else why not. */
std::string ProbeInChild(const LzArchive* archive, uint64_t work, std::vector<Entry>* entries)
{
    const uint64_t current = AddressSpace();
    if (current == 0)
        return "the address space of this process is unknown";
    /* Limits already lower than these stay as they are (a process may not
     * raise its hard limits). */
    struct rlimit memory = {};
    struct rlimit cpu = {};
    if (getrlimit(RLIMIT_AS, &memory) != 0 || getrlimit(RLIMIT_CPU, &cpu) != 0)
        return "the limits of this process are unknown";
    memory.rlim_max =
        std::min(memory.rlim_max, static_cast<rlim_t>(current + archive->memoryCeiling));
    memory.rlim_cur = memory.rlim_max;
    cpu.rlim_max = std::min(cpu.rlim_max, ProbeSeconds(work));
    cpu.rlim_cur = cpu.rlim_max;
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0)
        return "the unpacking process could not be started";
    const pid_t child = fork();
    if (child < 0)
    {
        (void)close(report[0]);
        (void)close(report[1]);
        return "the unpacking process could not be started";
    }
    if (child == 0)
    {
        /* Only the reader runs here, and the child leaves without running
         * this process's exit handlers. What an allocator says on running
         * out of memory is not this process's to print, and it reads
         * nothing but the archive. */
        const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (quiet >= 0)
        {
            (void)dup2(quiet, STDIN_FILENO);
            (void)dup2(quiet, STDOUT_FILENO);
            (void)dup2(quiet, STDERR_FILENO);
        }
        if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0)
            _exit(1);
        _exit(ProbeRead(archive, report[1]) ? 0 : 1);
    }
    (void)close(report[1]);
    /* Read to the end whatever its length, so that the child never waits
     * on a full pipe; past kMaxReport the bytes are not kept. */
    std::string text;
    bool whole = true;
    char chunk[4096];
    for (;;)
    {
        const ssize_t got = read(report[0], chunk, sizeof(chunk));
        if (got > 0 && text.size() + static_cast<size_t>(got) <= kMaxReport)
            text.append(chunk, static_cast<size_t>(got));
        else if (got > 0)
            whole = false;
        else if (got == 0 || errno != EINTR)
            break;
    }
    (void)close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return "the unpacking process was lost";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    {
        if (whole && DecodeEntries(text, entries))
            return {};
        entries->clear();
        return "the unpacking process gave no readable listing";
    }
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        return "reading it takes more processor time than allowed";
    if (!text.empty())
        return "reading it failed: " + text.substr(0, 200);
    return "reading it needs more memory than allowed";
}

/* Opens the archive in data; with probe, first reads it in a child process
 * under a memory ceiling (ProbeInChild). */
int Open(LzArchive* archive, const uint8_t* data, size_t size, bool probe)
{
    if (!archive || !data)
        return LZ_ERROR_PARAM;
    if (!archive->initialised)
        LzArchive_Init(archive);
    archive->entries.clear();
    if (!g_lzSupported.load())
        return LzMapRes(4);
    /* Only bytes that start as a 7z archive: the decoder would also look for
     * one inside other files (self-extracting programs), past the check
     * below. */
    static const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    if (size < sizeof(kSignature) || memcmp(data, kSignature, sizeof(kSignature)) != 0)
        return LzMapRes(17);
    /* The decoder allocates for what the directory states before finding
     * the bytes behind it: a directory past the data gets the decoder's code
     * for input that ends too early, counts, sizes and coders past sane
     * bounds are refused. */
    const char* reason = nullptr;
    DropReader(archive);
    OruArchiveBudget_Init(&archive->budget, archive->maxUnpacked, archive->maxWork);
    archive->memoryCharged.clear();
    switch (OruSevenZip_ReadDirectory(data, size, archive->maxUnpacked, &reason, &archive->layout))
    {
    case ORU_SEVENZIP_DIRECTORY_OK:
        break;
    case ORU_SEVENZIP_DIRECTORY_TRUNCATED:
        ORU_WLOG_WARN(TAG, "7z archive refused: %s", reason);
        return LzMapRes(6);
    case ORU_SEVENZIP_DIRECTORY_REFUSED:
        ORU_WLOG_WARN(TAG, "7z archive refused: %s", reason);
        return LZ_ERROR_REFUSED;
    }
    archive->data = data;
    archive->size = size;
    const OruSevenZipLayout& layout = archive->layout;
    const int64_t count = static_cast<int64_t>(layout.files.size());
    /* The check above parsed the directory once, and the reader that
     * lists it (here or in the probe) parses it again. */
    if (!OruArchiveBudget_Charge(&archive->budget, OruArchive_Work(layout.directoryWork, 2), 0, 0,
                                 "parsing the 7z directory"))
    {
        archive->data = nullptr;
        archive->size = 0;
        return LZ_ERROR_REFUSED;
    }
    if (probe)
    {
        /* The probe reads every entry it may unpack, in archive order. */
        Position at;
        Work work;
        for (int64_t i = 0; i < count; i++)
        {
            const bool read =
                layout.files[static_cast<size_t>(i)].size <= ORU_ARCHIVE_MAX_ENTRY_SIZE;
            work.Append(Plan(layout, &at, i - 1, i, read));
        }
        std::string why;
        if (!ChargeWork(archive, work, "reading the whole 7z archive"))
            why = "reading it takes more work than allowed";
        else
            why =
                ProbeInChild(archive, work.work + SetUpMemory(archive, work) / kProbeMemoryPerUnit,
                             &archive->entries);
        if (why.empty() && !MatchesLayout(layout, archive->entries))
            why = "its listing differs from its directory";
        if (why.empty())
            return 0;
        ORU_WLOG_WARN(TAG, "7z archive refused: %s", why.c_str());
        archive->entries.clear();
        archive->data = nullptr;
        archive->size = 0;
        return LZ_ERROR_REFUSED;
    }
    Position at;
    const Work listing = Plan(layout, &at, -1, count, false);
    if (!ChargeWork(archive, listing, "listing the 7z archive"))
    {
        archive->data = nullptr;
        archive->size = 0;
        return LZ_ERROR_REFUSED;
    }
    struct archive* reader = OpenReader(archive);
    if (!reader)
        return LzMapRes(17);
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK)
        archive->entries.push_back(Describe(entry));
    int result = 0;
    if (status != ARCHIVE_EOF)
    {
        result = archive->entries.empty() ? LzMapRes(17) : MapReaderError(reader);
        archive->entries.clear();
    }
    else if (!MatchesLayout(layout, archive->entries))
    {
        ORU_WLOG_WARN(TAG, "7z archive refused: its listing differs from its directory");
        archive->entries.clear();
        result = LZ_ERROR_REFUSED;
    }
    archive_read_free(reader);
    return result;
}

/* Where ReadEntry puts an entry's bytes: a buffer that grows as they
 * arrive (with spare bytes after them), or a file. */
struct Sink
{
    uint8_t* data = nullptr;
    size_t capacity = 0; /* of data, spare bytes not counted */
    size_t spare = 0;
    int fd = -1;
};

/* The first size of a growing buffer. */
constexpr size_t kFirstChunk = 64 * 1024;

/* Makes room in sink for up to stated bytes past length; false when memory
 * runs out. */
bool Grow(Sink* sink, uint64_t stated, size_t length)
{
    if (length < sink->capacity || sink->capacity >= stated)
        return true;
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(stated, std::max(kFirstChunk, sink->capacity * 2)));
    auto* grown = static_cast<uint8_t*>(realloc(sink->data, wanted + sink->spare));
    if (!grown)
        return false;
    sink->data = grown;
    sink->capacity = wanted;
    return true;
}

/* Reads the rest of the reader's current entry, discarding it. */
bool Drain(struct archive* reader)
{
    uint8_t scratch[16 * 1024];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader, scratch, sizeof(scratch))) > 0)
    {
    }
    return got == 0;
}

/* Unpacks entry index (a file whose stated size is within the bounds) into
 * sink with the archive's kept reader, after charging the budget; more or
 * fewer bytes than stated fail. 0 or a code; *length is what arrived. */
int ReadEntry(LzArchive* archive, int index, Sink* sink, uint64_t* length)
{
    *length = 0;
    /* A reader that has not unpacked anything yet has only read headers:
     * starting afresh costs nothing and keeps every skip below a read. */
    if (archive->reader && (index <= archive->current || !archive->at.unpacking))
        DropReader(archive);
    Position at = archive->at;
    Work work = Plan(archive->layout, &at, archive->current, index, true);
    /* A new reader parses the directory again before its first header. */
    if (!archive->reader)
        work.Add(archive->layout.directoryWork);
    const std::string what = "unpacking " + archive->entries[static_cast<size_t>(index)].name;
    if (!ChargeWork(archive, work, what.c_str()))
        return LZ_ERROR_REFUSED;
    if (!archive->reader && !(archive->reader = OpenReader(archive)))
        return LzMapRes(17);
    struct archive_entry* entry = nullptr;
    int result = 0;
    /* The decoder skips an entry by unpacking it once it runs, and while
     * it has only listed by noting what to skip in that entry's folder,
     * which it then unpacks when it starts there; the latter loses its
     * place within a solid folder ("Truncated 7-Zip file body"). So every
     * entry passed in the folder where unpacking starts, and every one
     * after, is read here instead of skipped, which unpacks the same. */
    const std::vector<OruSevenZipLayout::File>& files = archive->layout.files;
    bool unpacking = archive->at.unpacking;
    uint32_t start = UINT32_MAX;
    for (int64_t i = archive->current + 1; !unpacking && i <= index; i++)
        if (files[static_cast<size_t>(i)].hasData &&
            (files[static_cast<size_t>(i)].link || i == index))
        {
            start = files[static_cast<size_t>(i)].folder;
            break;
        }
    while (archive->current < index && result == 0)
    {
        if (archive->current >= 0)
        {
            const OruSevenZipLayout::File& passed = files[static_cast<size_t>(archive->current)];
            const bool read = passed.hasData && (unpacking || passed.folder == start);
            unpacking = unpacking || read;
            if (read && !Drain(archive->reader))
            {
                result = MapReaderError(archive->reader);
                break;
            }
        }
        if (archive_read_next_header(archive->reader, &entry) != ARCHIVE_OK)
            result = MapReaderError(archive->reader);
        else
        {
            archive->current++;
            const OruSevenZipLayout::File& file = files[static_cast<size_t>(archive->current)];
            unpacking = unpacking || (file.hasData && file.link);
        }
    }
    const uint64_t expected = archive->entries[static_cast<size_t>(index)].size;
    uint64_t total = 0;
    /* A file's bytes pass through chunk; bytes past the stated size land in
     * overflow, and fail. */
    std::vector<uint8_t> chunk(sink->fd >= 0 ? kFirstChunk : 0);
    uint8_t overflow = 0;
    while (result == 0)
    {
        uint8_t* into = sink->fd >= 0 ? chunk.data() : &overflow;
        size_t room = sink->fd >= 0 ? chunk.size() : 1;
        if (sink->fd < 0)
        {
            if (!Grow(sink, expected, static_cast<size_t>(total)))
            {
                result = LzMapRes(2);
                break;
            }
            if (total < sink->capacity)
            {
                into = sink->data + total;
                room = sink->capacity - static_cast<size_t>(total);
            }
        }
        const la_ssize_t got = archive_read_data(archive->reader, into, room);
        if (got < 0)
            result = MapReaderError(archive->reader);
        else if (got == 0)
            break;
        else if ((total += static_cast<uint64_t>(got)) > expected)
            result = LzMapRes(1);
        else if (sink->fd >= 0 && !WriteAll(sink->fd, into, static_cast<size_t>(got)))
            result = LZ_ERROR_FILE;
    }
    if (result == 0 && total != expected)
        result = LzMapRes(1);
    if (result != 0)
        DropReader(archive);
    else
        archive->at = at;
    *length = total;
    return result;
}

/* The entry index refers to, when it is a file that may be unpacked:
 * 0, or a code. */
int CheckEntry(const LzArchive* archive, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= archive->entries.size() ||
        archive->entries[static_cast<size_t>(index)].dir)
        return LZ_ERROR_PARAM;
    if (archive->entries[static_cast<size_t>(index)].size > ORU_ARCHIVE_MAX_ENTRY_SIZE)
        return LZ_ERROR_REFUSED;
    return 0;
}

/* LzArchive_ExtractData with spare zero bytes after the entry's bytes, all
 * within ORU_ARCHIVE_MAX_ENTRY_SIZE. */
int ExtractData(LzArchive* archive, int index, const char* name, size_t spare, uint8_t** buffer,
                size_t* size)
{
    if (buffer)
        *buffer = nullptr;
    if (!archive || !buffer || !size)
        return LZ_ERROR_PARAM;
    if (index == -1)
        index = LzArchive_Find(archive, name);
    const int checked = CheckEntry(archive, index);
    if (checked != 0)
        return checked;
    if (archive->entries[static_cast<size_t>(index)].size > ORU_ARCHIVE_MAX_ENTRY_SIZE - spare)
        return LZ_ERROR_REFUSED;
    Sink sink;
    sink.spare = spare;
    uint64_t total = 0;
    /* An empty entry still gets its spare bytes; the rest grows as bytes
     * arrive. */
    sink.data = static_cast<uint8_t*>(malloc(std::max<size_t>(spare, 1)));
    int result = sink.data ? 0 : LzMapRes(2);
    if (result == 0)
        result = ReadEntry(archive, index, &sink, &total);
    if (result != 0)
    {
        free(sink.data);
        return result;
    }
    memset(sink.data + total, 0, spare);
    *buffer = sink.data;
    *size = static_cast<size_t>(total);
    return 0;
}

} // namespace

LzArchive* LzArchive_New(void) { return new (std::nothrow) LzArchive(); }

void LzArchive_Free(LzArchive* archive)
{
    if (archive)
        LzArchive_Close(archive);
    delete archive;
}

void LzArchive_SetLimits(LzArchive* archive, uint64_t maxUnpacked, uint64_t memoryCeiling)
{
    if (!archive)
        return;
    archive->maxUnpacked = maxUnpacked ? maxUnpacked : ORU_ARCHIVE_MAX_UNPACKED;
    archive->memoryCeiling = memoryCeiling ? memoryCeiling : ORU_ARCHIVE_MEMORY_CEILING;
}

int LzArchive_Init(LzArchive* archive)
{
    LzInit();
    if (archive)
        archive->initialised = true;
    return 0;
}

int LzArchive_OpenData(LzArchive* archive, const uint8_t* data, size_t size)
{
    return Open(archive, data, size, false);
}

void LzArchive_SetWorkLimit(LzArchive* archive, uint64_t maxWork)
{
    if (archive)
        archive->maxWork = maxWork;
}

namespace
{

void Unmap(LzArchive* archive)
{
    if (archive->mapped)
        (void)munmap(archive->mapped, archive->mappedSize);
    archive->mapped = nullptr;
    archive->mappedSize = 0;
}

} // namespace

namespace
{

/* LzArchive_OpenFile, with or without its probe (a caller that already
 * runs in a child under limits reads the archive once, itself). */
int OpenMapped(LzArchive* archive, const char* path, bool probe)
{
    if (!archive || !path)
        return LZ_ERROR_PARAM;
    /* Mapped rather than loaded: the checks read the start header and the
     * directory, the decoders the packed streams they unpack, and only
     * those pages come into memory, however large the file. */
    LzArchive_Close(archive);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return LZ_ERROR_FILE;
    struct stat status = {};
    void* mapped = MAP_FAILED;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && status.st_size > 0 && static_cast<uint64_t>(status.st_size) <= SIZE_MAX)
        mapped = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    (void)close(fd);
    if (regular && status.st_size == 0)
    {
        static const uint8_t kNothing = 0;
        return Open(archive, &kNothing, 0, probe);
    }
    if (mapped == MAP_FAILED)
        return LZ_ERROR_FILE;
    archive->mapped = mapped;
    archive->mappedSize = static_cast<size_t>(status.st_size);
    const int result =
        Open(archive, static_cast<const uint8_t*>(mapped), archive->mappedSize, probe);
    if (result != 0)
        Unmap(archive);
    return result;
}

} // namespace

int LzArchive_OpenFile(LzArchive* archive, const char* path)
{
    return OpenMapped(archive, path, true);
}

uint32_t LzArchive_Count(const LzArchive* archive)
{
    return archive ? static_cast<uint32_t>(archive->entries.size()) : 0;
}

BOOL LzArchive_IsDir(const LzArchive* archive, uint32_t index)
{
    return archive && index < archive->entries.size() && archive->entries[index].dir;
}

uint64_t LzArchive_GetFileSize(const LzArchive* archive, uint32_t index)
{
    return archive && index < archive->entries.size() ? archive->entries[index].size : 0;
}

int LzArchive_GetFileName(const LzArchive* archive, uint32_t index, char* buffer, size_t size)
{
    if (!archive || index >= archive->entries.size())
        return LZ_ERROR_PARAM;
    const std::string& name = archive->entries[index].name;
    if (!buffer || name.size() + 1 > size)
        return 0;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
}

int LzArchive_Find(const LzArchive* archive, const char* name)
{
    if (archive && name)
        for (size_t i = 0; i < archive->entries.size(); ++i)
            if (archive->entries[i].name == name)
                return static_cast<int>(i);
    return LZ_ERROR_NOT_FOUND;
}

int LzArchive_ExtractData(LzArchive* archive, int index, const char* name, uint8_t** buffer,
                          size_t* size)
{
    return ExtractData(archive, index, name, 0, buffer, size);
}

namespace
{

struct FileFill
{
    LzArchive* archive;
    int index;
    int result;
};

BOOL FillFile(void* context, int fd)
{
    auto* fill = static_cast<FileFill*>(context);
    Sink sink;
    sink.fd = fd;
    uint64_t total = 0;
    fill->result = ReadEntry(fill->archive, fill->index, &sink, &total);
    return fill->result == 0;
}

} // namespace

int LzArchive_ExtractFile(LzArchive* archive, int index, const char* name, const char* target)
{
    if (!archive)
        return LZ_ERROR_PARAM;
    if (index == -1)
    {
        index = LzArchive_Find(archive, name);
        if (index < 0)
            return LZ_ERROR_NOT_FOUND;
    }
    if (index < 0 || static_cast<size_t>(index) >= archive->entries.size())
        return LZ_ERROR_PARAM;
    const std::string& ownName = archive->entries[static_cast<size_t>(index)].name;
    if (!target && !IsSafeName(ownName))
        return LZ_ERROR_REFUSED;
    const int checked = CheckEntry(archive, index);
    if (checked != 0)
        return checked;
    FileFill fill{archive, index, 0};
    if (OruFile_SaveWith(target ? target : ownName.c_str(), FillFile, &fill, 0))
        return 0;
    return fill.result != 0 ? fill.result : LZ_ERROR_FILE;
}

const OruArchiveBudget* LzArchive_GetBudget(const LzArchive* archive)
{
    return archive ? &archive->budget : nullptr;
}

void LzArchive_Close(LzArchive* archive)
{
    if (!archive)
        return;
    DropReader(archive);
    archive->entries.clear();
    archive->layout = {};
    archive->memoryCharged.clear();
    Unmap(archive);
    archive->data = nullptr;
    archive->size = 0;
}

/* ---- The archive handle ---- */

namespace
{

/* Logs an entry that states more than the reader may take. */
void LogTooLarge(const char* name, uint64_t size, uint64_t maxSize)
{
    ORU_WLOG_WARN(TAG, "%s refused: it holds %" PRIu64 " bytes, more than the %" PRIu64 " allowed",
                  name, size, maxSize);
}

size_t LzRead(void* backend, const char* name, uint64_t maxSize, uint8_t** buffer, bool addNul)
{
    auto* archive = static_cast<LzArchive*>(backend);
    const int index = LzArchive_Find(archive, name);
    if (index < 0)
        return 0;
    if (!LzArchive_IsDir(archive, static_cast<uint32_t>(index)) &&
        LzArchive_GetFileSize(archive, static_cast<uint32_t>(index)) > maxSize)
    {
        LogTooLarge(name, LzArchive_GetFileSize(archive, static_cast<uint32_t>(index)), maxSize);
        return 0;
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    if (ExtractData(archive, index, nullptr, addNul ? 1 : 0, &data, &size) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to extract %s", name);
        return 0;
    }
    *buffer = data;
    return size + (addNul ? 1 : 0);
}

const char* LzEntry(void* backend, size_t index, uint64_t* size, bool* file)
{
    const auto* archive = static_cast<const LzArchive*>(backend);
    if (index >= archive->entries.size())
        return nullptr;
    *size = archive->entries[index].size;
    *file = !archive->entries[index].dir && !archive->layout.files[index].link;
    return archive->entries[index].name.c_str();
}

size_t LzReadAt(void* backend, size_t index, uint8_t** buffer, bool addNul)
{
    uint8_t* data = nullptr;
    size_t size = 0;
    auto* archive = static_cast<LzArchive*>(backend);
    if (index > INT32_MAX ||
        ExtractData(archive, static_cast<int>(index), nullptr, addNul ? 1 : 0, &data, &size) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to extract entry %zu", index);
        return 0;
    }
    *buffer = data;
    return size + (addNul ? 1 : 0);
}

int LzExtract(void* backend, const char* name, const char* target)
{
    if (LzArchive_ExtractFile(static_cast<LzArchive*>(backend), -1, name, target) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to extract %s", name);
        return -1;
    }
    return 1;
}

void LzFree(void* backend)
{
    auto* archive = static_cast<LzArchive*>(backend);
    LzArchive_Close(archive);
    LzArchive_Free(archive);
}

size_t ZipRead(void* backend, const char* name, uint64_t maxSize, uint8_t** buffer, bool addNul)
{
    const OruArchiveZipOps* ops = g_zipOps.load();
    const int64_t size = ops ? ops->find(backend, name) : -1;
    if (size < 0)
        return 0;
    if (static_cast<uint64_t>(size) > maxSize)
    {
        LogTooLarge(name, static_cast<uint64_t>(size), maxSize);
        return 0;
    }
    /* The size is what the archive states: the buffer grows with the bytes
     * that arrive instead, and the NUL is one of its spare bytes. */
    uint8_t* data = nullptr;
    if (ops->load(backend, name, addNul ? 1 : 0, &data) != size)
    {
        free(data);
        return 0;
    }
    *buffer = data;
    return static_cast<size_t>(size) + (addNul ? 1 : 0);
}

const char* ZipEntry(void* backend, size_t index, uint64_t* size, bool* file)
{
    const OruArchiveZipOps* ops = g_zipOps.load();
    int64_t stated = 0;
    const char* name = ops && ops->entry ? ops->entry(backend, index, &stated, file) : nullptr;
    *size = stated < 0 ? 0 : static_cast<uint64_t>(stated);
    return name;
}

size_t ZipReadAt(void* backend, size_t index, uint8_t** buffer, bool addNul)
{
    const OruArchiveZipOps* ops = g_zipOps.load();
    uint8_t* data = nullptr;
    const int64_t size =
        ops && ops->loadAt ? ops->loadAt(backend, index, addNul ? 1 : 0, &data) : -1;
    if (size < 0)
    {
        free(data);
        return 0;
    }
    *buffer = data;
    return static_cast<size_t>(size) + (addNul ? 1 : 0);
}

int ZipExtract(void*, const char*, const char*) { return -1; }

void ZipFree(void* backend)
{
    const OruArchiveZipOps* ops = g_zipOps.load();
    if (ops)
        ops->free(backend);
}

const OruArchiveBackend kLzBackend = {LzFree, LzEntry, LzReadAt, LzRead, LzExtract};
const OruArchiveBackend kZipBackend = {ZipFree, ZipEntry, ZipReadAt, ZipRead, ZipExtract};

size_t Read(OruArchive* archive, const char* name, uint64_t maxSize, uint8_t** buffer, bool addNul)
{
    if (buffer)
        *buffer = nullptr;
    if (!archive || !archive->backend || !name || !buffer)
        return 0;
    /* The buffer, its NUL included, stays within the entry size bound. */
    const uint64_t bound = ORU_ARCHIVE_MAX_ENTRY_SIZE - (addNul ? 1 : 0);
    return archive->functions->read(archive->backend, name, std::min(maxSize, bound), buffer,
                                    addNul);
}

} // namespace

OruArchive* OruArchive_New(void) { return new (std::nothrow) OruArchive(); }

void OruArchive_SetUnpackLimit(OruArchive* archive, uint64_t maxUnpacked)
{
    if (archive)
        archive->maxUnpacked = maxUnpacked;
}

void OruArchive_SetWorkLimit(OruArchive* archive, uint64_t maxWork)
{
    if (archive)
        archive->maxWork = maxWork;
}

namespace
{

/* Opens path in this process (in the child of OruArchive_RunInChild): 1 or
 * -1 (logged). */
int OpenHere(OruArchive* archive, const char* path)
{
    const char* extension = OruFile_Extension(path, FALSE);
    if (extension && strcasecmp(extension, "7z") == 0)
    {
        LzArchive* lz = LzArchive_New();
        LzArchive_SetLimits(lz, archive->maxUnpacked, 0);
        LzArchive_SetWorkLimit(lz, archive->maxWork);
        if (!lz || OpenMapped(lz, path, false) != 0)
        {
            ORU_WLOG_ERR(TAG, "the archive %s could not be opened", path);
            LzArchive_Free(lz);
            return -1;
        }
        archive->backend = lz;
        archive->functions = &kLzBackend;
        return 1;
    }
    const OruArchiveZipOps* ops = g_zipOps.load();
    const uint64_t zipLimit =
        archive->maxUnpacked == 0
            ? ORU_ARCHIVE_MAX_ENTRY_SIZE
            : std::min<uint64_t>(archive->maxUnpacked, ORU_ARCHIVE_MAX_ENTRY_SIZE);
    void* zip = ops ? ops->open(path, zipLimit, archive->maxWork) : nullptr;
    if (!zip)
        return -1;
    archive->backend = zip;
    archive->functions = &kZipBackend;
    return 1;
}

/* A record the child puts: its kind (0 ends the records), the lengths of
 * its name and bytes, then the name and the bytes. */
constexpr size_t kRecordHeader = 1 + 4 + 8;
constexpr uint8_t kRecordEnd = 0;
/* What the records of a handle's child may take on top of its unpack
 * bound: their headers and names. */
constexpr uint64_t kRecordOverhead = 16ull * 1024 * 1024;

/* Exit codes of the child besides 0. */
constexpr int kChildNotOpened = 2;
constexpr int kChildFailed = 3;

/* The child's limits of time grow in the test programs: by the run's
 * slowdown (utils/test_hooks.h) for tests on a loaded machine. A sanitized
 * build, whose allocator and interceptors slow the child's copies, gives
 * three times as long. 1 in a release build of the product. */
uint64_t TimeFactor()
{
    uint64_t factor = OruTestHook_Slowdown ? OruTestHook_Slowdown() : 1;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    factor *= 3;
#endif
    return factor;
}

/* The monotonic clock in milliseconds. */
uint64_t NowMillis()
{
    struct timespec now = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

/* The records a child handed back, mapped read-only. */
struct ChildRecords
{
    void* mapped = nullptr;
    size_t size = 0;

    ChildRecords() = default;
    ChildRecords(const ChildRecords&) = delete;
    ChildRecords& operator=(const ChildRecords&) = delete;
    ~ChildRecords()
    {
        if (mapped)
            (void)munmap(mapped, size);
    }
};

/* Calls fn(kind, name, bytes, size) for each record up to the end record;
 * false when they do not end with it exactly or a record is malformed. */
template <typename Fn> bool EachRecord(const ChildRecords& records, Fn fn)
{
    const auto* at = static_cast<const uint8_t*>(records.mapped);
    size_t left = records.size;
    while (left >= kRecordHeader)
    {
        const uint8_t kind = at[0];
        uint64_t nameLength = 0;
        uint64_t size = 0;
        for (int i = 0; i < 4; i++)
            nameLength |= static_cast<uint64_t>(at[1 + i]) << (8 * i);
        for (int i = 0; i < 8; i++)
            size |= static_cast<uint64_t>(at[5 + i]) << (8 * i);
        at += kRecordHeader;
        left -= kRecordHeader;
        if (kind == kRecordEnd)
            return nameLength == 0 && size == 0 && left == 0;
        if (nameLength > left || size > left - nameLength ||
            memchr(at, 0, static_cast<size_t>(nameLength)) != nullptr)
            return false;
        const std::string name(reinterpret_cast<const char*>(at), static_cast<size_t>(nameLength));
        fn(kind, name, at + nameLength, static_cast<size_t>(size));
        at += nameLength + size;
        left -= static_cast<size_t>(nameLength + size);
    }
    return false;
}

/* The child: limits first, then the archive opened and the job run. Never
 * returns. */
[[noreturn]] void RunChild(OruArchive* archive, const char* path, OruArchiveJobFn job,
                           void* context, OruArchiveOutput* output, int alive,
                           const struct rlimit& memory, uint32_t cpuMillis)
{
    /* This process is a fork of a threaded one: a lock that another thread
     * held at the fork stays taken here, the log's among them, so nothing
     * is logged; why the child failed reaches the parent as its exit
     * status. */
    OruWLog_Silence();
    /* What an allocator or a decoder says on failing is not this
     * process's to print, and it reads nothing but the archive. */
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0)
    {
        (void)dup2(quiet, STDIN_FILENO);
        (void)dup2(quiet, STDOUT_FILENO);
        (void)dup2(quiet, STDERR_FILENO);
    }
    /* Only the records and the pipe the parent waits on stay open: the
     * archive's code gets none of the parent's connections or files, and
     * no other reading process holds this one's pipe. */
    unsigned next = 3;
    for (const int keep : {std::min(alive, output->fd), std::max(alive, output->fd)})
    {
        if (keep < 0 || (static_cast<unsigned>(keep) > next &&
                         close_range(next, static_cast<unsigned>(keep) - 1, 0) != 0))
            _exit(kChildFailed);
        next = std::max(next, static_cast<unsigned>(keep) + 1);
    }
    if (close_range(next, ~0u, 0) != 0)
        _exit(kChildFailed);
    /* The signals the limits send end the child, whatever this process
     * made of them. */
    for (const int signal : {SIGPROF, SIGXCPU, SIGXFSZ})
        (void)::signal(signal, SIG_DFL);
    sigset_t limits;
    sigemptyset(&limits);
    for (const int signal : {SIGPROF, SIGXCPU, SIGXFSZ})
        sigaddset(&limits, signal);
    (void)sigprocmask(SIG_UNBLOCK, &limits, nullptr);
    const rlim_t seconds = cpuMillis / 1000 + 1;
    const struct rlimit cpu = {seconds, seconds + 1};
    const struct rlimit none = {0, 0};
    const rlim_t outputBound = static_cast<rlim_t>(output->limit + kRecordHeader);
    const struct rlimit fileSize = {outputBound, outputBound};
    struct itimerval timer = {};
    timer.it_value.tv_sec = cpuMillis / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(cpuMillis % 1000) * 1000;
    if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
        setitimer(ITIMER_PROF, &timer, nullptr) != 0)
        _exit(kChildFailed);
    /* Why the child gave up, when it did: the first warning it would
     * have logged, handed to the parent on the pipe it waits on. */
    const auto giveUp = [alive](int code)
    {
        (void)WriteAll(alive, g_oruLogSilencedNote,
                       strnlen(g_oruLogSilencedNote, sizeof(g_oruLogSilencedNote)));
        _exit(code);
    };
    if (OpenHere(archive, path) != 1)
        giveUp(kChildNotOpened);
    const bool done = job(archive, output, context) == TRUE;
    uint8_t end[kRecordHeader] = {};
    if (!done || !WriteAll(output->fd, end, sizeof(end)))
        giveUp(kChildFailed);
    _exit(0);
}

/* The processor time the process pid (a child not yet waited for) has
 * taken, in milliseconds; 0 when it cannot be read. */
uint64_t ProcessCpuMillis(pid_t pid)
{
    clockid_t clock = 0;
    struct timespec used = {};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<uint64_t>(used.tv_sec) * 1000 +
           static_cast<uint64_t>(used.tv_nsec) / 1000000;
}

/* Runs job on the archive at path in a child under the handle's limits
 * (OruArchive_RunInChild) and maps what it handed back into records. An
 * empty text when it ended well, else why not. */
std::string ReadInChild(OruArchive* archive, const char* path, OruArchiveJobFn job, void* context,
                        ChildRecords* records)
{
    const OruArchiveChildLimits& set = archive->child;
    const uint32_t limitMillis = static_cast<uint32_t>(
        (set.cpuMillis ? set.cpuMillis : ORU_ARCHIVE_CHILD_CPU_MILLIS) * TimeFactor());
    const uint64_t stallMillis =
        static_cast<uint64_t>(set.stallMillis ? set.stallMillis : ORU_ARCHIVE_CHILD_STALL_MILLIS) *
        TimeFactor();
    const uint64_t ceiling = set.memory ? set.memory : ORU_ARCHIVE_MEMORY_CEILING;
    const uint64_t unpacked =
        archive->maxUnpacked ? archive->maxUnpacked : ORU_ARCHIVE_MAX_UNPACKED;
    OruArchiveOutput output;
    output.limit = set.maxOutput ? set.maxOutput : unpacked + kRecordOverhead;
    const uint64_t current = AddressSpace();
    struct rlimit memory = {};
    if (current == 0 || getrlimit(RLIMIT_AS, &memory) != 0)
        return "the limits of this process are unknown";
    /* A limit already lower stays as it is. */
    memory.rlim_max = std::min(memory.rlim_max, static_cast<rlim_t>(current + ceiling));
    memory.rlim_cur = memory.rlim_max;
    output.fd = memfd_create("oru-archive-records", MFD_CLOEXEC);
    int alive[2] = {-1, -1};
    /* Neither end ever blocks: the child writes at most a short note on
     * it, and this process reads that only once the child has ended. */
    if (output.fd < 0 || pipe2(alive, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        if (output.fd >= 0)
            (void)close(output.fd);
        return "the reading process could not be started";
    }
    const pid_t child = fork();
    if (child == 0)
    {
        (void)close(alive[0]);
        RunChild(archive, path, job, context, &output, alive[1], memory, limitMillis);
    }
    (void)close(alive[1]);
    std::string why;
    if (child < 0)
        why = "the reading process could not be started";
    /* The child holds the other end of the pipe until it ends. It is
     * waited for as long as it makes progress: a busy machine may give it
     * little of a core, and its processor limit bounds its work. Only a
     * child that got less than a hundredth of the stall time in processor
     * time over that long (asleep, blocked) is ended. */
    const uint64_t progress = std::max<uint64_t>(stallMillis / 100, 1);
    uint64_t progressedAt = NowMillis();
    uint64_t cpuAt = 0;
    bool late = false;
    while (child > 0)
    {
        const uint64_t now = NowMillis();
        const uint64_t cpu = ProcessCpuMillis(child);
        if (cpu >= cpuAt + progress)
        {
            cpuAt = cpu;
            progressedAt = now;
        }
        else if (now >= progressedAt + stallMillis)
        {
            late = true;
            (void)kill(child, SIGKILL);
            break;
        }
        struct pollfd wait = {alive[0], POLLIN, 0};
        const int ready = poll(&wait, 1, 100);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
        {
            (void)kill(child, SIGKILL);
            why = "the reading process was lost";
            break;
        }
    }
    int status = 0;
    struct rusage usage = {};
    while (child > 0 && wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR)
        {
            why = "the reading process was lost";
            break;
        }
    /* What the child said before it gave up, if anything (it has ended:
     * the pipe holds all it wrote). */
    char note[sizeof(g_oruLogSilencedNote)] = {};
    ssize_t noted = 0;
    if (child > 0 && !late)
        while ((noted = read(alive[0], note, sizeof(note) - 1)) < 0 && errno == EINTR)
        {
        }
    (void)close(alive[0]);
    /* The note may quote names out of the archive: one line of valid
     * UTF-8 in the log, whatever the file holds. */
    std::string said = noted > 0 ? OruUtf8_Sanitize(note, static_cast<size_t>(noted)) : "";
    std::replace_if(
        said.begin(), said.end(), [](char c) { return c >= 0 && c < 0x20; }, '?');
    const uint64_t cpuMillis =
        static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
        static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    archive->childCpuMillis = static_cast<uint32_t>(std::min<uint64_t>(cpuMillis, UINT32_MAX));
    if (child > 0)
        ORU_WLOG_DBG(TAG, "%s: the reading process took %" PRIu64 " ms of processor time", path,
                     cpuMillis);
    if (why.empty() && late)
        why = "the reading process made no progress for " + std::to_string(stallMillis) +
              " ms (a file that blocks its reader, such as a pipe, cannot be read)";
    else if (why.empty() && WIFSIGNALED(status))
        why = WTERMSIG(status) == SIGXFSZ
                  ? "it hands back more than the " + std::to_string(output.limit) + " bytes allowed"
              : WTERMSIG(status) == SIGPROF || WTERMSIG(status) == SIGXCPU ||
                      WTERMSIG(status) == SIGKILL
                  ? "reading it takes more than the " + std::to_string(limitMillis) +
                        " ms of processor time allowed (make the file smaller, or pack it with "
                        "Deflate or LZMA2)"
                  : "reading it failed (the reading process ended on signal " +
                        std::to_string(WTERMSIG(status)) + ")";
    else if (why.empty() && WEXITSTATUS(status) == kChildNotOpened)
        why = said.empty() ? "it cannot be opened" : "it cannot be opened: " + said;
    else if (why.empty() && WEXITSTATUS(status) != 0)
        why = said.empty() ? "reading it failed or needs more memory than allowed"
                           : "reading it was refused: " + said;
    struct stat written = {};
    if (why.empty() && (fstat(output.fd, &written) != 0 || written.st_size <= 0 ||
                        static_cast<uint64_t>(written.st_size) > output.limit + kRecordHeader))
        why = "its records cannot be read";
    if (why.empty())
    {
        void* mapped = mmap(nullptr, static_cast<size_t>(written.st_size), PROT_READ, MAP_SHARED,
                            output.fd, 0);
        if (mapped == MAP_FAILED)
            why = "its records cannot be read";
        else
        {
            records->mapped = mapped;
            records->size = static_cast<size_t>(written.st_size);
            if (!EachRecord(*records, [](uint8_t, const std::string&, const uint8_t*, size_t) {}))
                why = "its records are malformed";
        }
    }
    (void)close(output.fd);
    return why;
}

/* ---- The entries a handle keeps (OruArchive_LoadFile) ---- */

/* The kinds of the records of OruArchive_LoadFile's child. */
constexpr uint8_t kKeptEntry = 1;   /* an entry's bytes */
constexpr uint8_t kKeptSkipped = 2; /* an entry too large: its size */

struct KeptArchive
{
    struct Entry
    {
        std::string name;
        uint64_t size;
        const uint8_t* bytes; /* nullptr: not unpacked */
    };
    ChildRecords records;
    std::vector<Entry> entries;
    bool extractable = false;

    const Entry* Find(const char* name) const
    {
        for (const Entry& entry : entries)
            if (entry.name == name)
                return &entry;
        return nullptr;
    }
};

/* Reads every file entry of the archive's back end once, in its own
 * order: each read moves the back end's reader forward from where the last
 * one stopped, and an entry not kept in a solid folder is unpacked on the
 * way, as it would be anyway. fn(name, bytes, size) gets each entry within
 * bound unpacked (with a NUL after its bytes when addNul is set: an empty
 * entry may otherwise come without a buffer), NULL and its stated size for
 * a larger one; fn owns the bytes (free()) and returns whether to go on. The number of entries
 * given; -1 when a read fails or fn stops. */
template <typename Fn> int EachEntry(OruArchive* archive, uint64_t bound, bool addNul, Fn fn)
{
    int given = 0;
    uint64_t size = 0;
    bool file = false;
    for (size_t i = 0;
         const char* name = archive->functions->entry(archive->backend, i, &size, &file); i++)
    {
        if (!file)
            continue;
        if (size > bound)
        {
            if (!fn(name, nullptr, static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX))))
                return -1;
            given++;
            continue;
        }
        uint8_t* bytes = nullptr;
        const size_t read = archive->functions->readAt(archive->backend, i, &bytes, addNul);
        const size_t length = read - (addNul ? 1 : 0);
        if (addNul ? read == 0 || !bytes : read != size || (!bytes && size != 0))
        {
            free(bytes);
            return -1;
        }
        /* fn owns the bytes. */
        if (!fn(name, bytes, length))
            return -1;
        given++;
    }
    return given;
}

/* The child's job: every file entry read once, in archive order, and put
 * whole (its bytes alone: the unpack bound is on those, and the handle adds
 * the NUL to its own copies), or its size when it is too large to be
 * unpacked. */
BOOL PutEveryEntry(OruArchive* archive, OruArchiveOutput* output, void*)
{
    return EachEntry(archive, ORU_ARCHIVE_MAX_ENTRY_SIZE - 1, false,
                     [&](const char* name, uint8_t* bytes, size_t size)
                     {
                         if (bytes || size == 0)
                         {
                             const bool put =
                                 OruArchiveOutput_Put(output, kKeptEntry, name, bytes, size);
                             free(bytes);
                             return put;
                         }
                         uint8_t stated[8];
                         for (int b = 0; b < 8; b++)
                             stated[b] =
                                 static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * b));
                         return OruArchiveOutput_Put(output, kKeptSkipped, name, stated,
                                                     sizeof(stated)) == TRUE;
                     }) >= 0
               ? TRUE
               : FALSE;
}

void KeptFree(void* backend) { delete static_cast<KeptArchive*>(backend); }

const char* KeptEntry(void* backend, size_t index, uint64_t* size, bool* file)
{
    const auto* kept = static_cast<const KeptArchive*>(backend);
    if (index >= kept->entries.size())
        return nullptr;
    *size = kept->entries[index].size;
    *file = true;
    return kept->entries[index].name.c_str();
}

/* A copy of the entry in a new buffer, with a NUL when asked for: the
 * size with the NUL, 0 when memory runs out. */
size_t Copy(const KeptArchive::Entry& entry, uint8_t** buffer, bool addNul)
{
    const size_t size = static_cast<size_t>(entry.size);
    auto* copy = static_cast<uint8_t*>(malloc(size + 1));
    if (!copy)
        return 0;
    if (size)
        memcpy(copy, entry.bytes, size);
    copy[size] = 0;
    *buffer = copy;
    return size + (addNul ? 1 : 0);
}

size_t KeptReadAt(void* backend, size_t index, uint8_t** buffer, bool addNul)
{
    const auto* kept = static_cast<const KeptArchive*>(backend);
    if (index >= kept->entries.size() || !kept->entries[index].bytes)
        return 0;
    return Copy(kept->entries[index], buffer, addNul);
}

size_t KeptRead(void* backend, const char* name, uint64_t maxSize, uint8_t** buffer, bool addNul)
{
    const KeptArchive::Entry* entry = static_cast<const KeptArchive*>(backend)->Find(name);
    if (!entry)
        return 0;
    if (entry->size > maxSize || !entry->bytes)
    {
        LogTooLarge(name, entry->size, maxSize);
        return 0;
    }
    return Copy(*entry, buffer, addNul);
}

struct KeptFill
{
    const KeptArchive::Entry* entry;
};

BOOL FillKept(void* context, int fd)
{
    const KeptArchive::Entry* entry = static_cast<KeptFill*>(context)->entry;
    return WriteAll(fd, entry->bytes, static_cast<size_t>(entry->size)) ? TRUE : FALSE;
}

int KeptExtract(void* backend, const char* name, const char* target)
{
    const auto* kept = static_cast<const KeptArchive*>(backend);
    const KeptArchive::Entry* entry = kept->Find(name);
    if (!kept->extractable || !entry || !entry->bytes)
    {
        ORU_WLOG_ERR(TAG, "failed to extract %s", name);
        return -1;
    }
    KeptFill fill{entry};
    return OruFile_SaveWith(target, FillKept, &fill, 0) ? 1 : -1;
}

const OruArchiveBackend kKeptBackend = {KeptFree, KeptEntry, KeptReadAt, KeptRead, KeptExtract};

} // namespace

BOOL OruArchiveOutput_PutWith(OruArchiveOutput* output, uint8_t kind, const char* name,
                              const void* head, size_t headSize, const void* bytes, size_t size)
{
    if (!output || kind == kRecordEnd || !name || (size && !bytes) || (headSize && !head) ||
        size > SIZE_MAX - headSize)
        return FALSE;
    const size_t nameLength = strlen(name);
    const uint64_t length = static_cast<uint64_t>(headSize) + size;
    const uint64_t record = kRecordHeader + static_cast<uint64_t>(nameLength) + length;
    if (nameLength > UINT32_MAX ||
        record > output->limit - std::min(output->written, output->limit))
        return FALSE;
    uint8_t header[kRecordHeader];
    header[0] = kind;
    for (int i = 0; i < 4; i++)
        header[1 + i] = static_cast<uint8_t>(nameLength >> (8 * i));
    for (int i = 0; i < 8; i++)
        header[5 + i] = static_cast<uint8_t>(length >> (8 * i));
    if (!WriteAll(output->fd, header, sizeof(header)) || !WriteAll(output->fd, name, nameLength) ||
        !WriteAll(output->fd, head, headSize) || !WriteAll(output->fd, bytes, size))
        return FALSE;
    output->written += record;
    return TRUE;
}

BOOL OruArchiveOutput_Put(OruArchiveOutput* output, uint8_t kind, const char* name,
                          const void* bytes, size_t size)
{
    return OruArchiveOutput_PutWith(output, kind, name, nullptr, 0, bytes, size);
}

void OruArchive_SetChildLimits(OruArchive* archive, const OruArchiveChildLimits* limits)
{
    if (archive)
        archive->child = limits ? *limits : OruArchiveChildLimits{};
}

uint32_t OruArchive_ChildCpuMillis(const OruArchive* archive)
{
    return archive ? archive->childCpuMillis : 0;
}

int OruArchive_RunInChild(OruArchive* archive, const char* path, OruArchiveJobFn job,
                          void* jobContext, OruArchiveRecordFn take, void* takeContext)
{
    if (!archive || !path || !job || !take || archive->backend || !OruFile_Exists(path))
        return -1;
    ChildRecords records;
    const std::string why = ReadInChild(archive, path, job, jobContext, &records);
    if (!why.empty())
    {
        ORU_WLOG_WARN(TAG, "the archive %s was refused: %s", path, why.c_str());
        return -1;
    }
    (void)EachRecord(records,
                     [&](uint8_t kind, const std::string& name, const uint8_t* bytes, size_t size)
                     { take(takeContext, kind, name.c_str(), bytes, size); });
    return 1;
}

int OruArchive_LoadFile(OruArchive* archive, const char* path)
{
    if (!archive || !path || !OruFile_Exists(path) || archive->backend)
        return -1;
    auto* kept = new (std::nothrow) KeptArchive();
    if (!kept)
        return -1;
    const std::string why = ReadInChild(archive, path, PutEveryEntry, nullptr, &kept->records);
    bool ok = why.empty();
    if (ok)
        ok =
            EachRecord(kept->records,
                       [&](uint8_t kind, const std::string& name, const uint8_t* bytes, size_t size)
                       {
                           if (kind == kKeptEntry)
                               kept->entries.push_back({name, size, bytes});
                           else if (kind == kKeptSkipped && size == 8)
                           {
                               uint64_t stated = 0;
                               for (int b = 0; b < 8; b++)
                                   stated |= static_cast<uint64_t>(bytes[b]) << (8 * b);
                               kept->entries.push_back({name, stated, nullptr});
                           }
                       });
    if (!ok)
    {
        ORU_WLOG_WARN(TAG, "the archive %s was refused: %s", path,
                      why.empty() ? "its records are malformed" : why.c_str());
        delete kept;
        return -1;
    }
    const char* extension = OruFile_Extension(path, FALSE);
    kept->extractable = extension && strcasecmp(extension, "7z") == 0;
    archive->backend = kept;
    archive->functions = &kKeptBackend;
    return 1;
}

size_t OruArchive_ReadString(OruArchive* archive, const char* name, char** buffer)
{
    return Read(archive, name, UINT64_MAX, reinterpret_cast<uint8_t**>(buffer), true);
}

size_t OruArchive_ReadBinary(OruArchive* archive, const char* name, uint8_t** buffer)
{
    return Read(archive, name, UINT64_MAX, buffer, false);
}

size_t OruArchive_ReadStringAtMost(OruArchive* archive, const char* name, size_t maxSize,
                                   char** buffer)
{
    return Read(archive, name, maxSize, reinterpret_cast<uint8_t**>(buffer), true);
}

size_t OruArchive_ReadBinaryAtMost(OruArchive* archive, const char* name, size_t maxSize,
                                   uint8_t** buffer)
{
    return Read(archive, name, maxSize, buffer, false);
}

int OruArchive_ReadEach(OruArchive* archive, size_t maxSize, OruArchiveEntryFn keep, void* context)
{
    if (!archive || !archive->backend || !keep)
        return -1;
    return EachEntry(archive, std::min<size_t>(maxSize, ORU_ARCHIVE_MAX_ENTRY_SIZE - 1), true,
                     [&](const char* name, uint8_t* bytes, size_t size)
                     {
                         keep(context, name, bytes, size);
                         return true;
                     });
}

int OruArchive_ExtractFile(OruArchive* archive, const char* name, const char* target)
{
    if (!archive || !archive->backend || !name || !target)
        return -1;
    return archive->functions->extract(archive->backend, name, target);
}

void OruArchive_Free(OruArchive* archive)
{
    if (!archive)
        return;
    if (archive->backend)
        archive->functions->free(archive->backend);
    delete archive;
}

/* ---- The zip writer handle ---- */

OruZipWriter* OruZipWriter_New(const char* path)
{
    const OruZipWriterOps* ops = g_writerOps.load();
    void* writer = ops && path ? ops->create(path) : nullptr;
    if (!writer)
        return nullptr;
    auto* handle = new (std::nothrow) OruZipWriter{writer, ops};
    if (!handle)
        ops->free(writer);
    return handle;
}

int OruZipWriter_WriteFile(OruZipWriter* writer, const char* path)
{
    return writer ? writer->ops->addFile(writer->writer, path) : -1;
}

int OruZipWriter_Finalize(OruZipWriter* writer)
{
    return writer ? writer->ops->finish(writer->writer) : -1;
}

void OruZipWriter_Free(OruZipWriter* writer)
{
    if (!writer)
        return;
    writer->ops->free(writer->writer);
    delete writer;
}

/* ---- File and text helpers of the 7z layer ---- */

FILE* LzFile_Open(const char* path, const char* mode) { return OruFile_Open(path, mode); }

int LzFile_Seek(FILE* stream, int64_t offset, int origin)
{
    return OruFile_Seek(stream, offset, origin);
}

int64_t LzFile_Tell(FILE* stream) { return OruFile_Tell(stream); }

uint64_t LzFile_Size(const char* path) { return OruFile_Size(path); }

const char* LzFile_Base(const char* path) { return OruFile_Base(path); }

char* LzFile_Dir(const char* path) { return OruFile_Dir(path); }

const char* LzFile_Extension(const char* path, BOOL withDot)
{
    return OruFile_Extension(path, withDot);
}

uint8_t* LzFile_Load(const char* path, size_t* size, size_t n)
{
    size_t length = 0;
    char* bytes = OruFile_Load(path, &length, 0);
    if (!bytes)
        return nullptr;
    /* OruFile_Load already put one zero byte after the data. */
    if (n > 1)
    {
        if (length > SIZE_MAX - n)
        {
            free(bytes);
            return nullptr;
        }
        auto* grown = static_cast<char*>(realloc(bytes, length + n));
        if (!grown)
        {
            free(bytes);
            return nullptr;
        }
        bytes = grown;
        memset(bytes + length, 0, n);
    }
    if (size)
        *size = length + n;
    return reinterpret_cast<uint8_t*>(bytes);
}

BOOL LzFile_Save(const char* path, const void* data, size_t size)
{
    return OruFile_Save(path, data, size);
}

BOOL LzFile_Exists(const char* path) { return OruFile_Exists(path); }

BOOL LzFile_Delete(const char* path) { return OruFile_Delete(path); }

BOOL LzFile_Move(const char* from, const char* to, BOOL replace)
{
    if (!from || !to)
        return FALSE;
    if (!replace)
    {
        /* The rename itself refuses an existing target. */
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return TRUE;
        if (errno != EINVAL && errno != ENOSYS)
            return FALSE;
        /* A file system without that rename: link and unlink do the
         * same for files. */
        if (link(from, to) != 0)
            return FALSE;
        return unlink(from) == 0;
    }
    struct stat target = {};
    if (lstat(to, &target) == 0 && (target.st_mode & S_IWUSR) == 0)
    {
        errno = EACCES;
        return FALSE;
    }
    return rename(from, to) == 0;
}

int LzMkDir(const char* path, uint32_t mode)
{
    if (!path)
    {
        errno = EINVAL;
        return -1;
    }
    if (mkdir(path, mode == 0 ? 0700 : static_cast<mode_t>(mode)) == 0)
        return 0;
    struct stat existing = {};
    if (errno == EEXIST && stat(path, &existing) == 0 && S_ISDIR(existing.st_mode))
        return 0;
    return -1;
}

int LzMkPath(const char* path, uint32_t mode)
{
    if (!path || !*path)
    {
        errno = EINVAL;
        return -1;
    }
    std::string prefix(path);
    for (size_t at = prefix.find('/', 1); at != std::string::npos; at = prefix.find('/', at + 1))
    {
        const std::string step = prefix.substr(0, at + 1);
        /* The result of each step but the last one does not count. */
        (void)LzMkDir(step.c_str(), mode);
    }
    return LzMkDir(path, mode);
}

int LzRmDir(const char* path)
{
    if (!path)
    {
        errno = EINVAL;
        return -1;
    }
    return rmdir(path);
}

int LzChMod(const char* path, uint32_t mode)
{
    if (!path || mode > 0xFFFF)
    {
        errno = EINVAL;
        return -1;
    }
    mode_t permissions = 0;
    for (int digit = 3; digit >= 0; --digit)
    {
        const uint32_t value = (mode >> (4 * digit)) & 0xF;
        if (value > 7)
        {
            errno = EINVAL;
            return -1;
        }
        permissions = static_cast<mode_t>(permissions * 8 + value);
    }
    return chmod(path, permissions);
}

size_t lz_wcslen(const WCHAR* text)
{
    size_t length = 0;
    if (text)
        while (text[length] != 0)
            length++;
    return length;
}

namespace
{

/* Counts the units written (or needed, without a buffer); false when the
 * output does not fit. */
template <typename Unit> struct UnitSink
{
    Unit* buffer;
    size_t size;
    size_t count = 0;

    bool Put(Unit unit)
    {
        if (buffer)
        {
            if (count >= size)
                return false;
            buffer[count] = unit;
        }
        count++;
        return count <= static_cast<size_t>(INT32_MAX);
    }
};

} // namespace

int LzUnicode_UTF8toUTF16(const char* text, int length, WCHAR* buffer, size_t size)
{
    if (!text || length < -1)
        return 0;
    const size_t total = length == -1 ? strlen(text) + 1 : static_cast<size_t>(length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    UnitSink<WCHAR> out{size ? buffer : nullptr, size};
    for (size_t at = 0; at < total;)
    {
        uint32_t code = 0;
        const int count = OruUtf8_Decode(bytes + at, total - at, &code);
        if (count == 0)
            return 0;
        at += static_cast<size_t>(count);
        const bool written =
            code < 0x10000 ? out.Put(static_cast<WCHAR>(code))
                           : out.Put(static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10))) &&
                                 out.Put(static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        if (!written)
            return 0;
    }
    return static_cast<int>(out.count);
}

int LzUnicode_UTF16toUTF8(const WCHAR* text, int length, char* buffer, size_t size)
{
    if (!text || length < -1)
        return 0;
    const size_t total = length == -1 ? lz_wcslen(text) + 1 : static_cast<size_t>(length);
    UnitSink<char> out{size ? buffer : nullptr, size};
    for (size_t at = 0; at < total;)
    {
        uint32_t code = text[at++];
        if (code >= 0xDC00 && code <= 0xDFFF)
            return 0;
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            if (at >= total || text[at] < 0xDC00 || text[at] > 0xDFFF)
                return 0;
            code = 0x10000 + ((code - 0xD800) << 10) + (text[at++] - 0xDC00u);
        }
        bool written = true;
        if (code < 0x80)
            written = out.Put(static_cast<char>(code));
        else if (code < 0x800)
            written = out.Put(static_cast<char>(0xC0 | (code >> 6))) &&
                      out.Put(static_cast<char>(0x80 | (code & 0x3F)));
        else if (code < 0x10000)
            written = out.Put(static_cast<char>(0xE0 | (code >> 12))) &&
                      out.Put(static_cast<char>(0x80 | ((code >> 6) & 0x3F))) &&
                      out.Put(static_cast<char>(0x80 | (code & 0x3F)));
        else
            written = out.Put(static_cast<char>(0xF0 | (code >> 18))) &&
                      out.Put(static_cast<char>(0x80 | ((code >> 12) & 0x3F))) &&
                      out.Put(static_cast<char>(0x80 | ((code >> 6) & 0x3F))) &&
                      out.Put(static_cast<char>(0x80 | (code & 0x3F)));
        if (!written)
            return 0;
    }
    return static_cast<int>(out.count);
}
