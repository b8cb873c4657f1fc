/*
 * Tests of the file helpers: path components and name sanitising, whole-file load
 * and atomic save (content, modes, failure leaving the old file), folder
 * entries, the WinPR wrappers and the find-data converters. Each test that
 * touches the disk works in its own temporary folder.
 */
#include "utils/file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

namespace fs = std::filesystem;

struct FileFreeDeleter
{
    void operator()(void* p) const { free(p); }
};
using Owned = std::unique_ptr<char, FileFreeDeleter>;

std::string Text(const char* p) { return p ? std::string(p) : std::string("<NULL>"); }

class OruFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oru-file-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

    static void WriteRaw(const std::string& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    static std::string ReadRaw(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::set<std::string> Entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    static mode_t ModeOf(const std::string& path)
    {
        struct stat info = {};
        if (stat(path.c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

    std::string folder_;
};

/* ---- Path components ---- */

// Base takes the last '\' first, else the last '/', and keeps a trailing separator.
TEST(OruFileNameTest, BaseTable)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"C:\\x\\y.txt", "y.txt"}, {"dir/", "dir/"}, {"a/b/c.json", "c.json"},
        {"name", "name"},          {"/a", "a"},      {"", ""},
        {"a\\b/c", "b/c"},         {"/", "/"},       {"a//b", "b"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Text(OruFile_Base(path)), expected) << path;
}

// Dir is everything before Base's separator, or NULL when Base takes the whole path.
TEST(OruFileNameTest, DirTable)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a/b", "a"},
        {"/a", ""},
        {"a", nullptr},
        {"dir/", nullptr},
        {"/x/y/z", "/x/y"},
        {"", nullptr},
        {"C:\\x\\y.txt", "C:\\x"},
        {"/", nullptr},
    };
    for (const auto& [path, expected] : cases)
    {
        Owned dir(OruFile_Dir(path));
        EXPECT_EQ(Text(dir.get()), Text(expected)) << path;
    }
}

// Extension is taken from the last '.' of the final component, with or without the dot.
TEST(OruFileNameTest, ExtensionTable)
{
    struct Case
    {
        const char* path;
        const char* without; // result without the flag
        const char* with;    // result with the flag
    };
    const std::vector<Case> cases = {
        {"archive.7z", "7z", ".7z"},
        {"a.tar.gz", "gz", ".gz"},
        {"name.", nullptr, "."},
        {"name", nullptr, nullptr},
        {".hidden", "hidden", ".hidden"},
        {"Quor.d/readme", nullptr, nullptr},
        {"Quor.d\\notes.txt", "txt", ".txt"},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Text(OruFile_Extension(c.path, FALSE)), Text(c.without)) << c.path;
        EXPECT_EQ(Text(OruFile_Extension(c.path, TRUE)), Text(c.with)) << c.path;
    }
}

// SanitizeName replaces every refused character and cuts trailing dots and spaces.
TEST(OruFileNameTest, SanitizeNameTable)
{
    struct Case
    {
        const char* name;
        char replacement;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"a:b?.. ", 0, "a_b_"},
        {"<>:\"/\\|?*%", 0, "__________"},
        {"../../etc/passwd", 0, ".._.._etc_passwd"},
        {"report.pdf", 0, "report.pdf"},
        {"a/b", '-', "a-b"},
        {"a/b", '/', "a_b"}, // a refused replacement falls back to '_'
        {"a\\b", '\\', "a_b"},
        {"...", 0, "."}, // never the first character
        {" ", 0, " "},
        {"", 0, ""},
        {"na me . .", 0, "na me"},
        {"caf\xc3\xa9.txt", 0, "caf\xc3\xa9.txt"},
    };
    for (const Case& c : cases)
    {
        Owned result(OruFile_SanitizeName(c.name, c.replacement));
        EXPECT_EQ(Text(result.get()), c.expected) << c.name;
    }
}

/* ---- NULL paths ---- */

