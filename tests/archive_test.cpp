/*
 * Archives: the 7z layer and the archive handle against archives made by
 * 7z and zip, and our zip writer and reader against python3's zipfile in
 * both directions.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "service/zip.h"
#include "service/zip_check.h"
#include "tests/support/wait.h"
#include "tests/support/temp_folder.h"
#include "utils/archive.h"
#include "utils/archive_directory.h"
#include "utils/log_capture_test.h"
#include "utils/log_macros.h"
#include "utils/file.h"

namespace
{

int Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

void Write(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

/* A 7z archive holding one entry under name, written with libarchive (the
 * 7z tool refuses such names). */
void WriteSevenZip(const std::string& path, const std::string& name, const std::string& data)
{
    struct archive* writer = archive_write_new();
    ASSERT_EQ(archive_write_set_format_7zip(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0600);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(writer, data.data(), data.size()),
              static_cast<la_ssize_t>(data.size()));
    archive_entry_free(entry);
    ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

struct LzDeleter
{
    void operator()(LzArchive* archive) const { LzArchive_Free(archive); }
};
using LzPtr = std::unique_ptr<LzArchive, LzDeleter>;

class Archives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        OruArchive_SetZipOps(Zip_GetArchiveOps());
        OruZipWriter_SetOps(Zip_GetWriterOps());
        const std::string content = folder_.Path() + "/content";
        ASSERT_EQ(Shell("mkdir -p " + content + "/dir"), 0);
        Write(content + "/five.txt", "hello");
        Write(content + "/empty.txt", "");
        Write(content + "/wisp", "tool");
        Write(content + "/dir/inner.txt", "inner");
    }

    /* An archive of the content folder made by tool ("7z" or "zip"). */
    std::string Make(const std::string& name)
    {
        const std::string path = folder_.Path() + "/" + name;
        const std::string command =
            name.find(".7") != std::string::npos || name.find(".7Z") != std::string::npos
                ? "cd " + folder_.Path() + "/content && 7z a -t7z " + path + " ."
                : "cd " + folder_.Path() + "/content && zip -r " + path + " .";
        EXPECT_EQ(Shell(command), 0);
        return path;
    }

    std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }

    quor::test::TempFolder folder_;
};

/* The 7z decoder's codes keep their values; others become -11. */
TEST(LzMapRes, Table)
{
    const std::pair<int, int> cases[] = {{0, 0},    {1, -1},   {3, -3},   {12, -12}, {13, -11},
                                         {14, -11}, {16, -16}, {17, -17}, {40, -11}, {-2, -11}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(LzMapRes(in), out) << in;
}

/* Strings carry a NUL counted in the size, binaries do not; both back ends
 * read alike; extraction to a file only through the 7z back end. */
TEST_F(Archives, HandleReadsBothFormats)
{
    for (const std::string name : {"pack.7Z", "pack.zip", "pack"})
    {
        SCOPED_TRACE(name);
        const std::string path = Make(name == "pack" ? "pack.zip" : name);
        if (name == "pack")
        {
            ASSERT_EQ(Shell("mv " + path + " " + Path("pack")), 0);
        }
        OruArchive* archive = OruArchive_New();
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(OruArchive_LoadFile(archive, Path(name).c_str()), 1);
        char* text = nullptr;
        EXPECT_EQ(OruArchive_ReadString(archive, "five.txt", &text), 6u);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "hello");
        free(text);
        EXPECT_EQ(OruArchive_ReadString(archive, "empty.txt", &text), 1u);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text[0], '\0');
        free(text);
        uint8_t* bytes = nullptr;
        EXPECT_EQ(OruArchive_ReadBinary(archive, "dir/inner.txt", &bytes), 5u);
        free(bytes);
        EXPECT_EQ(OruArchive_ReadBinary(archive, "missing", &bytes), 0u);
        EXPECT_EQ(bytes, nullptr);

        const std::string target = Path("out-" + name);
        const int extracted = OruArchive_ExtractFile(archive, "five.txt", target.c_str());
        if (name == "pack.7Z")
        {
            EXPECT_EQ(extracted, 1);
            EXPECT_EQ(ReadAll(target), "hello");
        }
        else
        {
            EXPECT_EQ(extracted, -1);
            EXPECT_FALSE(OruFile_Exists(target.c_str()));
        }
        OruArchive_Free(archive);
    }
    OruArchive* archive = OruArchive_New();
    EXPECT_EQ(OruArchive_LoadFile(archive, Path("absent.zip").c_str()), -1);
    OruArchive_Free(archive);
}

/* What a job run in the archive's child hands back reaches the caller in
 * order; a job that fails or gives up, that passes the child's processor
 * time, address space or output bound, or that makes no progress, is
 * refused (logged with the reason, the child's own when it gave up) and
 * hands back nothing. */
TEST_F(Archives, ChildLimitsHold)
{
    const std::string path = Make("pack.zip");
    using Taken = std::vector<std::string>;
    const auto take =
        [](void* context, uint8_t kind, const char* name, const uint8_t* bytes, size_t size)
    {
        static_cast<Taken*>(context)->push_back(
            std::to_string(kind) + ":" + name + "=" +
            std::string(reinterpret_cast<const char*>(bytes), size));
    };
    /* Each job stops by itself when no limit stops it, well after the
     * child's limits: those grow with the run's slowdown, and three times
     * more under the sanitizers. */
    static const int kJobSeconds = static_cast<int>(60 * 3 * quor::test::Slowdown());
    const auto reads = [](OruArchive* archive, OruArchiveOutput* output, void*) -> BOOL
    {
        char* text = nullptr;
        const size_t size = OruArchive_ReadString(archive, "five.txt", &text);
        const BOOL put = size == 6 && OruArchiveOutput_Put(output, 7, "five", text, 5) &&
                         OruArchiveOutput_Put(output, 9, "none", nullptr, 0);
        free(text);
        return put;
    };
    const auto fails = [](OruArchive*, OruArchiveOutput* output, void*) -> BOOL
    { return !OruArchiveOutput_Put(output, 7, "early", "x", 1); };
    /* What the child would have logged first on giving up is the reason
     * the parent logs, on one line whatever names out of the archive it
     * quotes. */
    const auto refuses = [](OruArchive*, OruArchiveOutput*, void*) -> BOOL
    {
        ORU_WLOG_INFO("quor.test.archive", "not a reason");
        ORU_WLOG_WARN("quor.test.archive", "entry %s refused", "b\n[ERROR] c.png");
        ORU_WLOG_ERR("quor.test.archive", "a later consequence");
        return FALSE;
    };
    const auto spins = [](OruArchive*, OruArchiveOutput*, void*) -> BOOL
    {
        const time_t end = time(nullptr) + kJobSeconds;
        volatile uint64_t turns = 0;
        while (time(nullptr) < end)
            turns = turns + 1;
        return TRUE;
    };
    const auto sleeps = [](OruArchive*, OruArchiveOutput*, void*) -> BOOL
    {
        for (int i = 0; i < kJobSeconds; i++)
            (void)sleep(1);
        return TRUE;
    };
    const auto allocates = [](OruArchive*, OruArchiveOutput*, void*) -> BOOL
    {
        /* Four times the child's memory, touched page by page. */
        std::vector<void*> blocks;
        for (int i = 0; i < 64; i++)
        {
            void* block = malloc(4u << 20);
            if (!block)
                return FALSE;
            memset(block, 1, 4u << 20);
            blocks.push_back(block);
        }
        return TRUE;
    };
    const auto overflows = [](OruArchive*, OruArchiveOutput* output, void*) -> BOOL
    {
        const std::string bytes(64 * 1024, 'x');
        for (int i = 0; i < 64; i++)
            if (!OruArchiveOutput_Put(output, 7, "block", bytes.data(), bytes.size()))
                return FALSE;
        return TRUE;
    };
    struct Case
    {
        const char* what;
        OruArchiveJobFn job;
        const char* reason; /* nullptr: it reads */
    };
    const Case cases[] = {
        {"reads", reads, nullptr},
        {"fails", fails, "reading it failed"},
        {"refuses", refuses, "reading it was refused: entry b?[ERROR] c.png refused"},
        /* A child that spins makes progress however little of a core a
         * loaded machine gives it: its processor time is what ends it. */
        {"spins", spins, "ms of processor time allowed"},
        {"sleeps", sleeps, "made no progress"},
        /* The allocator's failure may take the sanitizers' report, and
         * its time, with it: any refusal. */
        {"allocates", allocates, "was refused"},
        {"overflows", overflows, "reading it failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OruArchive* archive = OruArchive_New();
        const OruArchiveChildLimits limits = {300, 1500, 64u << 20, 1u << 20};
        OruArchive_SetChildLimits(archive, &limits);
        OruLogCapture log;
        Taken taken;
        EXPECT_EQ(OruArchive_RunInChild(archive, path.c_str(), c.job, nullptr, take, &taken),
                  c.reason ? -1 : 1);
        if (c.reason)
        {
            EXPECT_EQ(taken, Taken{});
            const std::vector<std::string> warnings = log.TextsAtLeast(WLOG_WARN);
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                    [&](const std::string& line)
                                    { return line.find(c.reason) != std::string::npos; }))
                << (warnings.empty() ? "no warning" : warnings.front());
        }
        else
        {
            EXPECT_EQ(taken, (Taken{"7:five=hello", "9:none="}));
        }
        OruArchive_Free(archive);
    }

    /* The child keeps none of this process's descriptors (its connections,
     * its files), reads /dev/null as its standard input, and its log calls
     * return without writing. */
    struct Parent
    {
        int ends[2] = {-1, -1};
        ino_t pipe = 0;
    } parent;
    ASSERT_EQ(pipe(parent.ends), 0);
    struct stat shown = {};
    ASSERT_EQ(fstat(parent.ends[0], &shown), 0);
    parent.pipe = shown.st_ino;
    const auto looks = [](OruArchive*, OruArchiveOutput* output, void* context) -> BOOL
    {
        const Parent* of = static_cast<const Parent*>(context);
        ORU_WLOG_ERR("quor.test.archive", "the reading process logs");
        const char* seen = "closed";
        for (const int end : of->ends)
        {
            /* The number may be taken again by the child's own files. */
            struct stat found = {};
            if (fstat(end, &found) == 0 && S_ISFIFO(found.st_mode) && found.st_ino == of->pipe)
                seen = "inherited";
        }
        struct stat input = {};
        struct stat null = {};
        const bool nullInput = fstat(STDIN_FILENO, &input) == 0 && stat("/dev/null", &null) == 0 &&
                               S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
        const char* in = nullInput ? "null" : "other";
        return OruArchiveOutput_Put(output, 7, "pipe", seen, strlen(seen)) &&
               OruArchiveOutput_Put(output, 7, "input", in, strlen(in));
    };
    OruArchive* archive = OruArchive_New();
    Taken taken;
    EXPECT_EQ(OruArchive_RunInChild(archive, path.c_str(), looks, &parent, take, &taken), 1);
    EXPECT_EQ(taken, (Taken{"7:pipe=closed", "7:input=null"}));
    OruArchive_Free(archive);
    (void)close(parent.ends[0]);
    (void)close(parent.ends[1]);
}

