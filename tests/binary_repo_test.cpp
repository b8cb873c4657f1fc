/*
 * The package repository against tests/peers/package_server.py, an HTTPS
 * content server on loopback whose test CA is trusted through the extra-CA
 * variable. Archives are made with the 7z tool and hashes with sha256sum;
 * the server logs every request path, so the tests count archive downloads.
 * HOME is a temporary folder for each test, and each test publishes under a
 * base of its own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <winpr/handle.h>
#include <winpr/synch.h>

#include "core/binary_repo.h"
#include "core/binary_repo_test_support.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/scoped_env.h"
#include "utils/log_capture_test.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace
{

using quor::test::ReadText;
using quor::test::WriteText;

/* How long a test waits for another thread's call to return (grown by the
 * run's slowdown factor). */
const auto kPatience = quor::test::Scaled(std::chrono::seconds(30));

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Mkdirs(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return path;
}

class BinaryRepoTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        OruTestScaleCurlLimits(true);
        peer_ = new OruTestProcess(
            {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/package_server.py", folder_.Path()});
        port_ = peer_->Port();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_.Path("ca.pem").c_str(), 1);
        ASSERT_NE(OruWebPki_Get(), nullptr);
    }
    static void TearDownTestSuite()
    {
        EXPECT_TRUE(OruBinaryRepo_SetBaseUrl(nullptr));
        EXPECT_EQ(OruWebPki_Release(), 0);
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete peer_;
        peer_ = nullptr;
        OruTestScaleCurlLimits(false);
        OruTestNetworkSuite::TearDownTestSuite();
    }

    void SetUp() override
    {
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(home_.Ok());
        ASSERT_TRUE(env_.Set("HOME", home_.Path()));
        Use(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    /* A test that stopped early leaves no user behind for the next. */
    void TearDown() override
    {
        for (int i = 0; i < 100 && OruBinaryRepo_Release() > 0; i++)
        {
        }
    }

    /* Publishes and fetches under a base of its own, named prefix. */
    void Use(const std::string& prefix)
    {
        prefix_ = prefix;
        ASSERT_TRUE(OruBinaryRepo_SetBaseUrl(Base().c_str()));
    }
    std::string Base() const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + prefix_;
    }
    /* The server's file of path under the package's base. */
    std::string Site(const std::string& path) const
    {
        return folder_.Path("site/" + prefix_ + "/wisp/" + path);
    }
    std::string VersionFolder(const std::string& version) const
    {
        return Mkdirs(Site(version + "/linux/x86_64"));
    }
    /* The local folder of a version. */
    std::string Local(const std::string& version) const
    {
        return home_.Path(".quor/wisp/" + version);
    }

    /* latest.txt holding text. */
    void Latest(const std::string& text) const
    {
        Mkdirs(Site(""));
        WriteText(Site("latest.txt"), text);
    }

    /* The version's archive holding a binary "wisp" of content, made with
     * 7z, and the hash files of archive and binary made with sha256sum; with
     * a wrong hash the binary's hash file names other bytes, with a wrong
     * archive hash the archive's does. */
    void Publish(const std::string& version, const std::string& content, bool rightHash = true,
                 bool rightArchiveHash = true) const
    {
        Latest(version + "\n");
        const std::string target = VersionFolder(version);
        quor::test::TempFolder scratch;
        WriteText(scratch.Path("wisp"), content);
        ASSERT_EQ(Shell("cd " + scratch.Path() + " && 7z a -bd -y -t7z " + target +
                        "/wisp.7z wisp > /dev/null"),
                  0);
        ASSERT_EQ(Shell("cd " + target + " && sha256sum " +
                        (rightArchiveHash ? "wisp.7z" : "/dev/null") + " > wisp.7z.sha256"),
                  0);
        if (!rightHash)
            WriteText(scratch.Path("wisp"), content + " but not this");
        ASSERT_EQ(Shell("cd " + scratch.Path() + " && sha256sum wisp > " + target + "/wisp.sha256"),
                  0);
    }

    /* How many requests the server had for this test's archives. */
    int ArchiveRequests() const
    {
        const std::string log = ReadText(folder_.Path("requests.log"));
        const std::string needle = "/" + prefix_ + "/wisp/";
        int count = 0;
        size_t at = 0;
        while ((at = log.find(needle, at)) != std::string::npos)
        {
            const size_t end = log.find('\n', at);
            if (end == std::string::npos)
                break;
            if (log.compare(end - 8, 8, "/wisp.7z") == 0)
                count++;
            at = end;
        }
        return count;
    }

    static std::string BinaryPath(OruBinaryPackage* package)
    {
        char path[ORU_PATH_MAX_TEST] = {};
        if (!OruBinaryPackage_GetBinaryPath(package, path, sizeof(path)))
            return {};
        return path;
    }

    static constexpr size_t ORU_PATH_MAX_TEST = 512;
    static quor::test::TempFolder folder_;
    static OruTestProcess* peer_;
    static int port_;
    quor::test::TempFolder home_;
    quor::test::ScopedEnv env_;
    std::string prefix_;
};