// Every function fails at once for a NULL path, with its own failure value.
TEST(OruFileNullTest, NullPathFailsEverywhere)
{
    size_t size = 99;
    WIN32_FIND_DATAA find = {};
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"Open", [] { return OruFile_Open(nullptr, "rb") == nullptr; }},
        {"Open mode", [] { return OruFile_Open("/dev/null", nullptr) == nullptr; }},
        {"Seek", [] { return OruFile_Seek(nullptr, 0, SEEK_SET) == -1; }},
        {"Tell", [] { return OruFile_Tell(nullptr) == -1; }},
        {"Size", [] { return OruFile_Size(nullptr) == 0; }},
        {"Load", [&] { return OruFile_Load(nullptr, &size, 0) == nullptr; }},
        {"Save", [] { return OruFile_Save(nullptr, "x", 1) == FALSE; }},
        {"SaveEx", [] { return OruFile_SaveEx(nullptr, "x", 1, ORU_FILE_PRIVATE) == FALSE; }},
        {"Base", [] { return OruFile_Base(nullptr) == nullptr; }},
        {"Dir", [] { return OruFile_Dir(nullptr) == nullptr; }},
        {"Extension", [] { return OruFile_Extension(nullptr, TRUE) == nullptr; }},
        {"SanitizeName", [] { return OruFile_SanitizeName(nullptr, 0) == nullptr; }},
        {"Move from", [] { return OruFile_Move(nullptr, "/tmp/x", 1) == FALSE; }},
        {"Move to", [] { return OruFile_Move("/tmp/x", nullptr, 1) == FALSE; }},
        {"Delete", [] { return OruFile_Delete(nullptr) == FALSE; }},
        {"Exists", [] { return OruFile_Exists(nullptr) == FALSE; }},
        {"MakePath", [] { return OruFile_MakePath(nullptr, nullptr, TRUE) == FALSE; }},
        {"DeleteFileX", [] { return DeleteFileX(nullptr) == FALSE; }},
        {"RemoveDirectoryX", [] { return RemoveDirectoryX(nullptr) == FALSE; }},
        {"PathFileExistsX", [] { return PathFileExistsX(nullptr) == FALSE; }},
        {"PathMakePathX", [] { return PathMakePathX(nullptr, nullptr) == FALSE; }},
        {"FindFirstFileX", [&] { return FindFirstFileX(nullptr, &find) == INVALID_HANDLE_VALUE; }},
        {"MoveFileExX", [] { return MoveFileExX(nullptr, "/tmp/x", 1) == FALSE; }},
    };
    for (const auto& [name, fails] : cases)
        EXPECT_TRUE(fails()) << name;
    EXPECT_EQ(size, 99u);
}

/* ---- Load ---- */

// An empty file loads as a one-byte buffer holding the NUL; the flag counts the NUL.
TEST_F(OruFileTest, LoadEmptyFile)
{
    const std::string path = PathOf("empty");
    WriteRaw(path, "");
    for (const auto& [flags, expectedSize] :
         std::vector<std::pair<uint32_t, size_t>>{{0, 0}, {ORU_FILE_LOAD_COUNT_NUL, 1}})
    {
        size_t size = 99;
        Owned data(OruFile_Load(path.c_str(), &size, flags));
        ASSERT_NE(data, nullptr) << "flags " << flags;
        EXPECT_EQ(data.get()[0], '\0');
        EXPECT_EQ(size, expectedSize) << "flags " << flags;
    }
}

// Load returns every byte, NULs included, followed by a NUL.
TEST_F(OruFileTest, LoadBinaryContent)
{
    const std::string path = PathOf("binary");
    const std::string content("a\0b\xff\0", 5);
    WriteRaw(path, content);

    size_t size = 0;
    Owned data(OruFile_Load(path.c_str(), &size, ORU_FILE_LOAD_COUNT_NUL));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(size, content.size() + 1);
    EXPECT_EQ(std::string(data.get(), content.size()), content);
    EXPECT_EQ(data.get()[content.size()], '\0');
}

// Load fails for a missing file, a folder and an unknown flag.
TEST_F(OruFileTest, LoadRefusals)
{
    WriteRaw(PathOf("present"), "x");
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {PathOf("missing"), 0},
        {folder_, 0},
        {PathOf("present"), 0x2},
    };
    for (const auto& [path, flags] : cases)
    {
        size_t size = 0;
        Owned data(OruFile_Load(path.c_str(), &size, flags));
        EXPECT_EQ(data, nullptr) << path << " flags " << flags;
    }
}