/* Lookups are case-sensitive; a folder entry cannot be unpacked as data;
 * names that would leave the folder are not written under their own name. */
TEST_F(Archives, SevenZipLayer)
{
    const std::string path = Make("tools.7z");
    LzPtr owner(LzArchive_New());
    LzArchive* archive = owner.get();
    ASSERT_EQ(LzArchive_OpenFile(archive, path.c_str()), 0);
    EXPECT_EQ(LzArchive_Find(archive, "Wisp"), LZ_ERROR_NOT_FOUND);
    const int wisp = LzArchive_Find(archive, "wisp");
    ASSERT_GE(wisp, 0);
    EXPECT_EQ(LzArchive_GetFileSize(archive, static_cast<uint32_t>(wisp)), 4u);
    const int dir = LzArchive_Find(archive, "dir");
    ASSERT_GE(dir, 0);
    EXPECT_TRUE(LzArchive_IsDir(archive, static_cast<uint32_t>(dir)));
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(LzArchive_ExtractData(archive, dir, nullptr, &data, &size), LZ_ERROR_PARAM);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(LzArchive_GetFileName(archive, LzArchive_Count(archive), nullptr, 0), LZ_ERROR_PARAM);
    LzArchive_Close(archive);

    LzArchive* missing = LzArchive_New();
    EXPECT_EQ(LzArchive_OpenFile(missing, Path("nothing.7z").c_str()), LZ_ERROR_FILE);
    LzArchive_Free(missing);
    Write(Path("junk.7z"), "not an archive");
    LzArchive* junk = LzArchive_New();
    EXPECT_LT(LzArchive_OpenFile(junk, Path("junk.7z").c_str()), 0);
    LzArchive_Free(junk);
    /* A 7z archive behind a program (self-extracting) is not looked for:
     * only what starts as a 7z archive has its directory checked. */
    Write(Path("program.7z"), ReadAll("/bin/true") + ReadAll(path));
    LzPtr program(LzArchive_New());
    EXPECT_EQ(LzArchive_OpenFile(program.get(), Path("program.7z").c_str()), LZ_ERROR_NO_ARCHIVE);
}

/* A 7z archive whose directory is said to lie beyond its bytes is refused
 * before anything is allocated for that directory (-6, input ended). */
TEST_F(Archives, SevenZipDirectoryBeyondData)
{
    std::string bytes = ReadAll(Make("whole.7z"));
    ASSERT_GT(bytes.size(), 32u);
    const auto open = [](const std::string& data)
    {
        LzPtr archive(LzArchive_New());
        return LzArchive_OpenData(archive.get(), reinterpret_cast<const uint8_t*>(data.data()),
                                  data.size());
    };
    EXPECT_EQ(open(bytes), 0);
    EXPECT_EQ(open(bytes.substr(0, bytes.size() - 1)), -6) << "cut by one byte";
    EXPECT_EQ(open(bytes.substr(0, 20)), -6) << "start header cut";
    std::string huge = bytes;
    for (int i = 0; i < 8; ++i)
        huge[20 + i] = static_cast<char>(0xFF); /* directory size */
    EXPECT_EQ(open(huge), -6);
    std::string far = bytes;
    far[19] = 0x7F; /* directory offset */
    EXPECT_EQ(open(far), -6);
}

/* What a 7z directory declares is bounded before the decoder allocates for
 * it (a 103-byte archive claiming 83,889,425 entries made it ask for
 * 7.4 GB), against the caller's bound on unpacked sizes too; so is the
 * target of a symbolic link, which the decoder reads whole while it lists.
 * The archives are written by tests/peers/sevenzip_writer.py, whose valid
 * ones the 7z tool lists alike. */