quor::test::TempFolder BinaryRepoTest::folder_;
OruTestProcess* BinaryRepoTest::peer_ = nullptr;
int BinaryRepoTest::port_ = 0;

/* A manual-reset event closed at the end of the scope. */
struct Event
{
    Event() : handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { (void)CloseHandle(handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE handle;
};

} // namespace

/* The version text decides the folder; texts without four numbers or with a
 * first number of 0 fail, and the path is known only once initialised. */
TEST_F(BinaryRepoTest, VersionTexts)
{
    struct Case
    {
        const char* latest;
        const char* version; /* nullptr: initialisation fails */
    };
    const Case cases[] = {
        {"2.1.0-7", "2.1.0-7"},
        {"2.1.0-7\r\n", "2.1.0-7"},
        {"10.20.30-40 and more text after the sixteenth character", "10.20.30-40"},
        {"2.1", nullptr},
        {"0.9.0-1", nullptr},
        {"2.1.0.7", nullptr},
        {"99999999999.1.0-1", nullptr},
        {"", nullptr},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.latest);
        /* A trailing "/" on the base is dropped. */
        Use("versions" + std::to_string(index++));
        ASSERT_TRUE(OruBinaryRepo_SetBaseUrl((Base() + "/").c_str()));
        Latest(c.latest);
        OruBinaryRepo* repo = OruBinaryRepo_Get();
        ASSERT_NE(repo, nullptr);
        OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(BinaryPath(package), "");
        EXPECT_EQ(OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, TRUE), package);
        if (c.version)
        {
            EXPECT_EQ(BinaryPath(package), Local(c.version) + "/wisp");
            struct stat info = {};
            ASSERT_EQ(stat(Local(c.version).c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(OruBinaryPackage_Init(package, TRUE), 1);
        }
        else
        {
            EXPECT_EQ(BinaryPath(package), "");
            EXPECT_EQ(OruBinaryPackage_Init(package, TRUE), -1);
        }
        EXPECT_EQ(OruBinaryPackage_GetStatus(package), -1);
        EXPECT_EQ(OruBinaryRepo_Release(), 0);
    }
    /* A missing latest.txt (the server's 404 page) fails too. */
    Use("versions-missing");
    OruBinaryRepo* repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, TRUE);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(BinaryPath(package), "");
    EXPECT_EQ(OruBinaryPackage_Update(package, nullptr), -1);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
}

/* The binary on disk and the served hash decide how many archives are
 * fetched: none for a right binary on disk, one for a missing or wrong
 * one, and never a second when the fresh one fails too. */