// A FIFO at the path is refused rather than waited on.
TEST_F(OruFileTest, LoadAndSizeRefuseFifo)
{
    const std::string path = PathOf("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    size_t size = 0;
    EXPECT_EQ(Owned(OruFile_Load(path.c_str(), &size, 0)), nullptr);
    EXPECT_EQ(OruFile_Size(path.c_str()), 0u);
}

// Size reports a regular file's bytes and 0 for what cannot be opened.
TEST_F(OruFileTest, SizeOfFileAndMissing)
{
    WriteRaw(PathOf("ten"), "0123456789");
    EXPECT_EQ(OruFile_Size(PathOf("ten").c_str()), 10u);
    EXPECT_EQ(OruFile_Size(PathOf("missing").c_str()), 0u);
}

/* ---- Save ---- */

// What Save writes, Load reads back byte for byte, also across many write calls.
TEST_F(OruFileTest, SaveRoundTrip)
{
    const std::string path = PathOf("data.bin");
    for (const size_t length : {size_t{0}, size_t{1}, size_t{4096}, size_t{3} << 20})
    {
        std::vector<uint8_t> content(length);
        for (size_t i = 0; i < length; i++)
            content[i] = static_cast<uint8_t>(i * 131 + 7);

        ASSERT_TRUE(OruFile_Save(path.c_str(), content.data(), content.size())) << length;
        size_t size = 0;
        Owned data(OruFile_Load(path.c_str(), &size, 0));
        ASSERT_NE(data, nullptr) << length;
        ASSERT_EQ(size, length);
        EXPECT_TRUE(length == 0 || memcmp(data.get(), content.data(), length) == 0) << length;
    }
}

// Saving over a longer file leaves only the new content and no temporary file.
TEST_F(OruFileTest, SaveReplacesWithoutLeftovers)
{
    const std::string path = PathOf("settings.json");
    WriteRaw(path, "a much longer old content");
    ASSERT_TRUE(OruFile_Save(path.c_str(), "new", 3));
    EXPECT_EQ(ReadRaw(path), "new");
    EXPECT_EQ(Entries(), std::set<std::string>{"settings.json"});
}

// A file written piece by piece: what the writer writes replaces the old
// file; a writer that gives up leaves the old file and no temporary one.
TEST_F(OruFileTest, SaveWithWriter)
{
    const auto pieces = [](void*, int fd) -> BOOL
    {
        for (const char* piece : {"one ", "two ", "three"})
            if (write(fd, piece, strlen(piece)) != static_cast<ssize_t>(strlen(piece)))
                return FALSE;
        return TRUE;
    };
    const auto giveUp = [](void*, int fd) -> BOOL { return write(fd, "half", 4) < 0; };
    const struct
    {
        const char* what;
        BOOL (*fill)(void*, int);
        BOOL saved;
        const char* content;
    } cases[] = {
        {"written in pieces", pieces, TRUE, "one two three"},
        {"given up half way", giveUp, FALSE, "old"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("entry");
        WriteRaw(path, "old");
        EXPECT_EQ(OruFile_SaveWith(path.c_str(), c.fill, nullptr, 0), c.saved);
        EXPECT_EQ(ReadRaw(path), c.content);
        EXPECT_EQ(Entries(), std::set<std::string>{"entry"});
    }
    EXPECT_FALSE(OruFile_SaveWith(PathOf("entry").c_str(), nullptr, nullptr, 0));
}

// The saved file's mode: kept from the old file, 0666 less the umask when new,
// and 0600 whenever ORU_FILE_PRIVATE is given.
TEST_F(OruFileTest, SaveModeTable)
{
    struct Case
    {
        const char* name;
        int oldMode; // -1: no old file
        mode_t umaskValue;
        uint32_t flags;
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"new, umask 022", -1, 022, 0, 0644},
        {"new, umask 027", -1, 027, 0, 0640},
        {"new, umask 077", -1, 077, 0, 0600},
        {"kept 0640", 0640, 022, 0, 0640},
        {"kept 0604", 0604, 077, 0, 0604},
        {"kept 0755", 0755, 022, 0, 0755},
        {"private new", -1, 0, ORU_FILE_PRIVATE, 0600},
        {"private over 0644", 0644, 022, ORU_FILE_PRIVATE, 0600},
        {"private over 0400", 0400, 022, ORU_FILE_PRIVATE, 0600},
    };
    for (const Case& c : cases)
    {
        const std::string path = PathOf("mode");
        unlink(path.c_str());
        if (c.oldMode >= 0)
        {
            WriteRaw(path, "old");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.oldMode)), 0) << c.name;
        }
        const mode_t previous = umask(c.umaskValue);
        const BOOL saved = OruFile_SaveEx(path.c_str(), "new", 3, c.flags);
        umask(previous);

        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(ModeOf(path), c.expected) << c.name;
        EXPECT_EQ(ReadRaw(path), "new") << c.name;
    }
}