TEST_F(Archives, SevenZipDirectoryCountsBounded)
{
    struct Case
    {
        const char* what;
        std::string arguments;
        uint64_t maxUnpacked; /* 0: the default */
        int result;
        uint32_t entries;
    };
    const std::string beyond = std::to_string(ORU_ARCHIVE_MAX_ENTRIES + 1);
    const std::string floor = std::to_string(ORU_ARCHIVE_CODER_MEMORY_FLOOR);
    const std::string link = std::to_string(ORU_ARCHIVE_MAX_LINK_TARGET);
    const std::string linkBeyond = std::to_string(ORU_ARCHIVE_MAX_LINK_TARGET + 1);
    const Case cases[] = {
        {"plain, three entries", "3", 0, 0, 3},
        {"compressed, three entries", "3 --compress", 0, 0, 3},
        {"plain, claims 83,889,425", "1 --claim 83889425", 0, LZ_ERROR_REFUSED, 0},
        {"compressed, claims 83,889,425", "1 --claim 83889425 --compress", 0, LZ_ERROR_REFUSED, 0},
        {"plain, claims one above the limit", "1 --claim " + beyond, 0, LZ_ERROR_REFUSED, 0},
        {"compressed, unpacks to 1 GiB", "1 --compress --unpack-size 1073741824", 0,
         LZ_ERROR_REFUSED, 0},
        {"compressed, stated size too small", "3 --compress --unpack-size 20", 0, LZ_ERROR_REFUSED,
         0},
        {"compressed, dictionary at the floor", "3 --compress --dictionary " + floor, 0, 0, 3},
        {"compressed, dictionary above the floor and the directory",
         "3 --compress --dictionary " + std::to_string(ORU_ARCHIVE_CODER_MEMORY_FLOOR + 1), 0,
         LZ_ERROR_REFUSED, 0},
        {"compressed, dictionary of almost 4 GiB", "3 --compress --dictionary 4294967280", 0,
         LZ_ERROR_REFUSED, 0},
        {"plain, five bytes within a bound of five", "1", 5, 0, 1},
        {"plain, five bytes beyond a bound of four", "1", 4, LZ_ERROR_REFUSED, 0},
        {"plain, link target at the limit", "3 --link " + link, 0, 0, 3},
        {"compressed, link target at the limit", "3 --compress --link " + link, 0, 0, 3},
        {"plain, link target one byte above the limit", "3 --link " + linkBeyond, 0,
         LZ_ERROR_REFUSED, 0},
        {"compressed, link target one byte above the limit", "3 --compress --link " + linkBeyond, 0,
         LZ_ERROR_REFUSED, 0},
        /* Readers differ on where that record's "stored elsewhere" byte
         * sits. */
        {"plain, attributes for one file of three", "3 --partial-attributes", 0, LZ_ERROR_REFUSED,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = Path("made.7z");
        ASSERT_EQ(Shell(std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/sevenzip_writer.py " +
                        path + " " + c.arguments),
                  0);
        if (c.result == 0)
        {
            EXPECT_EQ(Shell("7z l " + path), 0);
        }
        LzPtr archive(LzArchive_New());
        LzArchive_SetLimits(archive.get(), c.maxUnpacked, 0);
        EXPECT_EQ(LzArchive_OpenFile(archive.get(), path.c_str()), c.result);
        EXPECT_EQ(LzArchive_Count(archive.get()), c.entries);
        /* Opening from memory, without the probe, meets the same bounds. */
        const std::string bytes = ReadAll(path);
        LzPtr inMemory(LzArchive_New());
        LzArchive_SetLimits(inMemory.get(), c.maxUnpacked, 0);
        EXPECT_EQ(LzArchive_OpenData(inMemory.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size()),
                  c.result);
    }
}

/* Archives the 7z tool writes with files, folders, an empty folder, an empty
 * file and a symbolic link (which gives every entry attributes with a POSIX
 * mode), with each coder, filter, header and property kind it offers, pass
 * the directory check and unpack alike; those whose coders the decoder
 * lacks are refused by the probe. A variant the tool cannot write is
 * skipped with a message. */
TEST_F(Archives, SevenZipToolVariantsOpen)
{
    ASSERT_EQ(Shell("cp /bin/true " + Path("content/tool")), 0);
    ASSERT_EQ(
        Shell("mkdir " + Path("content/hollow") + " && ln -s five.txt " + Path("content/link")), 0);
    const std::string tool = ReadAll(Path("content/tool"));
    struct Variant
    {
        const char* switches;
        bool opens; /* false: the decoder lacks a coder */
    };
    const Variant variants[] = {
        {"-m0=lzma2", true},
        {"-m0=lzma -mx9", true},
        {"-m0=ppmd -mf=off", true},
        {"-m0=ppmd:mem=192m:o=32 -mf=off", true},
        {"-m0=ppmd -mx9", true},
        {"-m0=bzip2", true},
        {"-m0=deflate", true},
        {"-m0=copy", true},
        {"-mhc=off", true},
        {"-mhe=off -ms=off", true},
        {"-mtc=on -mta=on", true},
        {"-mtm=off -mtc=off -mta=off", true},
        {"-mf=off", true},
        {"-mf=BCJ", true},
        {"-mf=BCJ2", true},
        {"-m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3", true},
        {"-mf=ARM", true},
        {"-mf=ARMT", true},
        {"-mf=PPC", true},
        {"-mf=IA64", true},
        {"-mf=SPARC", true},
        {"-mf=Delta:4", true},
        {"-m0=ppmd", false}, /* PPMd behind the BCJ filter */
        {"-m0=deflate64", false},
        {"-mf=ARM64", false},
        {"-mf=RISCV", false},
        {"-mf=Swap2", false},
        {"-mf=Swap4", false},
        {"-psecret", false},
        {"-psecret -mhe=on", false},
    };
    for (const Variant& variant : variants)
    {
        SCOPED_TRACE(variant.switches);
        const std::string path = Path("variant.7z");
        (void)std::remove(path.c_str());
        if (Shell("cd " + Path("content") + " && 7z a -t7z -snl " + variant.switches + " " + path +
                  " .") != 0)
        {
            std::printf("[  SKIPPED ] the 7z tool does not write %s\n", variant.switches);
            continue;
        }
        LzPtr archive(LzArchive_New());
        if (!variant.opens)
        {
            EXPECT_EQ(LzArchive_OpenFile(archive.get(), path.c_str()), LZ_ERROR_REFUSED);
            continue;
        }
        ASSERT_EQ(LzArchive_OpenFile(archive.get(), path.c_str()), 0);
        EXPECT_EQ(LzArchive_Count(archive.get()), 8u);
        EXPECT_TRUE(LzArchive_IsDir(
            archive.get(), static_cast<uint32_t>(LzArchive_Find(archive.get(), "hollow"))));
        for (const auto& [name, content] :
             {std::pair<std::string, std::string>{"five.txt", "hello"},
              {"dir/inner.txt", "inner"},
              {"empty.txt", ""},
              {"link", ""}, /* the target is the link's, not data */
              {"tool", tool}})
        {
            uint8_t* bytes = nullptr;
            size_t size = 0;
            ASSERT_EQ(LzArchive_ExtractData(archive.get(), -1, name.c_str(), &bytes, &size), 0)
                << name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), content) << name;
            free(bytes);
        }
    }
}

/* The archives fuzzing found making the decoder ask for gigabytes are
 * refused before it sees them, each for its own reason. */
TEST_F(Archives, SevenZipFuzzFindingsRefused)
{
    const char* const kHeld =
        "coders of one folder holding more than 192 MiB at once (dictionaries, models, side "
        "streams)";
    const char* const kPartial =
        "attributes for only some files (readers differ on that record's layout)";
    struct Case
    {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        /* Archive properties the decoder reads differently from their
         * stated sizes: it then saw 83,889,425 entries (calloc of 7.4 GB). */
        {"directory_properties_desync.7z",
         "archive properties (no packer writes them; readers differ on their layout)"},
        /* 8,300 folders of 65,536 streams each (malloc of 4.3 GB). */
        {"substream_sum.7z", "more unpacked streams across all folders than the entry limit"},
        /* An LZMA dictionary of almost 4 GiB for a small stream. */
        {"lzma_dictionary_4g_a.7z",
         "a coder dictionary or model larger than what the coder unpacks and than 64 MiB"},
        {"lzma_dictionary_4g_b.7z",
         "a coder dictionary or model larger than what the coder unpacks and than 64 MiB"},
        /* A 1 GiB dictionary, model, or pair of BCJ2 side streams for a
         * folder said to unpack 1 GiB (malloc of 1 GiB each). */
        {"lzma_dict_1g.7z", kHeld},
        {"ppmd_model_1g.7z", kHeld},
        {"bcj2_2x1g.7z", kHeld},
        /* Symbolic links of 480 MiB and 1 GiB of target, which the decoder
         * read whole while listing (0.95 GiB for a 71 KB archive). */
        {"symlink_480m.7z", "a symbolic link whose target is longer than 64 KiB"},
        {"symlink_1g.7z", "a symbolic link whose target is longer than 64 KiB"},
        /* Attributes for only some files: the decoder and the directory
         * check saw different attributes in one, and the decoder failed on
         * the other after the check let it through. */
        {"attr_desync.7z", kPartial},
        {"attr_desync_accepted.7z", kPartial},
        /* BCJ2 side streams of 188 MiB, which the decoder unpacked whole
         * on every read of a 29-byte entry, in one folder and in five. */
        {"s_bcj2_held_188m.7z", "side streams larger than what their folder unpacks"},
        {"s_bcj2_held_188m_x5.7z", "side streams larger than what their folder unpacks"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(ORU_ARCHIVE_CRASHES_DIR) + "/" + c.file;
        const std::string bytes = ReadAll(path);
        ASSERT_FALSE(bytes.empty());
        const char* reason = nullptr;
        EXPECT_EQ(OruSevenZip_CheckDirectory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size(), ORU_ARCHIVE_MAX_UNPACKED, &reason),
                  ORU_SEVENZIP_DIRECTORY_REFUSED);
        EXPECT_STREQ(reason, c.reason);
        LzPtr archive(LzArchive_New());
        EXPECT_EQ(LzArchive_OpenFile(archive.get(), path.c_str()), LZ_ERROR_REFUSED);
        EXPECT_EQ(LzArchive_Count(archive.get()), 0u);
        LzPtr inMemory(LzArchive_New());
        EXPECT_EQ(LzArchive_OpenData(inMemory.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                     bytes.size()),
                  LZ_ERROR_REFUSED);
    }
}

/* An archive the directory check lets through is read first in a child
 * process under the memory ceiling: one whose directory needs a 64 MiB
 * dictionary opens under the default ceiling, is refused under a ceiling
 * of 16 MiB, and this process goes on either way. */
TEST_F(Archives, SevenZipMemoryCeiling)
{
    const std::string path = Path("dictionary.7z");
    ASSERT_EQ(Shell(std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/sevenzip_writer.py " + path +
                    " 3 --compress --dictionary " + std::to_string(ORU_ARCHIVE_CODER_MEMORY_FLOOR)),
              0);
    for (const uint64_t ceiling : {uint64_t{0}, uint64_t{16} << 20})
    {
        SCOPED_TRACE(ceiling);
        LzPtr archive(LzArchive_New());
        LzArchive_SetLimits(archive.get(), 0, ceiling);
        EXPECT_EQ(LzArchive_OpenFile(archive.get(), path.c_str()),
                  ceiling == 0 ? 0 : LZ_ERROR_REFUSED);
        EXPECT_EQ(LzArchive_Count(archive.get()), ceiling == 0 ? 3u : 0u);
    }
}

/* The kept reader: entries read in archive order are unpacked once; an
 * entry behind the last one read starts again from the folder's start,
 * and one further on unpacks what lies between. The budget's count of
 * bytes put out says what each read unpacked. */
