/*
 * Tests of the application object: the layout and its modes under a
 * temporary HOME, the folder variables, the ".unique" identities, system
 * mode, the counted process-wide object and the identity-folder migration.
 * Every test points HOME and our folder variables at a temporary folder.
 */
#include "core/app.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/env.h"

namespace
{

using quor::test::ReadText;
using quor::test::TempFolder;
using quor::test::WriteText;

const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", ORU_ENV_DATA_DIR, ORU_ENV_SYSTEM_DIR,
                                  ORU_ENV_DOWNLOAD_DIR};

struct AppDeleter
{
    void operator()(OruApp* app) const { OruApp_Free(app); }
};
using App = std::unique_ptr<OruApp, AppDeleter>;

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        for (const char* name : kVariables)
        {
            char* value = OruEnv_GetString(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            free(value);
            EXPECT_TRUE(OruEnv_Set(name, nullptr));
        }
        home_ = temp_.Path("home");
        system_ = temp_.Path("system");
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(system_);
        EXPECT_TRUE(OruEnv_Set("HOME", home_.c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_SYSTEM_DIR, system_.c_str()));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            EXPECT_TRUE(OruEnv_Set(name.c_str(), value ? value->c_str() : nullptr));
    }

    std::string Data() const { return home_ + "/.config/Quor"; }

    TempFolder temp_;
    std::string home_;
    std::string system_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

mode_t ModeOf(const std::string& path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool IsLowerGuidText(const std::string& text)
{
    GUID guid;
    return text.size() == 36 && OruGuid_StrToBin(text.c_str(), &guid) &&
           text.find_first_of("ABCDEF") == std::string::npos;
}

/* A .unique file as the format wants it: the text and one zero byte. */
std::string UniqueFile(const std::string& text) { return text + std::string(1, '\0'); }

} // namespace

// A first start makes the data folder and its four subfolders owner-only, and the two identities.
TEST_F(AppTest, FirstStartCreatesLayout)
{
    App app(OruApp_New(TRUE));
    ASSERT_TRUE(app);
    EXPECT_EQ(std::string(OruApp_GetDataPath(app.get())), Data());
    for (const char* folder : {"", "/server", "/locales", "/bookmarks", "/diagnostics"})
        EXPECT_EQ(ModeOf(Data() + folder), 0700u) << folder;
    EXPECT_FALSE(std::filesystem::exists(Data() + "/logs"));

    for (const char* folder : {"", "/server"})
    {
        const std::string file = ReadText(Data() + folder + "/.unique");
        ASSERT_EQ(file.size(), 37u) << folder;
        EXPECT_EQ(file[36], '\0');
        EXPECT_TRUE(IsLowerGuidText(file.substr(0, 36))) << file;
        EXPECT_EQ(ModeOf(Data() + folder + "/.unique"), 0600u);
    }
    EXPECT_EQ(ReadText(Data() + "/.unique").substr(0, 36), OruApp_GetUniqueId(app.get())->text);
    EXPECT_EQ(ReadText(Data() + "/server/.unique").substr(0, 36),
              OruApp_GetServerUniqueId(app.get())->text);
    EXPECT_STRNE(OruApp_GetUniqueId(app.get())->text, OruApp_GetServerUniqueId(app.get())->text);

    const OruUniqueId* id = nullptr;
    EXPECT_EQ(OruApp_GetUniqueIdEx(app.get(), ORU_APP_SYSTEM, &id), 0);
    EXPECT_FALSE(std::filesystem::exists(system_ + "/.unique"));
    EXPECT_EQ(OruApp_GetUniqueIdEx(app.get(), 0, &id), 1);
    EXPECT_EQ(id, OruApp_GetUniqueId(app.get()));
}