TEST_F(BinaryRepoTest, DownloadsAndValidation)
{
    enum Disk
    {
        kNone,
        kRight,
        kWrong
    };
    struct Case
    {
        Disk disk;
        bool servedHashRight;
        int result;
        int archives;
        bool archiveHashRight = true;
    };
    const Case cases[] = {
        {kNone, true, 1, 1},
        {kRight, true, 1, 0},
        {kWrong, true, 1, 1},
        {kWrong, false, -1, 1},
        {kNone, false, -1, 1},
        {kNone, true, -1, 1, false}, /* the archive is not the published one */
    };
    const std::string content = "#!/bin/sh\necho wisp\n";
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(index);
        Use("downloads" + std::to_string(index++));
        Publish("3.0.1-2", content, c.servedHashRight, c.archiveHashRight);
        if (!c.archiveHashRight)
            std::filesystem::remove_all(Local("3.0.1-2")); /* what earlier cases left */
        if (c.disk != kNone)
        {
            Mkdirs(Local("3.0.1-2"));
            WriteText(Local("3.0.1-2") + "/wisp", c.disk == kRight ? content : "stale");
        }
        OruBinaryRepo* repo = OruBinaryRepo_Get();
        ASSERT_NE(repo, nullptr);
        OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(OruBinaryPackage_Update(package, nullptr), c.result);
        EXPECT_EQ(OruBinaryPackage_GetStatus(package), c.result);
        EXPECT_EQ(ArchiveRequests(), c.archives);
        const std::string binary = Local("3.0.1-2") + "/wisp";
        EXPECT_EQ(BinaryPath(package), binary);
        if (c.result == 1)
        {
            EXPECT_EQ(ReadText(binary), content);
            /* Ready stays ready without another request. */
            EXPECT_EQ(OruBinaryPackage_Update(package, nullptr), 1);
            EXPECT_EQ(ArchiveRequests(), c.archives);
        }
        if (!c.archiveHashRight)
        {
            /* Refused before it was opened: nothing unpacked, nothing kept. */
            EXPECT_FALSE(std::filesystem::exists(binary));
            EXPECT_TRUE(!std::filesystem::exists(Local("3.0.1-2")) ||
                        std::filesystem::is_empty(Local("3.0.1-2")));
        }
        else if (c.archives > 0)
        {
            struct stat info = {};
            ASSERT_EQ(stat(binary.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            /* Nothing but the archive and the binary is left behind. */
            int entries = 0;
            for (const auto& entry : std::filesystem::directory_iterator(Local("3.0.1-2")))
            {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(name == "wisp" || name == "wisp.7z") << name;
                entries++;
            }
            EXPECT_EQ(entries, 2);
        }
        EXPECT_EQ(OruBinaryRepo_Release(), 0);
    }
}

/* An archive that stalls ends when the caller's cancel event is set: the
 * update gives -1 and the package is not ready. */
TEST_F(BinaryRepoTest, StalledArchiveEndsOnCancel)
{
    Publish("1.2.3-4", "tool");
    WriteText(Site("1.2.3-4/linux/x86_64/wisp.7z.stall"), "");
    OruBinaryRepo* repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
    ASSERT_NE(package, nullptr);
    Event cancel;
    auto update = std::async(std::launch::async,
                             [&] { return OruBinaryPackage_Update(package, cancel.handle); });
    EXPECT_TRUE(quor::test::WaitUntil([&] { return ArchiveRequests() == 1; }));
    EXPECT_EQ(update.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_TRUE(SetEvent(cancel.handle));
    ASSERT_EQ(update.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(update.get(), -1);
    EXPECT_EQ(OruBinaryPackage_GetStatus(package), -1);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
}

/* A second caller cancelled while the first holds the package gives -1 at
 * once; the first goes on and finishes its update with the one archive it
 * fetched. Freeing the repository ends a stalled transfer too. */
TEST_F(BinaryRepoTest, CancelWhileAnotherUpdates)
{
    Publish("1.2.3-5", "tool");
    const std::string marker = Site("1.2.3-5/linux/x86_64/wisp.7z.stall");
    WriteText(marker, "");
    OruBinaryRepo* repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
    ASSERT_NE(package, nullptr);
    Event first;
    Event second;
    auto holder = std::async(std::launch::async,
                             [&] { return OruBinaryPackage_Update(package, first.handle); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return ArchiveRequests() == 1; }));
    auto waiter = std::async(std::launch::async,
                             [&] { return OruBinaryPackage_Update(package, second.handle); });
    ASSERT_TRUE(SetEvent(second.handle));
    ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiter.get(), -1);
    EXPECT_EQ(holder.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(OruBinaryPackage_GetStatus(package), -1);
    ASSERT_EQ(unlink(marker.c_str()), 0);
    ASSERT_EQ(holder.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(holder.get(), 1);
    EXPECT_EQ(OruBinaryPackage_GetStatus(package), 1);
    EXPECT_EQ(ArchiveRequests(), 1);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);

    /* The repository's last release stops a transfer in flight. */
    Use("CancelWhileAnotherUpdates-free");
    Publish("1.2.3-6", "tool");
    WriteText(Site("1.2.3-6/linux/x86_64/wisp.7z.stall"), "");
    repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
    ASSERT_NE(package, nullptr);
    auto stalled =
        std::async(std::launch::async, [&] { return OruBinaryPackage_Update(package, nullptr); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return ArchiveRequests() == 1; }));
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
    ASSERT_EQ(stalled.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(stalled.get(), -1);
}

/* Rows exist only for their package id, operating system and architecture;
 * each row's package is made once. */
TEST_F(BinaryRepoTest, PackageRows)
{
    OruBinaryRepo* repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(OruBinaryRepo_GetPackage(nullptr, ORU_BINARY_PACKAGE_WISP, FALSE), nullptr);
    EXPECT_EQ(OruBinaryRepo_GetPackage(repo, 2, FALSE), nullptr);
    EXPECT_EQ(OruBinaryRepo_GetPackage(repo, 0, FALSE), nullptr);
    OruBinaryPackage* native = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_NE(native, nullptr);
#else
    EXPECT_EQ(native, nullptr);
#endif
    const struct
    {
        uint8_t os;
        uint8_t arch;
        bool row;
    } platforms[] = {{4, 0, false}, {4, 3, false}, {3, 2, false}, {2, 1, false}, {0, 0, false},
                     {1, 1, true},  {1, 2, true},  {2, 2, true},  {4, 1, true},  {4, 2, true}};
    for (const auto& p : platforms)
    {
        SCOPED_TRACE(std::to_string(p.os) + "/" + std::to_string(p.arch));
        OruBinaryRepo_SetPlatformForTesting(repo, p.os, p.arch);
        OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE);
        EXPECT_EQ(package != nullptr, p.row);
        EXPECT_EQ(OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, FALSE), package);
        EXPECT_EQ(OruBinaryRepo_GetPackage(repo, 2, FALSE), nullptr);
    }
    /* The Windows tool's binary name and its own server folder. */
    Publish("5.0.0-1", "tool");
    OruBinaryRepo_SetPlatformForTesting(repo, 1, 2);
    OruBinaryPackage* windows = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, TRUE);
    ASSERT_NE(windows, nullptr);
    EXPECT_NE(windows, native);
    EXPECT_EQ(BinaryPath(windows), Local("5.0.0-1") + "/wisp.exe");
    EXPECT_EQ(OruBinaryPackage_Update(windows, nullptr), -1); /* nothing under windows/x86_64 */
    EXPECT_EQ(ArchiveRequests(), 1);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);

    EXPECT_EQ(OruBinaryPackage_Init(nullptr, TRUE), -1);
    EXPECT_EQ(OruBinaryPackage_Update(nullptr, nullptr), -1);
    EXPECT_EQ(OruBinaryPackage_GetStatus(nullptr), -1);
    char path[16];
    EXPECT_FALSE(OruBinaryPackage_GetBinaryPath(nullptr, path, sizeof(path)));
}