TEST_F(Archives, SevenZipReadsUnpackOnce)
{
    constexpr size_t kSize = 256 * 1024;
    ASSERT_EQ(Shell("mkdir -p " + Path("solid")), 0);
    std::mt19937 random(7);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
    {
        std::string noise(kSize, '\0');
        for (char& byte : noise)
            byte = static_cast<char>(random());
        Write(Path("solid/") + name, noise);
    }
    ASSERT_EQ(Shell("cd " + Path("solid") + " && 7z a -t7z -ms=on " + Path("solid.7z") +
                    " a.bin b.bin c.bin"),
              0);
    for (const bool probe : {true, false})
    {
        SCOPED_TRACE(probe ? "opened from the file" : "opened from memory");
        const std::string bytes = ReadAll(Path("solid.7z"));
        LzPtr owner(LzArchive_New());
        LzArchive* archive = owner.get();
        ASSERT_EQ(probe
                      ? LzArchive_OpenFile(archive, Path("solid.7z").c_str())
                      : LzArchive_OpenData(archive, reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size()),
                  0);
        ASSERT_EQ(LzArchive_Count(archive), 3u);
        /* The probe read the whole folder once; listing from memory
         * unpacks nothing. */
        uint64_t before = LzArchive_GetBudget(archive)->decoded;
        EXPECT_EQ(before, probe ? 3 * kSize : 0u);
        const auto read = [&](int index) -> uint64_t
        {
            uint8_t* data = nullptr;
            size_t size = 0;
            EXPECT_EQ(LzArchive_ExtractData(archive, index, nullptr, &data, &size), 0) << index;
            char name[64] = {};
            EXPECT_GT(
                LzArchive_GetFileName(archive, static_cast<uint32_t>(index), name, sizeof(name)),
                0);
            EXPECT_TRUE(std::string(reinterpret_cast<char*>(data), size) ==
                        ReadAll(Path("solid/") + name))
                << name;
            free(data);
            const uint64_t after = LzArchive_GetBudget(archive)->decoded;
            const uint64_t unpacked = after - before;
            before = after;
            return unpacked;
        };
        const struct
        {
            int index;
            uint64_t unpacked;
        } steps[] = {
            {0, kSize},     {1, kSize}, {2, kSize}, /* in order: each once */
            {0, kSize},                             /* behind: from the start */
            {2, 2 * kSize},                         /* further on: what lies between */
            {2, 3 * kSize},                         /* itself again: from the start */
        };
        for (const auto& step : steps)
            EXPECT_EQ(read(step.index), step.unpacked) << step.index;
    }
}

/* Reads charge the archive's budget, four times its unpack bound (and a
 * little for directories and headers) in work: reading an entry again and
 * again is refused once the budget is spent, with nothing unpacked past
 * it. The noise is packed with LZMA2 as it is, whose bytes cost eight
 * units put out and eight read, so the budget pays two readings of it. */
TEST_F(Archives, SevenZipBudgetRefusesWhenSpent)
{
    std::mt19937 random(11);
    std::string bytes(256 * 1024, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    Write(Path("content/noise"), bytes);
    bytes = ReadAll(Make("spent.7z"));
    LzPtr archive(LzArchive_New());
    LzArchive_SetLimits(archive.get(), 2 * 1024 * 1024, 0);
    ASSERT_EQ(LzArchive_OpenData(archive.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size()),
              0);
    const int noise = LzArchive_Find(archive.get(), "noise");
    const int five = LzArchive_Find(archive.get(), "five.txt");
    ASSERT_GE(noise, 0);
    ASSERT_GE(five, 0);
    int refusedAt = -1;
    for (int i = 0; i < 64 && refusedAt < 0; i++)
    {
        uint8_t* data = nullptr;
        size_t size = 0;
        const int result =
            LzArchive_ExtractData(archive.get(), i % 2 ? five : noise, nullptr, &data, &size);
        free(data);
        if (result == LZ_ERROR_REFUSED)
            refusedAt = i;
        else
            EXPECT_EQ(result, 0) << i;
    }
    EXPECT_GE(refusedAt, 2);
    const OruArchiveBudget* budget = LzArchive_GetBudget(archive.get());
    EXPECT_EQ(budget->limit, 4u * 2 * 1024 * 1024 + ORU_ARCHIVE_BUDGET_OVERHEAD);
    EXPECT_LE(budget->spent, budget->limit);
}

/* Every folder set up is charged with its coder memory, once: a 64 MiB
 * dictionary per folder of five bytes passes the directory check, but
 * reading many such folders is refused once the budget (four times the
 * unpack bound) is spent, before the probe when reading the whole archive
 * would spend it, and read by read when opened from memory. */
TEST_F(Archives, SevenZipFolderSetUpsCharged)
{
    constexpr uint64_t kDictionary = ORU_ARCHIVE_CODER_MEMORY_FLOOR;
    struct Case
    {
        const char* what;
        int folders;
        uint64_t maxUnpacked; /* 0: the default, 1 GiB */
        bool fromFile;
        int opened;
        int readable; /* folders read before the budget refuses */
    };
    const Case cases[] = {
        {"100 folders from a file", 100, 0, true, LZ_ERROR_REFUSED, 0},
        {"8 folders from a file", 8, 0, true, 0, 8},
        {"8 folders from a file, bound of 64 MiB", 8, 64u << 20, true, LZ_ERROR_REFUSED, 0},
        /* Four set-ups and their few bytes fit four times 64 MiB and the
         * budget's allowance for directories and headers. */
        {"8 folders from memory, bound of 64 MiB", 8, 64u << 20, false, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = Path("folders.7z");
        ASSERT_EQ(Shell(std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/sevenzip_writer.py " +
                        path + " " + std::to_string(c.folders) + " --folders --dictionary " +
                        std::to_string(kDictionary)),
                  0);
        const std::string bytes = ReadAll(path);
        LzPtr archive(LzArchive_New());
        LzArchive_SetLimits(archive.get(), c.maxUnpacked, 0);
        ASSERT_EQ(c.fromFile ? LzArchive_OpenFile(archive.get(), path.c_str())
                             : LzArchive_OpenData(archive.get(),
                                                  reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size()),
                  c.opened);
        int read = 0;
        for (int i = 0; c.opened == 0 && i < c.folders; i++)
        {
            uint8_t* data = nullptr;
            size_t size = 0;
            const int result = LzArchive_ExtractData(archive.get(), i, nullptr, &data, &size);
            if (result == 0)
            {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "hello");
            }
            free(data);
            if (result != 0)
            {
                EXPECT_EQ(result, LZ_ERROR_REFUSED);
                break;
            }
            read++;
        }
        EXPECT_EQ(read, c.readable);
        EXPECT_LE(LzArchive_GetBudget(archive.get())->spent,
                  LzArchive_GetBudget(archive.get())->limit);
        /* A folder set up again (the probe's, then the read's) is charged
         * its reading again, its memory once. */
        EXPECT_LT(LzArchive_GetBudget(archive.get())->spent, (c.folders + 1) * kDictionary);
    }
}

/* An LZMA entry of exactly the entry bound costs more work than the
 * budget of that bound pays (five units a byte, four passes), and is
 * refused before the probe unpacks any of it. A 1 GiB folder in front of
 * a symbolic link is past the package's bound. */
TEST_F(Archives, SevenZipPackageBounds)
{
    const std::string crashes = ORU_ARCHIVE_CRASHES_DIR;
    LzPtr lz(LzArchive_New());
    LzArchive_SetLimits(lz.get(), ORU_ARCHIVE_MAX_ENTRY_SIZE, 0);
    EXPECT_EQ(LzArchive_OpenFile(lz.get(), (crashes + "/s_real_256m.7z").c_str()),
              LZ_ERROR_REFUSED);
    EXPECT_EQ(LzArchive_GetBudget(lz.get())->decoded, 0u);

    OruArchive* archive = OruArchive_New();
    OruArchive_SetUnpackLimit(archive, ORU_ARCHIVE_MAX_ENTRY_SIZE);
    EXPECT_EQ(OruArchive_LoadFile(archive, (crashes + "/s_symlink_after_1g.7z").c_str()), -1);
    OruArchive_Free(archive);
}

/* An entry named "../evil" or "/abs" is refused when written under its
 * own name, and unpacks to a target the caller names. */
TEST_F(Archives, TraversalNameRefused)
{
    for (const std::string name : {"../evil", "a/../../evil", "/tmp/abs"})
    {
        SCOPED_TRACE(name);
        WriteSevenZip(Path("evil.7z"), name, "x");
        LzPtr archive(LzArchive_New());
        ASSERT_EQ(LzArchive_OpenFile(archive.get(), Path("evil.7z").c_str()), 0);
        ASSERT_EQ(LzArchive_Find(archive.get(), name.c_str()), 0);
        EXPECT_EQ(LzArchive_ExtractFile(archive.get(), 0, nullptr, nullptr), LZ_ERROR_REFUSED);
        EXPECT_EQ(LzArchive_ExtractFile(archive.get(), 0, nullptr, Path("safe").c_str()), 0);
        EXPECT_EQ(ReadAll(Path("safe")), "x");
    }
}

/* Our zip is read by python3's zipfile (with its comment), and a zip of
 * python3's is read by us. */
TEST_F(Archives, ZipAgainstPython)
{
    const std::string ours = Path("ours.zip");
    ZipWriter* writer = ZipWriter_New(ours.c_str());
    ASSERT_NE(writer, nullptr);
    const std::string big(3 * 1024 * 1024, 'q');
    EXPECT_EQ(ZipWriter_AddBytes(writer, "big.bin", reinterpret_cast<const uint8_t*>(big.data()),
                                 big.size()),
              1);
    EXPECT_EQ(ZipWriter_AddFile(writer, Path("content/five.txt").c_str()), 1);
    EXPECT_EQ(ZipWriter_AddFile(writer, Path("content/absent.txt").c_str()), -1);
    EXPECT_EQ(ZipWriter_Finish(writer), 1);
    EXPECT_EQ(ZipWriter_AddFile(writer, Path("content/five.txt").c_str()), -1);
    ZipWriter_Free(writer);

    const std::string check = "import zipfile,sys\n"
                              "z=zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.testzip() is None\n"
                              "assert z.read('big.bin')==b'q'*(3*1024*1024)\n"
                              "assert z.read('five.txt')==b'hello'\n"
                              "assert z.read('absent.txt')==b''\n"
                              "assert z.getinfo('big.bin').compress_type==zipfile.ZIP_DEFLATED\n"
                              "assert len(z.comment)==6, z.comment\n";
    Write(Path("check.py"), check);
    EXPECT_EQ(Shell("/usr/bin/python3 " + Path("check.py") + " " + ours), 0);

    const std::string theirs = Path("theirs.zip");
    Write(Path("make.py"), "import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                           "  z.writestr('d.txt', 'deflated '*1000, zipfile.ZIP_DEFLATED)\n"
                           "  z.writestr('s.txt', 'stored', zipfile.ZIP_STORED)\n");
    ASSERT_EQ(Shell("/usr/bin/python3 " + Path("make.py") + " " + theirs), 0);
    ZipArchive* archive = ZipArchive_New(theirs.c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(ZipArchive_Find(archive, "d.txt"), 9000);
    EXPECT_EQ(ZipArchive_Find(archive, "D.txt"), -1);
    EXPECT_EQ(ZipArchive_Read(archive, "s.txt", nullptr, 0), 6);
    uint8_t small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(ZipArchive_Read(archive, "s.txt", small, sizeof(small)), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 5), "xxxxx");
    uint8_t exact[6] = {};
    EXPECT_EQ(ZipArchive_Read(archive, "s.txt", exact, sizeof(exact)), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(exact), 6), "stored");
    ZipArchive_Free(archive);
}