// Save fails, creating nothing, when the folder is missing or the path is a folder.
TEST_F(OruFileTest, SaveRefusesMissingFolderAndFolderTarget)
{
    ASSERT_EQ(mkdir(PathOf("sub").c_str(), 0700), 0);
    EXPECT_FALSE(OruFile_Save(PathOf("missing/file").c_str(), "x", 1));
    EXPECT_FALSE(OruFile_Save(PathOf("sub").c_str(), "x", 1));
    EXPECT_FALSE(OruFile_SaveEx(PathOf("file").c_str(), "x", 1, 0x80));
    EXPECT_FALSE(OruFile_Save(PathOf("file").c_str(), nullptr, 1));
    EXPECT_EQ(Entries(), std::set<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(PathOf("sub")));
}

// A write that fails half-way (file-size limit) leaves the old file intact and
// no temporary file behind.
TEST_F(OruFileTest, SaveSurvivesFailedWrite)
{
    const std::string path = PathOf("keys");
    const std::string old = "the old content stays";
    WriteRaw(path, old);
    const std::vector<uint8_t> content(64 * 1024, 0x42);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        /* Writes past 4 KiB now fail with EFBIG instead of killing the child. */
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        _exit(OruFile_Save(path.c_str(), content.data(), content.size()) ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save claimed success, 2: no limit";
    EXPECT_EQ(ReadRaw(path), old);
    EXPECT_EQ(Entries(), std::set<std::string>{"keys"});
}

// A name too long for a temporary beside it is still saved in its folder.
TEST_F(OruFileTest, SaveLongName)
{
    const std::string name(250, 'n');
    ASSERT_TRUE(OruFile_Save(PathOf(name).c_str(), "x", 1));
    EXPECT_EQ(ReadRaw(PathOf(name)), "x");
    EXPECT_EQ(Entries(), std::set<std::string>{name});
}

/* ---- Streams ---- */

// Open marks the descriptor close-on-exec, whether or not the mode asks for it.
TEST_F(OruFileTest, OpenIsCloseOnExec)
{
    WriteRaw(PathOf("f"), "x");
    for (const char* mode : {"rb", "r", "r+b", "re"})
    {
        FILE* stream = OruFile_Open(PathOf("f").c_str(), mode);
        ASSERT_NE(stream, nullptr) << mode;
        EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) << mode;
        fclose(stream);
    }
}