// Every path is built from the data, system and download folders.
TEST_F(AppTest, FilePaths)
{
    App app(OruApp_New(TRUE));
    ASSERT_TRUE(app);
    const OruApp* a = app.get();
    const std::pair<const char*, std::string> cases[] = {
        {OruApp_GetSystemPath(a), system_},
        {OruApp_GetDownloadPath(a), home_ + "/Downloads/Quor"},
        {OruApp_GetServerPath(a), Data() + "/server"},
        {OruApp_GetLanguagePath(a), Data() + "/locales"},
        {OruApp_GetBookmarkPath(a), Data() + "/bookmarks"},
        {OruApp_GetDiagnosticsPath(a), Data() + "/diagnostics"},
        {OruApp_GetLogPath(a), Data() + "/logs"},
        {OruApp_GetLogFile(a), Data() + "/logs/QuorOru.log"},
        {OruApp_GetConfigFile(a), Data() + "/QuorOru.cfg"},
        {OruApp_GetConfigFileEx(a, 0), Data() + "/QuorOru.cfg"},
        {OruApp_GetConfigFileEx(a, ORU_APP_SYSTEM), system_ + "/QuorOru.cfg"},
        {OruApp_GetVaultFile(a), Data() + "/QuorOru.vault"},
        {OruApp_GetVaultKeyFile(a), Data() + "/QuorOru.ukey"},
        {OruApp_GetKnownHostsFile(a), Data() + "/known_hosts"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(quor::test::Text(actual), expected);
    EXPECT_EQ(OruApp_GetDataPath(nullptr), nullptr);
}

// Our variables and XDG_CONFIG_HOME move the folders; relative values are ignored.
TEST_F(AppTest, FolderVariables)
{
    const std::string absolute = temp_.Path("moved");
    const std::string xdg = temp_.Path("xdg");
    struct Case
    {
        const char* label;
        const char* dataDir;
        const char* xdgHome;
        const char* downloadDir;
        std::string data;
        std::string download;
    };
    const Case cases[] = {
        {"data variable", absolute.c_str(), nullptr, nullptr, absolute, home_ + "/Downloads/Quor"},
        {"XDG", nullptr, xdg.c_str(), nullptr, xdg + "/Quor", home_ + "/Downloads/Quor"},
        {"data variable wins", absolute.c_str(), xdg.c_str(), nullptr, absolute,
         home_ + "/Downloads/Quor"},
        {"relative values", "rel/data", "rel/xdg", "rel/dl", Data(), home_ + "/Downloads/Quor"},
        {"download variable", nullptr, nullptr, absolute.c_str(), Data(), absolute},
    };
    for (const Case& c : cases)
    {
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, c.dataDir));
        EXPECT_TRUE(OruEnv_Set("XDG_CONFIG_HOME", c.xdgHome));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_DOWNLOAD_DIR, c.downloadDir));
        App app(OruApp_New(TRUE));
        ASSERT_TRUE(app) << c.label;
        EXPECT_EQ(std::string(OruApp_GetDataPath(app.get())), c.data) << c.label;
        EXPECT_EQ(std::string(OruApp_GetDownloadPath(app.get())), c.download) << c.label;
        EXPECT_EQ(ModeOf(c.data), 0700u) << c.label;
    }
}

// Without a home folder or a variable there is no data folder, and creation fails.
TEST_F(AppTest, NoHomeFails)
{
    EXPECT_TRUE(OruEnv_Set("HOME", ""));
    EXPECT_EQ(OruApp_New(TRUE), nullptr);
    App app(OruApp_New(FALSE));
    ASSERT_TRUE(app);
    EXPECT_EQ(OruApp_Init(app.get()), -1);
    EXPECT_EQ(OruApp_InitEx(nullptr, FALSE), -1);
}

// A data folder that cannot be created (a file is in the way) fails.
TEST_F(AppTest, UncreatableDataFolderFails)
{
    WriteText(temp_.Path("file"), "x");
    const std::string blocked = temp_.Path("file/data");
    EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, blocked.c_str()));
    EXPECT_EQ(OruApp_New(TRUE), nullptr);
}

// Identities are created once and read back unchanged by later starts.
TEST_F(AppTest, UniqueIdsAreStable)
{
    std::string user, server;
    {
        App app(OruApp_New(TRUE));
        ASSERT_TRUE(app);
        user = OruApp_GetUniqueId(app.get())->text;
        server = OruApp_GetServerUniqueId(app.get())->text;
    }
    const std::string file = ReadText(Data() + "/.unique");
    App again(OruApp_New(TRUE));
    ASSERT_TRUE(again);
    EXPECT_EQ(user, OruApp_GetUniqueId(again.get())->text);
    EXPECT_EQ(server, OruApp_GetServerUniqueId(again.get())->text);
    EXPECT_EQ(ReadText(Data() + "/.unique"), file);
}