/* A writer freed without Finish still leaves a readable archive; two
 * entries of one name are both written; bad names and paths fail. */
TEST_F(Archives, ZipWriterEdges)
{
    const std::string path = Path("unfinished.zip");
    ZipWriter* writer = ZipWriter_New(path.c_str());
    ASSERT_NE(writer, nullptr);
    const uint8_t a[] = {'a'};
    const uint8_t bb[] = {'b', 'b'};
    EXPECT_EQ(ZipWriter_AddBytes(writer, "same", a, sizeof(a)), 1);
    EXPECT_EQ(ZipWriter_AddBytes(writer, "same", bb, sizeof(bb)), 1);
    EXPECT_EQ(ZipWriter_AddBytes(writer, "bad\xff", a, sizeof(a)), -1);
    EXPECT_EQ(ZipWriter_AddBytes(writer, "null", nullptr, 0), -1);
    ZipWriter_Free(writer);
    Write(Path("count.py"), "import zipfile,sys\n"
                            "z=zipfile.ZipFile(sys.argv[1])\n"
                            "assert [i.filename for i in z.infolist()]==['same','same']\n");
    EXPECT_EQ(Shell("/usr/bin/python3 " + Path("count.py") + " " + path), 0);
    ZipArchive* archive = ZipArchive_New(path.c_str());
    ASSERT_NE(archive, nullptr);
    const int64_t size = ZipArchive_Find(archive, "same");
    EXPECT_TRUE(size == 1 || size == 2);
    ZipArchive_Free(archive);

    EXPECT_EQ(ZipWriter_New("bad\xff.zip"), nullptr);
    EXPECT_EQ(ZipWriter_New(Path("no/such/folder.zip").c_str()), nullptr);
    EXPECT_EQ(ZipArchive_New(Path("none.zip").c_str()), nullptr);
    Write(Path("junk.zip"), "junk");
    EXPECT_EQ(ZipArchive_New(Path("junk.zip").c_str()), nullptr);

    /* The core's writer handle over the same writer. */
    OruZipWriter* handle = OruZipWriter_New(Path("handle.zip").c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(OruZipWriter_WriteFile(handle, Path("content/wisp").c_str()), 1);
    EXPECT_EQ(OruZipWriter_Finalize(handle), 1);
    OruZipWriter_Free(handle);
    EXPECT_EQ(OruZipWriter_WriteFile(nullptr, "x"), -1);
    OruArchive* reader = OruArchive_New();
    ASSERT_EQ(OruArchive_LoadFile(reader, Path("handle.zip").c_str()), 1);
    char* text = nullptr;
    EXPECT_EQ(OruArchive_ReadString(reader, "wisp", &text), 5u);
    free(text);
    OruArchive_Free(reader);
}

/* Every method the zip and 7z tools write into a .zip opens and reads back
 * byte-equal to the files they packed, through the handle the branding
 * loader uses; a larger text makes the growing read buffer grow several
 * times. A method a tool lacks is skipped with a message. */
TEST_F(Archives, ZipToolMethodsReadBack)
{
    std::string numbers;
    for (int i = 1; i <= 60000; i++)
        numbers += std::to_string(i) + "\n";
    Write(Path("content/numbers.txt"), numbers);
    ASSERT_EQ(Shell("cp /bin/true " + Path("content/tool")), 0);
    struct Case
    {
        const char* command; /* run in the content folder, the archive's path appended */
        const char* method;  /* as 7z lists it, for the largest file */
        bool readable;       /* whether libarchive decodes the method */
    };
    const Case cases[] = {
        {"zip -q -r -0", "Store", true},
        {"zip -q -r -9", "Deflate", true},
        {"zip -q -r -Z bzip2", "BZip2", true},
        {"7z a -tzip -mm=Copy", "Store", true},
        {"7z a -tzip -mm=Deflate -mx=9", "Deflate", true},
        /* libarchive has no Deflate64 decoder: the archive passes the
         * check, and reading that entry fails, which refuses it whole. */
        {"7z a -tzip -mm=Deflate64", "Deflate64", false},
        {"7z a -tzip -mm=BZip2 -mx=9", "BZip2", true},
        {"7z a -tzip -mm=LZMA", "LZMA", true},
        {"7z a -tzip -mm=LZMA -mx=9", "LZMA", true},
        {"7z a -tzip -mm=PPMd", "PPMd", true},
        {"7z a -tzip -mm=PPMd -mx=9", "PPMd", true},
        {"7z a -tzip -mm=XZ -mx=9", "xz", true},
    };
    const std::pair<const char*, std::string> files[] = {
        {"numbers.txt", ReadAll(Path("content/numbers.txt"))},
        {"tool", ReadAll(Path("content/tool"))},
        {"five.txt", "hello"},
        {"empty.txt", ""},
        {"dir/inner.txt", "inner"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const std::string path = Path("methods.zip");
        (void)std::remove(path.c_str());
        if (Shell("cd " + Path("content") + " && " + c.command + " " + path + " .") != 0)
        {
            printf("skipped: the tool cannot write this (%s)\n", c.command);
            continue;
        }
        ASSERT_EQ(
            Shell("7z l -slt " + path + " numbers.txt | grep -q '^Method = " + c.method + "'"), 0);
        OruArchive* archive = OruArchive_New();
        const int loaded = OruArchive_LoadFile(archive, path.c_str());
        ASSERT_EQ(loaded, c.readable ? 1 : -1);
        for (const auto& [name, content] : files)
        {
            if (!c.readable)
                break;
            uint8_t* bytes = nullptr;
            const size_t size = OruArchive_ReadBinary(archive, name, &bytes);
            /* An empty entry gives no bytes either way. */
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), content) << name;
            free(bytes);
        }
        OruArchive_Free(archive);
    }
}

/* Archives that made the zip reader allocate what they state are refused
 * at open, before anything is decoded, each for its own reason: also
 * through the branding loader's handle, under the name it looks for. */