/* A base that is not https is refused before any connection is made; a
 * base too long to keep is not taken. */
TEST_F(BinaryRepoTest, BaseOtherThanHttpsRefused)
{
    OruTestLoopback listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string plain = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/packages";
    ASSERT_TRUE(OruBinaryRepo_SetBaseUrl(plain.c_str()));
    EXPECT_FALSE(OruBinaryRepo_SetBaseUrl(std::string(300, 'h').c_str()));
    OruBinaryRepo* repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, TRUE);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(BinaryPath(package), "");
    EXPECT_EQ(OruBinaryPackage_Init(package, TRUE), -1);
    EXPECT_EQ(OruBinaryPackage_Update(package, nullptr), -1);
    struct pollfd pending = {listener.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection reached the plain listener";
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
}

/* A content server out of reach (none there, the machine offline) is no
 * fault: the update fails without a warning. */
TEST_F(BinaryRepoTest, ServerOutOfReachWarnsNothing)
{
    /* Nothing listens at port 1 of the loopback. */
    ASSERT_TRUE(OruBinaryRepo_SetBaseUrl("https://127.0.0.1:1/packages"));
    OruBinaryRepo* repo = OruBinaryRepo_Get();
    ASSERT_NE(repo, nullptr);
    OruBinaryPackage* package = OruBinaryRepo_GetPackage(repo, ORU_BINARY_PACKAGE_WISP, TRUE);
    ASSERT_NE(package, nullptr);
    OruLogCapture capture;
    EXPECT_EQ(OruBinaryPackage_Update(package, nullptr), -1);
    EXPECT_EQ(capture.TextsAtLeast(WLOG_WARN), std::vector<std::string>{});
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
}

/* Users are counted: the repository lives until the last release, never
 * below 0; its folder is <home>/.quor. */
TEST_F(BinaryRepoTest, UserCount)
{
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
    OruBinaryRepo* first = OruBinaryRepo_Get();
    ASSERT_NE(first, nullptr);
    OruBinaryRepo* second = OruBinaryRepo_Get();
    EXPECT_EQ(second, first);
    struct stat info = {};
    ASSERT_EQ(stat(home_.Path(".quor").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    OruBinaryPackage* package = OruBinaryRepo_GetPackage(first, ORU_BINARY_PACKAGE_WISP, FALSE);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(OruBinaryRepo_Release(), 1);
    EXPECT_EQ(OruBinaryRepo_GetPackage(first, ORU_BINARY_PACKAGE_WISP, FALSE), package);
    EXPECT_EQ(OruBinaryPackage_GetStatus(package), -1);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);

    /* Without a home folder there is no repository. */
    ASSERT_TRUE(env_.Set("HOME", nullptr));
    EXPECT_EQ(OruBinaryRepo_Get(), nullptr);
    EXPECT_EQ(OruBinaryRepo_Release(), 0);
}

/* The setting that the application hands to the repository. */
TEST(BinaryRepoSettingTest, PackageBaseUrl)
{
    OruSettings* settings = OruSettings_New(0, nullptr);
    ASSERT_NE(settings, nullptr);
    EXPECT_STREQ(OruSettings_GetPackageBaseUrl(settings), ORU_BINARY_REPO_DEFAULT_BASE_URL);
    EXPECT_GE(OruSettings_SetPackageBaseUrl(settings, "https://example.test/p"), 0);
    EXPECT_STREQ(OruSettings_GetPackageBaseUrl(settings), "https://example.test/p");
    OruSettings_Free(settings);
}