// Seek and Tell carry offsets past 4 GiB without touching the disk.
TEST_F(OruFileTest, SeekTellBeyond4GiB)
{
    FILE* stream = OruFile_Open(PathOf("sparse").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    const int64_t far = (int64_t{5} << 30) + 3;
    EXPECT_EQ(OruFile_Seek(stream, far, SEEK_SET), 0);
    EXPECT_EQ(OruFile_Tell(stream), far);
    EXPECT_EQ(OruFile_Seek(stream, -3, SEEK_CUR), 0);
    EXPECT_EQ(OruFile_Tell(stream), int64_t{5} << 30);
    EXPECT_EQ(OruFile_Seek(stream, -1, SEEK_SET), -1);
    fclose(stream);
}

/* ---- Folder entries ---- */

// Move without the replace flag refuses an existing target; with it, replaces.
TEST_F(OruFileTest, MoveReplaceFlag)
{
    WriteRaw(PathOf("from"), "from");
    WriteRaw(PathOf("to"), "to");
    EXPECT_FALSE(OruFile_Move(PathOf("from").c_str(), PathOf("to").c_str(), 0));
    EXPECT_EQ(ReadRaw(PathOf("to")), "to");
    EXPECT_TRUE(
        OruFile_Move(PathOf("from").c_str(), PathOf("to").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadRaw(PathOf("to")), "from");
    EXPECT_FALSE(OruFile_Exists(PathOf("from").c_str()));
}

// Exists sees files and folders; Delete removes a file and fails on a missing one.
TEST_F(OruFileTest, ExistsAndDelete)
{
    WriteRaw(PathOf("file"), "x");
    EXPECT_TRUE(OruFile_Exists(folder_.c_str()));
    EXPECT_TRUE(OruFile_Exists(PathOf("file").c_str()));
    EXPECT_TRUE(OruFile_Delete(PathOf("file").c_str()));
    EXPECT_FALSE(OruFile_Exists(PathOf("file").c_str()));
    EXPECT_FALSE(OruFile_Delete(PathOf("file").c_str()));
}

// MakePath creates missing parents, tolerates repeated and trailing slashes,
// and fails when a file stands where a folder should be.
TEST_F(OruFileTest, MakePathTable)
{
    WriteRaw(PathOf("file"), "x");
    struct Case
    {
        std::string path;
        BOOL skipIfExists;
        BOOL expected;
    };
    const std::vector<Case> cases = {
        {PathOf("a/b/c"), FALSE, TRUE},     {PathOf("a/b/c"), FALSE, TRUE}, // already there
        {PathOf("d//e/"), FALSE, TRUE},     {PathOf("file"), FALSE, FALSE},
        {PathOf("file"), TRUE, TRUE}, // exists, so succeeds at once
        {PathOf("file/sub"), FALSE, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruFile_MakePath(c.path.c_str(), nullptr, c.skipIfExists), c.expected)
            << c.path << " skip " << c.skipIfExists;
    EXPECT_TRUE(fs::is_directory(PathOf("a/b/c")));
    EXPECT_TRUE(fs::is_directory(PathOf("d/e")));
}

// MakePrivatePath makes each folder it creates exactly 0700, also below a
// set-group-id parent (whose bit mkdir would pass on), and leaves the mode
// of a folder that was there; a file in the way fails.
TEST_F(OruFileTest, MakePrivatePathModes)
{
    const auto mode = [](const std::string& path)
    {
        struct stat info = {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    ASSERT_EQ(mkdir(PathOf("shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod(PathOf("shared").c_str(), 02755), 0);
    ASSERT_EQ(mode(PathOf("shared")), 02755u);
    EXPECT_TRUE(OruFile_MakePrivatePath(PathOf("shared/a/b").c_str()));
    EXPECT_EQ(mode(PathOf("shared")), 02755u);
    EXPECT_EQ(mode(PathOf("shared/a")), 0700u);
    EXPECT_EQ(mode(PathOf("shared/a/b")), 0700u);
    EXPECT_TRUE(OruFile_MakePrivatePath(PathOf("shared/a/b").c_str()));
    WriteRaw(PathOf("file"), "x");
    EXPECT_FALSE(OruFile_MakePrivatePath(PathOf("file/sub").c_str()));
    EXPECT_FALSE(OruFile_MakePrivatePath(PathOf("file").c_str()));
}

/* ---- Wrappers ---- */

// FindFirstFileX/FindNextFileX list the folder's entries.
TEST_F(OruFileTest, FindWrappersListFolder)
{
    WriteRaw(PathOf("one"), "1");
    WriteRaw(PathOf("two"), "2");
    WIN32_FIND_DATAA data = {};
    HANDLE find = FindFirstFileX((folder_ + "/*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::set<std::string> names;
    for (int i = 0; i < 16; i++)
    {
        names.insert(data.cFileName);
        if (!FindNextFileX(find, &data))
            break;
    }
    FindClose(find);
    EXPECT_TRUE(names.count("one"));
    EXPECT_TRUE(names.count("two"));
}

// The make, exists, move, delete and remove wrappers reach the file system.
TEST_F(OruFileTest, EntryWrappers)
{
    const std::string sub = PathOf("x/y");
    EXPECT_TRUE(PathMakePathX(sub.c_str(), nullptr));
    EXPECT_TRUE(PathFileExistsX(sub.c_str()));
    WriteRaw(PathOf("f"), "x");
    EXPECT_TRUE(MoveFileExX(PathOf("f").c_str(), (sub + "/g").c_str(), 0));
    EXPECT_TRUE(DeleteFileX((sub + "/g").c_str()));
    EXPECT_TRUE(RemoveDirectoryX(sub.c_str()));
    EXPECT_FALSE(PathFileExistsX(sub.c_str()));
}

/* ---- Find-data converters ---- */

WIN32_FIND_DATAA NarrowRecord(const char* name, const char* alternate)
{
    WIN32_FIND_DATAA record = {};
    record.dwFileAttributes = 0x20;
    record.ftCreationTime = {1, 2};
    record.ftLastAccessTime = {3, 4};
    record.ftLastWriteTime = {5, 6};
    record.nFileSizeHigh = 7;
    record.nFileSizeLow = 8;
    record.dwReserved0 = 9;
    record.dwReserved1 = 10;
    strncpy(record.cFileName, name, sizeof(record.cFileName) - 1);
    strncpy(record.cAlternateFileName, alternate, sizeof(record.cAlternateFileName) - 1);
    return record;
}

std::u16string Wide(const WCHAR* text)
{
    std::u16string result;
    for (size_t i = 0; i < 512 && text[i]; i++)
        result += static_cast<char16_t>(text[i]);
    return result;
}

// A→W→A keeps the fixed fields and UTF-8 names (accents, emoji) exactly.
TEST(OruFileFindDataTest, RoundTrip)
{
    const char* name = "caf\xc3\xa9 \xf0\x9f\x98\x80.txt";
    const WIN32_FIND_DATAA from = NarrowRecord(name, "CAFE~1.TXT");
    WIN32_FIND_DATAW wide = {};
    ASSERT_TRUE(OruFile_FindDataAToW(&from, &wide));
    EXPECT_EQ(Wide(wide.cFileName), u"caf\u00e9 \U0001F600.txt");
    EXPECT_EQ(Wide(wide.cAlternateFileName), u"CAFE~1.TXT");

    WIN32_FIND_DATAA back = {};
    ASSERT_TRUE(OruFile_FindDataWToA(&wide, &back));
    EXPECT_STREQ(back.cFileName, name);
    EXPECT_STREQ(back.cAlternateFileName, "CAFE~1.TXT");
    EXPECT_EQ(back.dwFileAttributes, 0x20u);
    EXPECT_EQ(back.ftCreationTime.dwLowDateTime, 1u);
    EXPECT_EQ(back.ftCreationTime.dwHighDateTime, 2u);
    EXPECT_EQ(back.ftLastWriteTime.dwHighDateTime, 6u);
    EXPECT_EQ(back.nFileSizeHigh, 7u);
    EXPECT_EQ(back.nFileSizeLow, 8u);
    EXPECT_EQ(back.dwReserved1, 10u);
}

// A UTF-16 name too long for 259 UTF-8 bytes is cut before the character it
// would split, NUL-terminated, and reported.
TEST(OruFileFindDataTest, WideToNarrowCutsAtCharacterBoundary)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        size_t expectedBytes;
    };
    const std::vector<Case> cases = {
        {"2-byte characters", std::u16string(259, u'\u00e9'), 258},
        {"emoji at the cut", std::u16string(257, u'a') + u"\U0001F600", 257},
        {"3-byte characters", std::u16string(200, u'\u20ac'), 258},
    };
    for (const Case& c : cases)
    {
        WIN32_FIND_DATAW from = {};
        for (size_t i = 0; i < c.text.size() && i < MAX_PATH; i++)
            from.cFileName[i] = c.text[i];
        WIN32_FIND_DATAA to;
        memset(&to, 0x7F, sizeof(to));
        EXPECT_FALSE(OruFile_FindDataWToA(&from, &to)) << c.name;
        EXPECT_EQ(strnlen(to.cFileName, sizeof(to.cFileName)), c.expectedBytes) << c.name;
        EXPECT_EQ(to.cAlternateFileName[0], '\0') << c.name;
    }
}

// An ANSI name that fills its field without a NUL is cut to leave room for one.
TEST(OruFileFindDataTest, NarrowToWideTerminatesFullField)
{
    WIN32_FIND_DATAA from = NarrowRecord("", "");
    memset(from.cFileName, 'f', sizeof(from.cFileName));
    memset(from.cAlternateFileName, 'a', sizeof(from.cAlternateFileName));
    WIN32_FIND_DATAW to;
    memset(&to, 0x7F, sizeof(to));
    EXPECT_FALSE(OruFile_FindDataAToW(&from, &to));
    EXPECT_EQ(Wide(to.cFileName), std::u16string(MAX_PATH - 1, u'f'));
    EXPECT_EQ(Wide(to.cAlternateFileName), std::u16string(13, u'a'));
}

// Bytes that are not UTF-8 become U+FFFD rather than failing the copy.
TEST(OruFileFindDataTest, InvalidUtf8BecomesReplacement)
{
    const WIN32_FIND_DATAA from = NarrowRecord("a\xff"
                                               "b",
                                               "");
    WIN32_FIND_DATAW to = {};
    EXPECT_TRUE(OruFile_FindDataAToW(&from, &to));
    EXPECT_EQ(Wide(to.cFileName), u"a\ufffdb");
}

} // namespace