TEST_F(Archives, ZipHostileArchivesRefused)
{
    const std::string python = std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/zip_xz_blocks.py ";
    ASSERT_EQ(Shell(python + Path("xz_blocks_4g.zip") + " 40"), 0);
    ASSERT_EQ(Shell(python + Path("xz_blocks_4m.zip") + " 20"), 0);
    const std::string crashes = ORU_ARCHIVE_CRASHES_DIR;
    struct Case
    {
        std::string path;
        const char* reason; /* nullptr: opens */
        size_t read;        /* what reading the manifest as text gives */
    };
    const std::string manifest = std::string("{\"colors\": {\"banner_brush\": "
                                             "\"#3D99EB\"}}") +
                                 '\0';
    const char* dictionary =
        "a dictionary or model larger than the limit, or than what the entry unpacks and than "
        "64 MiB";
    const Case cases[] = {
        /* LZMA with a dictionary of 4 GiB - 1 for a 16-byte manifest. */
        {crashes + "/zip_lzma_dictionary_4g.zip", dictionary, 0},
        /* XZ whose one block asks for a 4 GiB dictionary. */
        {crashes + "/zip_xz_dictionary_4g.zip", dictionary, 0},
        /* A 2-byte stored manifest stating 256 MiB. */
        {crashes + "/zip_stored_claims_256m.zip",
         "an uncompressed size its compressed data cannot unpack to", 0},
        /* XZ whose second block, reached only by decoding the first, asks
         * for 4 GiB; the same with 4 MiB reads back. */
        {Path("xz_blocks_4g.zip"), dictionary, 0},
        {Path("xz_blocks_4m.zip"), nullptr, manifest.size()},
        /* 16 central records pointing at one XZ entry of 256 MiB: refused
         * before any of them is decoded. */
        {crashes + "/z_overlap_same_offset_xz_16.zip",
         "entries whose local headers or data share bytes", 0},
        /* 4,096 symbolic links, each LZMA with a 64 MiB dictionary. */
        {crashes + "/z_symlink_lzma_64m_x4096.zip",
         "more compressed symbolic links than one listing may decode", 0},
        /* A PPMd model of exactly 256 MiB, which its allocator aligns to
         * 4 bytes more. */
        {crashes + "/z_ppmd8_model256m.zip", dictionary, 0},
        /* BZip2 manifest of 256 MiB from 208 bytes: opens (nothing is
         * decoded to list it), but as text it would need a byte more than
         * the limit. */
        {crashes + "/z_bzip2_bomb_256m.zip", nullptr, 0},
        /* A 16 MiB manifest is within what the archive may unpack. */
        {crashes + "/z_json_array_16m.zip", nullptr, 16 * 1024 * 1024 + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const char* reason = quor::zip::check_archive(fd, ORU_ARCHIVE_MAX_ENTRY_SIZE, nullptr);
        close(fd);
        EXPECT_STREQ(reason, c.reason);
        ASSERT_EQ(Shell("cp " + c.path + " " + Path("branding.zip")), 0);
        OruArchive* archive = OruArchive_New();
        EXPECT_EQ(OruArchive_LoadFile(archive, Path("branding.zip").c_str()), c.reason ? -1 : 1);
        char* text = nullptr;
        const size_t size = OruArchive_ReadString(archive, "manifest.json", &text);
        EXPECT_EQ(size, c.read);
        if (c.read == manifest.size())
        {
            EXPECT_EQ(std::string(text, size), manifest);
        }
        free(text);
        OruArchive_Free(archive);
    }
}

/* Archives patched from ones the tools wrote are refused by the check,
 * each for its reason, before libarchive sees them; a few pass at the
 * exact bound. */
TEST_F(Archives, ZipCheckRefusesPatchedArchives)
{
    Write(Path("make.py"), "import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                           "  z.writestr('a.txt', 'hello', zipfile.ZIP_STORED)\n"
                           "  if sys.argv[2:]: z.writestr('b.txt', 'world', zipfile.ZIP_STORED)\n");
    ASSERT_EQ(Shell("/usr/bin/python3 " + Path("make.py") + " " + Path("stored.zip")), 0);
    ASSERT_EQ(Shell("/usr/bin/python3 " + Path("make.py") + " " + Path("two.zip") + " b"), 0);
    /* Deflated symbolic links (as a Unix host writes them, or, with "xl",
     * only in an attributes block of a non-Unix host), then a file. */
    Write(Path("links.py"), "import zipfile,sys,struct\n"
                            "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                            "  for n in range(int(sys.argv[2])):\n"
                            "    i=zipfile.ZipInfo('l%d' % n)\n"
                            "    if sys.argv[3:]:\n"
                            "      i.create_system=0\n"
                            "      i.extra=struct.pack('<HHBI',0x6c78,5,4,0xA1FF0000)\n"
                            "    else:\n"
                            "      i.create_system=3\n"
                            "      i.external_attr=0xA1FF0000\n"
                            "    i.compress_type=zipfile.ZIP_DEFLATED\n"
                            "    z.writestr(i, 'target/'*30)\n"
                            "  z.writestr('f.txt', 'x')\n");
    for (const char* variant : {"1", "64", "65", "65 xl"})
        ASSERT_EQ(Shell("/usr/bin/python3 " + Path("links.py") + " " + Path("links.zip") + " " +
                        variant + " && mv " + Path("links.zip") + " '" +
                        Path("links " + std::string(variant) + ".zip'")),
                  0);
    ASSERT_EQ(
        Shell("cd " + Path("content") + " && seq 1 20000 > numbers.txt; 7z a -tzip -mm=PPMd " +
              Path("ppmd.zip") + " numbers.txt && seq 1 500 > small.txt && 7z a -tzip -mm=LZMA " +
              Path("lzma.zip") + " small.txt && cp numbers.txt again.txt && 7z a -tzip -mm=XZ " +
              Path("xz.zip") + " numbers.txt again.txt"),
        0);
    const std::string stored = ReadAll(Path("stored.zip"));
    const std::string two = ReadAll(Path("two.zip"));
    const std::string ppmd = ReadAll(Path("ppmd.zip"));
    const std::string lzma = ReadAll(Path("lzma.zip"));
    ASSERT_GT(stored.size(), 22u);
    ASSERT_GT(two.size(), 22u);
    ASSERT_GT(ppmd.size(), 30u);
    ASSERT_GT(lzma.size(), 30u);
    auto u32 = [](const std::string& bytes, size_t at)
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    auto put = [](std::string& bytes, size_t at, uint32_t value, int size)
    {
        for (int i = 0; i < size; i++)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    /* Where the one central record of the stored archive starts. */
    const size_t central = u32(stored, stored.size() - 22 + 16);
    /* Where the PPMd and LZMA data start: after the local header's name
     * and extra. */
    const size_t ppmdData = 30 + (u32(ppmd, 26) & 0xFFFF) + (u32(ppmd, 28) & 0xFFFF);
    const size_t lzmaData = 30 + (u32(lzma, 26) & 0xFFFF) + (u32(lzma, 28) & 0xFFFF);
    const size_t lzmaCentral = u32(lzma, lzma.size() - 22 + 16);
    /* The PPMd model in bytes: model size in MiB - 1 in bits 4..11. */
    const uint64_t model = static_cast<uint64_t>((u32(ppmd, ppmdData) >> 4 & 0xFF) + 1) << 20;
    /* The two records of two.zip: a.txt (local header at 0, data at 35)
     * and b.txt (local header at 40). */
    const size_t twoEnd = two.size() - 22;
    const size_t twoCentral = u32(two, twoEnd + 16);
    const size_t secondRecord = twoCentral + 46 + 5;
    ASSERT_EQ(u32(two, secondRecord + 42), 40u);
    struct Case
    {
        const char* label;
        std::string bytes;
        const char* reason;
        uint64_t limit;
    };
    std::vector<Case> cases;
    auto add = [&](const char* label, const std::string& from, auto patch, const char* reason,
                   uint64_t limit = ORU_ARCHIVE_MAX_ENTRY_SIZE)
    {
        std::string bytes = from;
        patch(bytes);
        cases.push_back({label, bytes, reason, limit});
    };
    /* Makes the one entry of the LZMA archive a symbolic link with the
     * given dictionary: a Unix host and a link mode in the central record. */
    auto link = [&](uint32_t dictionary)
    {
        return [&, dictionary](std::string& b)
        {
            b[lzmaCentral + 5] = 3;
            put(b, lzmaCentral + 38, 0xA1FF0000u, 4);
            put(b, lzmaData + 5, dictionary, 4);
        };
    };
    const char* overlap = "entries whose local headers or data share bytes";
    const char* layout =
        "a central directory that spans disks, does not end at its end record or does not add up";
    const char* linkReason =
        "a symbolic link whose target is longer than 64 KiB, is packed with a "
        "method other than Deflate or LZMA, or needs a dictionary above 64 KiB";
    const char* memory = "a dictionary or model larger than the limit, or than what the entry "
                         "unpacks and than 64 MiB";
    add(
        "two entries", two, [](std::string&) {}, nullptr);
    add(
        "two records with one local header", two,
        [&](std::string& b) { put(b, secondRecord + 42, 0, 4); }, overlap);
    add(
        "data that runs into the next local header", two,
        [&](std::string& b)
        {
            for (const size_t at : {size_t{18}, size_t{22}, twoCentral + 20, twoCentral + 24})
                put(b, at, 10, 4);
        },
        overlap);
    /* An end record counting 1 or 3 entries where the directory holds 2. */
    for (const auto& [count, reason] :
         {std::pair<uint32_t, const char*>{1, layout},
          {3, "a central directory record or extra block that ends early or repeats"}})
        add(
            "an end record counting other entries than its records", two,
            [&, count = count](std::string& b)
            {
                put(b, twoEnd + 8, count, 2);
                put(b, twoEnd + 10, count, 2);
            },
            reason);
    /* A link with a dictionary above 64 KiB is refused before the reader
     * would allocate it on each listing (this libarchive then fails to
     * list an LZMA link whatever its dictionary). */
    add("an LZMA link with a 64 MiB dictionary", lzma, link(64 * 1024 * 1024), linkReason);
    for (const char* variant : {"1", "64"})
        add(
            "Deflate links", ReadAll(Path("links " + std::string(variant) + ".zip")),
            [](std::string&) {}, nullptr);
    for (const char* variant : {"65", "65 xl"})
        add(
            "more Deflate links than a listing may decode",
            ReadAll(Path("links " + std::string(variant) + ".zip")), [](std::string&) {},
            "more compressed symbolic links than one listing may decode");
    /* Each of the two XZ entries (108,894 bytes) is within the limit, both
     * together are not. */
    add(
        "XZ entries above the limit together", ReadAll(Path("xz.zip")), [](std::string&) {},
        "XZ entries that together unpack more than the limit", 150000);
    add(
        "an LZMA file with a 64 MiB dictionary", lzma,
        [&](std::string& b) { put(b, lzmaData + 5, 64 * 1024 * 1024, 4); }, nullptr);
    add(
        "a BZip2 link", lzma,
        [&](std::string& b)
        {
            link(4096)(b);
            put(b, 8, 12, 2);
            put(b, lzmaCentral + 10, 12, 2);
        },
        linkReason);
    /* The model allocator adds 4 alignment bytes to the model. */
    add(
        "a PPMd model with its alignment at the limit", ppmd, [](std::string&) {}, nullptr,
        model + 4);
    add(
        "a PPMd model whose alignment passes the limit", ppmd, [](std::string&) {}, memory,
        model + 3);
    add(
        "unchanged", stored, [](std::string&) {}, nullptr);
    add(
        "encrypted", stored,
        [&](std::string& b)
        {
            put(b, 6, 1, 2);
            put(b, central + 8, 1, 2);
        },
        "an encrypted entry (no key is ever given)");
    add(
        "an unchecked method", stored,
        [&](std::string& b)
        {
            put(b, 8, 93, 2);
            put(b, central + 10, 93, 2);
        },
        "a compression method whose decoder memory is not bounded here");
    add(
        "methods that differ", stored, [&](std::string& b) { put(b, 8, 8, 2); },
        "a local header that is missing or differs from its central record in method, flags or "
        "sizes");
    add(
        "data past the directory", stored,
        [&](std::string& b)
        {
            put(b, 18, 0x7000, 4);
            put(b, 22, 0x7000, 4);
            put(b, central + 20, 0x7000, 4);
            put(b, central + 24, 0x7000, 4);
        },
        "entry data that lies beyond the archive's bytes");
    add(
        "a size above the limit", stored,
        [&](std::string& b)
        {
            put(b, 22, 0, 4);
            put(b, central + 24, 0x20000000, 4);
        },
        "an uncompressed size above the limit");
    add(
        "bytes before the archive", stored, [](std::string& b) { b.insert(0, 16, 'x'); },
        "a central directory that spans disks, does not end at its end record or does not add up");
    add(
        "a 256 MiB PPMd model for 109 kB", ppmd,
        [&](std::string& b)
        {
            /* Order (4 bits), model size in MiB - 1 (8 bits), restore method. */
            b[ppmdData] = static_cast<char>(b[ppmdData] | 0xF0);
            b[ppmdData + 1] = static_cast<char>(b[ppmdData + 1] | 0x0F);
        },
        "a dictionary or model larger than the limit, or than what the entry unpacks and than "
        "64 MiB");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string path = Path("patched.zip");
        Write(path, c.bytes);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_STREQ(quor::zip::check_archive(fd, c.limit, nullptr), c.reason);
        close(fd);
        ZipArchive* archive = ZipArchive_NewLimited(path.c_str(), c.limit);
        EXPECT_EQ(archive != nullptr, c.reason == nullptr);
        ZipArchive_Free(archive);
    }
}

/* An entry of exactly the archive's limit is read, but not into a buffer
 * with a spare byte after it, which would pass the limit. The handle's
 * child reads it without one, and the handle's reads, served from what the
 * child handed back, cost the archive nothing however many there are. */
TEST_F(Archives, ZipReadBufferWithinLimit)
{
    Write(Path("make.py"), "import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                           "  z.writestr('a.txt', 'hello', zipfile.ZIP_STORED)\n");
    ASSERT_EQ(Shell("/usr/bin/python3 " + Path("make.py") + " " + Path("five.zip")), 0);
    struct Case
    {
        uint64_t limit;
        size_t spare;
        int64_t result;
    };
    for (const Case& c : {Case{5, 0, 5}, Case{5, 1, -1}, Case{6, 1, 5}})
    {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", spare " << c.spare);
        ZipArchive* archive = ZipArchive_NewLimited(Path("five.zip").c_str(), c.limit);
        ASSERT_NE(archive, nullptr);
        uint8_t* bytes = nullptr;
        EXPECT_EQ(ZipArchive_Load(archive, "a.txt", c.spare, &bytes), c.result);
        EXPECT_EQ(bytes != nullptr, c.result >= 0);
        if (bytes)
        {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "hello");
        }
        free(bytes);
        ZipArchive_Free(archive);
    }
    /* The same through the handle: the NUL is the handle's own. */
    OruArchive* handle = OruArchive_New();
    OruArchive_SetUnpackLimit(handle, 5);
    ASSERT_EQ(OruArchive_LoadFile(handle, Path("five.zip").c_str()), 1);
    for (int i = 0; i < 1000; i++)
    {
        char* text = nullptr;
        ASSERT_EQ(OruArchive_ReadString(handle, "a.txt", &text), 6u);
        EXPECT_STREQ(text, "hello");
        free(text);
    }
    OruArchive_Free(handle);
}