// Only a 37-byte file of GUID text and a zero byte is an identity; others are replaced.
TEST_F(AppTest, UniqueFileFormats)
{
    const std::string lower = "0123abcd-4567-89ef-0123-456789abcdef";
    const std::string upper = "0123ABCD-4567-89EF-0123-456789ABCDEF";
    struct Case
    {
        const char* label;
        std::string content;
        bool kept;
    };
    const Case cases[] = {
        {"lower case", UniqueFile(lower), true},
        {"upper case", UniqueFile(upper), true},
        {"trailing newline", lower + "\n", false},
        {"no zero byte", lower, false},
        {"zero then more", UniqueFile(lower) + "x", false},
        {"braces", "{" + lower.substr(1) + std::string(1, '\0'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        std::filesystem::create_directories(Data());
        WriteText(Data() + "/.unique", c.content);
        App app(OruApp_New(TRUE));
        ASSERT_TRUE(app) << c.label;
        const std::string text = OruApp_GetUniqueId(app.get())->text;
        EXPECT_TRUE(IsLowerGuidText(text)) << c.label;
        if (c.kept)
        {
            EXPECT_EQ(text, lower) << c.label;
            EXPECT_EQ(ReadText(Data() + "/.unique"), c.content) << c.label;
        }
        else
        {
            EXPECT_NE(text, lower) << c.label;
            EXPECT_EQ(ReadText(Data() + "/.unique"), UniqueFile(text)) << c.label;
        }
    }
}

// The system identity is read from the system folder and never written there.
TEST_F(AppTest, SystemIdentityIsOnlyRead)
{
    const std::string text = "11111111-2222-3333-4444-555555555555";
    WriteText(system_ + "/.unique", UniqueFile(text));
    chmod((system_ + "/.unique").c_str(), 0444);
    App app(OruApp_New(TRUE));
    ASSERT_TRUE(app);
    const OruUniqueId* id = nullptr;
    ASSERT_EQ(OruApp_GetUniqueIdEx(app.get(), ORU_APP_SYSTEM, &id), 1);
    EXPECT_STREQ(id->text, text.c_str());
    EXPECT_EQ(ModeOf(system_ + "/.unique"), 0444u);
    EXPECT_EQ(OruApp_GetUniqueIdEx(app.get(), ORU_APP_SYSTEM, nullptr), -1);
}

// In system mode every per-user path lies in the system folder, and both configuration files agree.
TEST_F(AppTest, SystemMode)
{
    App app(OruApp_New(FALSE));
    ASSERT_TRUE(app);
    ASSERT_TRUE(OruApp_SetDataPath(app.get(), temp_.Path("ignored").c_str()));
    ASSERT_EQ(OruApp_InitEx(app.get(), TRUE), 1);
    EXPECT_EQ(std::string(OruApp_GetDataPath(app.get())), system_);
    EXPECT_EQ(std::string(OruApp_GetServerPath(app.get())), system_ + "/server");
    EXPECT_STREQ(OruApp_GetConfigFileEx(app.get(), 0),
                 OruApp_GetConfigFileEx(app.get(), ORU_APP_SYSTEM));
    EXPECT_FALSE(std::filesystem::exists(temp_.Path("ignored")));
}

// Setters take effect for the paths built later; a path too long is refused.
TEST_F(AppTest, Setters)
{
    App app(OruApp_New(FALSE));
    ASSERT_TRUE(app);
    const std::string data = temp_.Path("set");
    const std::string download = temp_.Path("dl");
    EXPECT_TRUE(OruApp_SetDataPath(app.get(), data.c_str()));
    EXPECT_TRUE(OruApp_SetDownloadPath(app.get(), download.c_str()));
    EXPECT_FALSE(OruApp_SetDataPath(app.get(), std::string(600, 'a').c_str()));
    EXPECT_FALSE(OruApp_SetDataPath(app.get(), nullptr));
    ASSERT_EQ(OruApp_Init(app.get()), 1);
    EXPECT_EQ(std::string(OruApp_GetDataPath(app.get())), data);
    EXPECT_EQ(std::string(OruApp_GetDownloadPath(app.get())), download);
    EXPECT_EQ(std::string(OruApp_GetLogFile(app.get())), data + "/logs/QuorOru.log");
}

// Get counts users, GetOnce refuses while an object exists, Release frees at zero.
TEST_F(AppTest, CountedSingleton)
{
    OruApp* first = OruApp_Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OruApp_Get(), first);
    EXPECT_EQ(OruApp_GetOnce(TRUE), nullptr);
    OruApp_Release();
    OruApp_Release();
    OruApp_Release(); /* already 0: stays 0 */
    OruApp* once = OruApp_GetOnce(FALSE);
    ASSERT_NE(once, nullptr);
    EXPECT_STREQ(OruApp_GetDataPath(once), "");
    EXPECT_EQ(OruApp_Get(), once);
    OruApp_Release();
    OruApp_Release();
}

// A Get whose creation failed returns NULL, still counts, and a later Get tries again.
TEST_F(AppTest, GetRetriesAfterFailure)
{
    EXPECT_TRUE(OruEnv_Set("HOME", ""));
    EXPECT_EQ(OruApp_Get(), nullptr);
    EXPECT_TRUE(OruEnv_Set("HOME", home_.c_str()));
    OruApp* app = OruApp_Get();
    ASSERT_NE(app, nullptr);
    OruApp_Release();
    EXPECT_EQ(OruApp_GetOnce(FALSE), nullptr); /* the failed Get's user still holds it */
    OruApp_Release();
    OruApp* fresh = OruApp_GetOnce(FALSE);
    EXPECT_NE(fresh, nullptr);
    OruApp_Release();
}

// Get and Release from several threads keep the count: afterwards no object is left.
TEST_F(AppTest, ThreadedGetRelease)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back(
            []
            {
                for (int i = 0; i < 25; i++)
                {
                    OruApp* app = OruApp_Get();
                    EXPECT_NE(app, nullptr);
                    OruApp_Release();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    OruApp* fresh = OruApp_GetOnce(FALSE);
    EXPECT_NE(fresh, nullptr);
    OruApp_Release();
}

namespace
{

int Migrate(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    return OruApp_Process(FALSE, int(argv.size()), argv.data());
}

} // namespace

// The identity folder moves into the system folder once; a second run finds nothing to do.
TEST_F(AppTest, MigrationMovesIdentityFolder)
{
    std::string id;
    {
        App app(OruApp_New(TRUE));
        ASSERT_TRUE(app);
        id = OruApp_GetServerUniqueId(app.get())->text;
    }
    WriteText(Data() + "/server/state.json", "{}");
    EXPECT_EQ(Migrate({"tool"}), 1);
    EXPECT_FALSE(std::filesystem::exists(Data() + "/server"));
    EXPECT_EQ(ReadText(system_ + "/server/.unique"), UniqueFile(id));
    EXPECT_EQ(ModeOf(system_ + "/server"), 0700u);
    EXPECT_EQ(ModeOf(system_ + "/server/state.json"), 0600u);
    EXPECT_EQ(Migrate({"tool"}), 0);
}

// The migration's refusals and its force and from arguments.
TEST_F(AppTest, MigrationCases)
{
    const std::string other = temp_.Path("other");
    std::filesystem::create_directories(other);
    WriteText(other + "/.unique", UniqueFile("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    std::filesystem::create_directories(system_ + "/server");
    WriteText(system_ + "/server/.unique", UniqueFile("11111111-2222-3333-4444-555555555555"));

    EXPECT_EQ(Migrate({"--from", other}), 0) << "target has an identity";
    EXPECT_EQ(Migrate({"--from"}), 0) << "from without a folder";
    EXPECT_EQ(Migrate({"--force", "--from", system_ + "/server/"}), -1001) << "same folder";
    EXPECT_EQ(Migrate({"--force", "--from", temp_.Path("none")}), 0) << "no source identity";
    EXPECT_EQ(Migrate({"--force", "--from", other}), 1);
    EXPECT_EQ(ReadText(system_ + "/server/.unique"),
              UniqueFile("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    EXPECT_EQ(ReadText(system_ + "/server.bak/.unique"),
              UniqueFile("11111111-2222-3333-4444-555555555555"));

    /* A system folder of 508 characters fits, its "server" does not. */
    const std::string deep = temp_.Path(std::string(508 - temp_.Path("").size(), 'd'));
    ASSERT_EQ(deep.size(), 508u);
    EXPECT_TRUE(OruEnv_Set(ORU_ENV_SYSTEM_DIR, deep.c_str()));
    EXPECT_EQ(Migrate({"--force", "--from", other}), -1000) << "target too long";
}