/* What a coder reads is charged as well as what it puts out: "hello"
 * behind empty Deflate blocks (five bytes each, putting out nothing) reads
 * under a bound that pays for the blocks read, and is refused before it
 * is read under one that pays only for what they put out. */
TEST_F(Archives, DeflateInputCharged)
{
    Write(Path("pad.py"), "import zipfile,zlib,sys\n"
                          "pad = b'\\x00\\x00\\x00\\xff\\xff' * int(sys.argv[2])\n"
                          "class Padded:\n"
                          "  def __init__(self): self.c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                          "  def compress(self, data): return pad + self.c.compress(data)\n"
                          "  def flush(self): return self.c.flush()\n"
                          "zipfile._get_compressor = lambda *a, **k: Padded()\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "  z.writestr('a.txt', 'hello')\n");
    struct Case
    {
        int blocks;
        uint64_t work;
        bool read;
    };
    /* 200,000 blocks are 1 MB read, charged some 8 Mi units. */
    const Case cases[] = {
        {0, 4ull << 20, true}, {200000, 4ull << 20, false}, {200000, 16ull << 20, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, work bound " << c.work);
        const std::string path = Path("pad.zip");
        ASSERT_EQ(Shell("/usr/bin/python3 " + Path("pad.py") + " " + path + " " +
                        std::to_string(c.blocks)),
                  0);
        OruArchive* archive = OruArchive_New();
        OruArchive_SetUnpackLimit(archive, 64ull << 20);
        OruArchive_SetWorkLimit(archive, c.work);
        ASSERT_EQ(OruArchive_LoadFile(archive, path.c_str()), c.read ? 1 : -1);
        char* text = nullptr;
        EXPECT_EQ(OruArchive_ReadString(archive, "a.txt", &text), c.read ? 6u : 0u);
        if (c.read)
        {
            EXPECT_STREQ(text, "hello");
        }
        free(text);
        OruArchive_Free(archive);
    }
}

/* What a byte costs is charged by the coder that puts it out and reads
 * it: the same 256 KiB entry packed by the 7z tool with each coder opens
 * and reads byte-exact under a generous work bound, while under 4 MiB of
 * work the costly coders are refused whole (the archive's one reading, in
 * its child, stops before they decode) and the cheap ones, LZMA's 3 MiB of
 * work among them, load whole. */
TEST_F(Archives, CoderWorkCharged)
{
    std::mt19937 random(3);
    std::string noise(256 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>('a' + random() % 16);
    ASSERT_EQ(Shell("mkdir -p " + Path("coders")), 0);
    Write(Path("coders/noise"), noise);
    struct Case
    {
        const char* switches;
        bool zip;
        bool readsCheaply; /* under 4 MiB of work */
    };
    const Case cases[] = {
        {"-t7z -m0=Copy", false, true},    {"-t7z -m0=Deflate", false, true},
        {"-t7z -m0=LZMA2", false, true},   {"-t7z -m0=BZip2", false, false},
        {"-t7z -m0=PPMd", false, false},   {"-tzip -mm=Copy", true, true},
        {"-tzip -mm=Deflate", true, true}, {"-tzip -mm=LZMA", true, true},
        {"-tzip -mm=BZip2", true, false},  {"-tzip -mm=PPMd", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.switches);
        const std::string path = Path(c.zip ? "coder.zip" : "coder.7z");
        (void)std::remove(path.c_str());
        ASSERT_EQ(Shell("cd " + Path("coders") + " && 7z a " + c.switches + " " + path + " noise"),
                  0);
        for (const uint64_t work : {128ull << 20, 4ull << 20})
        {
            SCOPED_TRACE(testing::Message() << "work bound " << work);
            const bool cheap = work == 4ull << 20;
            OruArchive* archive = OruArchive_New();
            OruArchive_SetUnpackLimit(archive, 64ull << 20);
            OruArchive_SetWorkLimit(archive, work);
            const int loaded = OruArchive_LoadFile(archive, path.c_str());
            EXPECT_EQ(loaded, !cheap || c.readsCheaply ? 1 : -1);
            uint8_t* bytes = nullptr;
            const size_t size = loaded == 1 ? OruArchive_ReadBinary(archive, "noise", &bytes) : 0;
            if (!cheap || c.readsCheaply)
            {
                ASSERT_EQ(size, noise.size());
                EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes), size) == noise);
            }
            else
            {
                EXPECT_EQ(size, 0u);
            }
            free(bytes);
            OruArchive_Free(archive);
        }
    }
}

/* The zip reader charges every local header it passes and every parse of
 * the central directory: 3,000 empty entries in front of the last one
 * (over 12 MiB of work to list) are refused under 16 MiB of work, and
 * under 40 MiB read forward in archive order entry after entry, passing
 * each header once, while reading the last entry again, which starts a
 * reader from the first header, is refused. */
TEST_F(Archives, ZipHeaderWalksCharged)
{
    Write(Path("many.py"), "import zipfile,sys\n"
                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                           "  for i in range(3000): z.writestr('e%04d' % i, '')\n"
                           "  z.writestr('last.txt', 'last', zipfile.ZIP_DEFLATED)\n");
    const std::string path = Path("many.zip");
    ASSERT_EQ(Shell("/usr/bin/python3 " + Path("many.py") + " " + path), 0);
    EXPECT_EQ(ZipArchive_NewBounded(path.c_str(), ORU_ARCHIVE_MAX_ENTRY_SIZE, 16ull << 20),
              nullptr);
    ZipArchive* archive =
        ZipArchive_NewBounded(path.c_str(), ORU_ARCHIVE_MAX_ENTRY_SIZE, 40ull << 20);
    ASSERT_NE(archive, nullptr);
    for (int i = 0; i < 100; i++)
    {
        char name[16] = {};
        snprintf(name, sizeof(name), "e%04d", i);
        uint8_t* bytes = nullptr;
        EXPECT_EQ(ZipArchive_Load(archive, name, 0, &bytes), 0) << name;
        free(bytes);
    }
    uint8_t* bytes = nullptr;
    ASSERT_EQ(ZipArchive_Load(archive, "last.txt", 0, &bytes), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "last");
    free(bytes);
    bytes = nullptr;
    EXPECT_EQ(ZipArchive_Load(archive, "last.txt", 0, &bytes), -1);
    EXPECT_EQ(bytes, nullptr);
    ZipArchive_Free(archive);
}

/* The file helpers: loading with n zero bytes, moving with and without
 * replacing, folders, and octal permissions written as hexadecimal. */
TEST_F(Archives, FileHelpers)
{
    Write(Path("data"), "abc");
    for (const size_t n : {size_t{0}, size_t{1}, size_t{4}})
    {
        size_t size = 99;
        uint8_t* bytes = LzFile_Load(Path("data").c_str(), &size, n);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(size, 3 + n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(bytes[3 + i], 0) << i;
        free(bytes);
    }
    size_t size = 0;
    EXPECT_EQ(LzFile_Load(Path("none").c_str(), &size, 1), nullptr);
    EXPECT_EQ(LzFile_Size(Path("data").c_str()), 3u);
    EXPECT_EQ(LzFile_Size(Path("none").c_str()), 0u);
    EXPECT_STREQ(LzFile_Base("a/b.7z"), "b.7z");
    EXPECT_STREQ(LzFile_Extension("a/b.7z", FALSE), "7z");
    char* dir = LzFile_Dir("a/b.7z");
    EXPECT_STREQ(dir, "a");
    free(dir);
    FILE* stream = LzFile_Open(Path("data").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(LzFile_Seek(stream, 2, SEEK_SET), 0);
    EXPECT_EQ(LzFile_Tell(stream), 2);
    fclose(stream);

    /* Without replace an existing target stays; with it a target its owner
     * may write is replaced, a read-only one is not. */
    Write(Path("from"), "new");
    Write(Path("to"), "old");
    EXPECT_FALSE(LzFile_Move(Path("from").c_str(), Path("to").c_str(), FALSE));
    EXPECT_EQ(ReadAll(Path("to")), "old");
    ASSERT_EQ(chmod(Path("to").c_str(), 0444), 0);
    EXPECT_FALSE(LzFile_Move(Path("from").c_str(), Path("to").c_str(), TRUE));
    EXPECT_EQ(ReadAll(Path("to")), "old");
    ASSERT_EQ(chmod(Path("to").c_str(), 0644), 0);
    EXPECT_TRUE(LzFile_Move(Path("from").c_str(), Path("to").c_str(), TRUE));
    EXPECT_EQ(ReadAll(Path("to")), "new");
    EXPECT_FALSE(LzFile_Exists(Path("from").c_str()));
    EXPECT_TRUE(LzFile_Move(Path("to").c_str(), Path("moved").c_str(), FALSE));
    EXPECT_EQ(ReadAll(Path("moved")), "new");
    EXPECT_TRUE(LzFile_Delete(Path("moved").c_str()));
    EXPECT_FALSE(LzFile_Exists(Path("moved").c_str()));

    struct stat info = {};
    EXPECT_EQ(LzMkDir(Path("private").c_str(), 0), 0);
    ASSERT_EQ(stat(Path("private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(LzMkDir(Path("private").c_str(), 0), 0);
    EXPECT_EQ(LzMkDir(Path("data").c_str(), 0), -1);
    EXPECT_EQ(LzMkPath(Path("deep/er/est").c_str(), 0755), 0);
    EXPECT_EQ(LzMkPath(Path("deep/er/est/").c_str(), 0755), 0);
    ASSERT_EQ(stat(Path("deep/er/est").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(LzMkPath(Path("data/below").c_str(), 0), -1);
    EXPECT_EQ(LzRmDir(Path("deep").c_str()), -1);
    EXPECT_EQ(LzRmDir(Path("deep/er/est").c_str()), 0);
    EXPECT_FALSE(LzFile_Exists(Path("deep/er/est").c_str()));

    const std::pair<uint32_t, unsigned> modes[] = {{0x700, 0700}, {0x755, 0755}, {0x640, 0640}};
    for (const auto& [written, octal] : modes)
    {
        ASSERT_EQ(LzChMod(Path("data").c_str(), written), 0) << std::hex << written;
        ASSERT_EQ(stat(Path("data").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, octal) << std::hex << written;
    }
    errno = 0;
    EXPECT_EQ(LzChMod(Path("data").c_str(), 0x780), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(LzChMod(Path("data").c_str(), 0x10755), -1);
    ASSERT_EQ(stat(Path("data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "a refused mode changes nothing";
}

/* UTF-8 and UTF-16 convert both ways, count without a buffer, include the
 * NUL for -1, and refuse ill-formed input and a buffer that is too small. */
TEST(LzUnicode, Conversions)
{
    /* "a", e-acute, the euro sign and a character beyond the BMP. */
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::vector<WCHAR> wide = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(LzUnicode_UTF8toUTF16(text, -1, nullptr, 0), 6);
    EXPECT_EQ(LzUnicode_UTF8toUTF16(text, 3, nullptr, 0), 2);
    WCHAR units[8] = {};
    ASSERT_EQ(LzUnicode_UTF8toUTF16(text, -1, units, 8), 6);
    EXPECT_EQ(std::vector<WCHAR>(units, units + 6), wide);
    EXPECT_EQ(lz_wcslen(units), 5u);
    EXPECT_EQ(lz_wcslen(nullptr), 0u);
    EXPECT_EQ(LzUnicode_UTF8toUTF16(text, -1, units, 5), 0);

    EXPECT_EQ(LzUnicode_UTF16toUTF8(wide.data(), -1, nullptr, 0), 11);
    char bytes[16] = {};
    ASSERT_EQ(LzUnicode_UTF16toUTF8(wide.data(), -1, bytes, sizeof(bytes)), 11);
    EXPECT_STREQ(bytes, text);
    EXPECT_EQ(LzUnicode_UTF16toUTF8(wide.data(), -1, bytes, 10), 0);
    EXPECT_EQ(LzUnicode_UTF16toUTF8(wide.data(), 4, nullptr, 0), 0) << "cut pair";

    const WCHAR lowAlone[] = {'x', 0xDC00, 0};
    const WCHAR highAlone[] = {0xD800, 'x', 0};
    EXPECT_EQ(LzUnicode_UTF16toUTF8(lowAlone, -1, nullptr, 0), 0);
    EXPECT_EQ(LzUnicode_UTF16toUTF8(highAlone, -1, nullptr, 0), 0);
    EXPECT_EQ(LzUnicode_UTF16toUTF8(nullptr, -1, nullptr, 0), 0);
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"})
        EXPECT_EQ(LzUnicode_UTF8toUTF16(bad, -1, nullptr, 0), 0) << bad;
    EXPECT_EQ(LzUnicode_UTF8toUTF16(nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(LzUnicode_UTF8toUTF16("", -1, nullptr, 0), 1);
}

} // namespace
