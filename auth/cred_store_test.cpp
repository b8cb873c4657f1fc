/*
 * The credential vault against an independent reader and writer of its
 * files (tests/peers/vault_peer.py, python3-cryptography), and its entry
 * rules.
 */
#include "auth/cred_store.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/settings.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"
#include "utils/guid.h"
#include "utils/log_capture_test.h"
#include "utils/secret.h"

namespace
{

const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", ORU_ENV_DATA_DIR, ORU_ENV_SYSTEM_DIR};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CredStoreTest : public ::testing::Test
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
        data_ = temp_.Path("data");
        std::filesystem::create_directories(temp_.Path("home"));
        std::filesystem::create_directories(data_);
        EXPECT_TRUE(OruEnv_Set("HOME", temp_.Path("home").c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, data_.c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_SYSTEM_DIR, temp_.Path("system").c_str()));
    }
    void TearDown() override
    {
        while (held_ > 0)
            Release();
        for (const auto& [name, value] : saved_)
            EXPECT_TRUE(OruEnv_Set(name.c_str(), value ? value->c_str() : nullptr));
    }

    OruCredStore* Get()
    {
        OruCredStore* store = OruCredStore_Get();
        if (store)
            held_++;
        return store;
    }
    void Release()
    {
        OruCredStore_Release();
        held_--;
    }

    std::string Vault() const { return data_ + "/QuorOru.vault"; }
    std::string KeyFile() const { return data_ + "/QuorOru.ukey"; }

    /* Runs the peer; its standard output, or nullopt when it failed. */
    std::optional<std::string> Peer(const std::string& command, const std::string& vault,
                                    const std::string& ukey, const std::string& contents = "")
    {
        std::string line = std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/vault_peer.py " +
                           command + " '" + vault + "' '" + ukey + "' " +
                           ORU_SETTINGS_DEFAULT_VAULT_KEY_FILE_KEY;
        if (!contents.empty())
        {
            const std::string contentsPath = temp_.Path("contents.json");
            std::ofstream(contentsPath) << contents;
            line += " '" + contentsPath + "'";
        }
        FILE* pipe = popen(line.c_str(), "r");
        if (!pipe)
            return std::nullopt;
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        const int status = pclose(pipe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return out;
    }

    std::string Password(OruCredStore* store, const char* host, uint8_t type,
                         const GUID* id = nullptr)
    {
        OruCredStoreEntry* entry = OruCredStore_GetEntry(store, host, nullptr);
        char* text = nullptr;
        if (!entry || OruCredStoreEntry_GetPassword(store, entry, type, id, &text) != 1)
            return "<none>";
        std::string result(text);
        OruSecret_FreeText(text);
        return result;
    }

    quor::test::TempFolder temp_;
    std::string data_;
    int held_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

int Mode(const std::string& path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

TEST_F(CredStoreTest, TypeConversions)
{
    const int toAuth[][2] = {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {4, 255}, {255, 255}};
    for (const auto& row : toAuth)
        EXPECT_EQ(OruCredStore_OruCredStoreTypeToOruAuthType(row[0]), row[1]) << row[0];
    const int toStore[][2] = {{0, 0},   {2, 1},   {4, 2},   {8, 3},  {1, 255},
                              {3, 255}, {5, 255}, {7, 255}, {9, 255}};
    for (const auto& row : toStore)
        EXPECT_EQ(OruCredStore_OruAuthTypeToCredStoreType(row[0]), row[1]) << row[0];
}

TEST_F(CredStoreTest, PeerReadsWhatWeSave)
{
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(OruCredStore_IsInitialised(store));
    OruCredStoreEntry* entry = OruCredStore_AddEntry(store, "server:4489", nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 1, nullptr, "srp-secret", 0), 1);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 3, "admin", std::string(63, 'x').c_str(), 1),
              1);
    GUID shared;
    ASSERT_TRUE(OruGuid_Generate(&shared));
    EXPECT_EQ(OruCredStore_SetSharedEntry(store, &shared, 3, "bob", "bob-pw"), 1);
    EXPECT_EQ(OruCredStore_Save(store), 1);
    EXPECT_EQ(Mode(Vault()), 0600);
    EXPECT_EQ(Mode(KeyFile()), 0600);

    const std::optional<std::string> out = Peer("read", Vault(), KeyFile());
    ASSERT_TRUE(out.has_value());
    const nlohmann::json doc = nlohmann::json::parse(*out);
    EXPECT_EQ(doc["master"].get<std::string>().size(), 32u);
    ASSERT_TRUE(doc["entries"].contains("server")) << *out;
    const nlohmann::json& server = doc["entries"]["server"];
    EXPECT_EQ(server["srp"], "srp-secret");
    EXPECT_EQ(server["autoType"], 3);
    ASSERT_EQ(server["srd"].size(), 1u);
    EXPECT_EQ(server["srd"][0][0], "admin");
    EXPECT_EQ(server["srd"][0][2], std::string(63, 'x'));
    EXPECT_EQ(server["autoId"], server["srd"][0][1]);
    char key[ORU_GUID_STRING_SIZE];
    ASSERT_TRUE(OruGuid_BinToStr(&shared, key, 0));
    EXPECT_EQ(doc["shared"][key]["username"], "bob");
    EXPECT_EQ(doc["shared"][key]["password"], "bob-pw");
}

TEST_F(CredStoreTest, WeReadWhatPeerWrites)
{
    ASSERT_TRUE(Peer("write", Vault(), KeyFile(),
                     R"({"master": "peer-master",
                         "entries": {"alpha": {"autoType": 0, "srp": "alpha-pw"},
                                     "beta": {"autoType": 0,
                                              "srd": [["Root", "root-pw"], ["guest", "g-pw"]]}},
                         "shared": {"00112233-4455-6677-8899-aabbccddeeff":
                                    {"type": 1, "password": "shared-pw"}}})")
                    .has_value());
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(OruCredStore_IsInitialised(store));
    EXPECT_TRUE(OruCredStore_CheckMasterPassword(store));
    EXPECT_EQ(Password(store, "ALPHA", 1), "alpha-pw");

    /* An SRP-only entry logs in automatically whatever its type says. */
    uint8_t type = 0;
    char* user = nullptr;
    char* pass = nullptr;
    ASSERT_EQ(OruCredStore_GetLoginForHost(store, "alpha:4489", &type, &user, &pass), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(user, nullptr);
    EXPECT_STREQ(pass, "alpha-pw");
    OruSecret_FreeText(pass);

    OruCredStoreEntry* beta = OruCredStore_GetEntry(store, "beta", nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(OruCredStoreEntry_GetElementCount(store, beta, 3), 2);
    OruCredStoreLogin login;
    ASSERT_EQ(OruCredStoreEntry_GetData(store, beta, 3, 1, &login), 1);
    EXPECT_STREQ(login.username, "guest");
    EXPECT_EQ(Password(store, "beta", 3, &login.id), "g-pw");
    /* No automatic login chosen for beta. */
    EXPECT_EQ(OruCredStore_GetLoginForHost(store, "beta", &type, &user, &pass), 0);
    EXPECT_EQ(type, 0);

    GUID shared;
    ASSERT_TRUE(OruGuid_StrToBin("00112233-4455-6677-8899-aabbccddeeff", &shared));
    ASSERT_EQ(OruCredStore_GetLoginForId(store, &shared, &type, &user, &pass), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(user, nullptr);
    EXPECT_STREQ(pass, "shared-pw");
    OruSecret_FreeText(pass);
}

TEST_F(CredStoreTest, WrongMasterPasswordKeepsTheVaultClosed)
{
    ASSERT_TRUE(Peer("write", Vault(), KeyFile(),
                     R"({"master": "right", "entries": {"alpha": {"srp": "alpha-pw"}}})")
                    .has_value());
    /* A key file holding another password. */
    const std::string other = temp_.Path("other.vault");
    ASSERT_TRUE(Peer("write", other, KeyFile(), R"({"master": "wrong"})").has_value());
    const std::string before = ReadAll(Vault());
    const std::string keyBefore = ReadAll(KeyFile());

    OruLogCapture log;
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Password(store, "alpha", 1), "<none>");
    EXPECT_FALSE(OruCredStore_CheckMasterPassword(store));
    OruCredStoreEntry* alpha = OruCredStore_GetEntry(store, "alpha", nullptr);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, alpha, 1, nullptr, "new", 0), 0);
    EXPECT_EQ(OruCredStore_Save(store), 0);
    EXPECT_EQ(ReadAll(Vault()), before);
    EXPECT_EQ(ReadAll(KeyFile()), keyBefore);
    bool warned = false;
    for (const std::string& line : log.Texts())
        warned = warned || line.find("verification uuid mismatch") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(CredStoreTest, DeletedKeyFileOfPopulatedVaultWritesNothing)
{
    ASSERT_TRUE(Peer("write", Vault(), KeyFile(),
                     R"({"master": "right", "entries": {"alpha": {"srp": "alpha-pw"}}})")
                    .has_value());
    ASSERT_TRUE(std::filesystem::remove(KeyFile()));
    const std::string before = ReadAll(Vault());
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Password(store, "alpha", 1), "<none>");
    OruCredStoreEntry* alpha = OruCredStore_GetEntry(store, "alpha", nullptr);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, alpha, 1, nullptr, "new", 0), 0);
    EXPECT_EQ(OruCredStore_Save(store), 0);
    EXPECT_FALSE(std::filesystem::exists(KeyFile()));
    EXPECT_EQ(ReadAll(Vault()), before);
}

TEST_F(CredStoreTest, StoringRules)
{
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    OruCredStoreEntry* entry = OruCredStore_AddEntry(store, "host", nullptr);
    ASSERT_NE(entry, nullptr);

    /* 63 characters fit, 64 do not; empty passwords and long names fail. */
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 1, nullptr, std::string(63, 'p').c_str(), 0),
              1);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 1, nullptr, std::string(64, 'p').c_str(), 0),
              0);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 1, nullptr, "", 0), 0);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 3, std::string(128, 'u').c_str(), "pw", 0),
              0);
    EXPECT_EQ(Password(store, "host", 1), std::string(63, 'p'));

    /* "Admin" reuses the slot of "admin" and keeps its id. */
    ASSERT_EQ(OruCredStoreEntry_SetData(store, entry, 3, "admin", "one", 0), 1);
    OruCredStoreLogin first;
    ASSERT_EQ(OruCredStoreEntry_GetData(store, entry, 3, 0, &first), 1);
    ASSERT_EQ(OruCredStoreEntry_SetData(store, entry, 3, "Admin", "two", 0), 1);
    EXPECT_EQ(OruCredStoreEntry_GetElementCount(store, entry, 3), 1);
    OruCredStoreLogin again;
    ASSERT_EQ(OruCredStoreEntry_GetData(store, entry, 3, 0, &again), 1);
    EXPECT_TRUE(OruGuid_IsEqual(&first.id, &again.id));
    EXPECT_STREQ(again.username, "admin");
    EXPECT_EQ(Password(store, "host", 3, &first.id), "two");

    /* Sixteen logins fit; the seventeenth is refused, with or without the
     * automatic flag, and changes nothing. */
    for (int i = 1; i < 16; i++)
        ASSERT_EQ(OruCredStoreEntry_SetData(store, entry, 3, ("user" + std::to_string(i)).c_str(),
                                            "pw", 0),
                  1);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 3, "user16", "pw", 0), 0);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 3, "user16", "pw", 1), 0);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 2, "user", "pw", 1), 0);
    GUID* id = nullptr;
    EXPECT_EQ(OruCredStoreEntry_HasAutoLogin(store, entry, &id), 0);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(OruCredStoreEntry_GetElementCount(store, entry, 3), 16);

    /* Clearing a login moves the later ones down. */
    OruCredStoreLogin second;
    ASSERT_EQ(OruCredStoreEntry_GetData(store, entry, 3, 1, &second), 1);
    EXPECT_EQ(OruCredStoreEntry_ClearData(store, entry, 3, &first.id), 1);
    OruCredStoreLogin now;
    ASSERT_EQ(OruCredStoreEntry_GetData(store, entry, 3, 0, &now), 1);
    EXPECT_TRUE(OruGuid_IsEqual(&now.id, &second.id));
    EXPECT_EQ(OruCredStoreEntry_GetElementCount(store, entry, 3), 15);

    /* Automatic SRD login, then clearing the SRP password keeps it. */
    ASSERT_EQ(OruCredStoreEntry_SetData(store, entry, 3, "user5", "five", 1), 1);
    ASSERT_EQ(OruCredStoreEntry_HasAutoLogin(store, entry, &id), 3);
    free(id);
    uint8_t type = 0;
    char* user = nullptr;
    char* pass = nullptr;
    ASSERT_EQ(OruCredStore_GetLoginForHost(store, "HOST", &type, &user, &pass), 1);
    EXPECT_STREQ(user, "user5");
    EXPECT_STREQ(pass, "five");
    free(user);
    OruSecret_FreeText(pass);
    EXPECT_EQ(OruCredStoreEntry_ClearData(store, entry, 1, nullptr), 1);
    EXPECT_EQ(OruCredStoreEntry_HasPassword(store, entry, 1, nullptr), FALSE);
    id = nullptr;
    EXPECT_EQ(OruCredStoreEntry_HasAutoLogin(store, entry, &id), 3);
    free(id);
}

TEST_F(CredStoreTest, HostsIgnoreCaseAndTheDefaultPort)
{
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    OruCredStoreEntry* added = OruCredStore_AddEntry(store, "server:4489", nullptr);
    ASSERT_NE(added, nullptr);
    OruCredStoreEntry* other = OruCredStore_AddEntry(store, "server:4490", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, added);
    const struct
    {
        const char* host;
        bool findsDefault;
    } rows[] = {{"server", true}, {"SERVER", true}, {"server:4489", true}, {"server:4490", false}};
    for (const auto& row : rows)
    {
        OruCredStoreEntry* found = OruCredStore_GetEntry(store, row.host, nullptr);
        EXPECT_EQ(found == added, row.findsDefault) << row.host;
        EXPECT_EQ(OruCredStore_AddEntry(store, row.host, nullptr), row.findsDefault ? added : other)
            << row.host;
    }
    EXPECT_EQ(OruCredStore_GetElementCount(OruCredStore_GetEntries(store)), 2u);
    char* name = OruCredStoreEntry_GetHostname(added);
    EXPECT_STREQ(name, "server");
    free(name);
    EXPECT_EQ(OruCredStore_AddEntry(store, "", nullptr), nullptr);
    EXPECT_EQ(OruCredStore_AddEntry(store, std::string(256, 'h').c_str(), nullptr), nullptr);
    EXPECT_NE(OruCredStore_AddEntry(store, std::string(255, 'h').c_str(), nullptr), nullptr);

    ASSERT_EQ(OruCredStoreEntry_SetData(store, other, 1, nullptr, "pw", 0), 1);
    ASSERT_EQ(OruCredStore_Save(store), 1);
    const nlohmann::json doc = nlohmann::json::parse(ReadAll(Vault()));
    EXPECT_TRUE(doc["entries"].contains("server"));
    EXPECT_TRUE(doc["entries"].contains("server:4490"));
    EXPECT_TRUE(doc["sharedEntries"].is_object());
}

TEST_F(CredStoreTest, FileFieldsAreChecked)
{
    ASSERT_TRUE(
        Peer("write", Vault(), KeyFile(), R"({"master": "m", "entries": {"alpha": {"srp": "a"}}})")
            .has_value());
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(ReadAll(Vault()));
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (int i = 0; i < 20; i++)
        items.push_back({{"username", "u" + std::to_string(i)},
                         {"id", "00000000-0000-0000-0000-0000000000" + std::to_string(10 + i)},
                         {"password", std::string(128, '0')}});
    doc["entries"]["many"] = {{"autoType", 0}, {"srd", items}};
    /* A short hex field is skipped, not read past its end. */
    doc["entries"]["short"] = {{"autoType", 0}, {"srp", {{"password", "abcd"}}}};
    std::ofstream(Vault()) << doc.dump(4);

    OruLogCapture log;
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(
        OruCredStoreEntry_GetElementCount(store, OruCredStore_GetEntry(store, "many", nullptr), 3),
        16);
    EXPECT_EQ(
        OruCredStoreEntry_GetElementCount(store, OruCredStore_GetEntry(store, "short", nullptr), 1),
        0);
    bool warned = false;
    for (const std::string& line : log.Texts())
        warned = warned || line.find("entry exceeds max srd length (20)") != std::string::npos;
    EXPECT_TRUE(warned);
    Release();

    /* A key of the wrong length leaves the vault uninitialised. */
    doc["key"] = "abcd";
    std::ofstream(Vault()) << doc.dump(4);
    store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(OruCredStore_IsInitialised(store));
    EXPECT_EQ(OruCredStore_GetEntries(store), nullptr);
}

TEST_F(CredStoreTest, KeyFileFormat)
{
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(OruCredStore_WriteKeyFile(store, std::string(64, 'k').c_str(), nullptr));
    char* back = OruCredStore_ReadKeyFile(store, nullptr);
    EXPECT_STREQ(back, std::string(64, 'k').c_str());
    OruSecret_FreeText(back);
    EXPECT_FALSE(OruCredStore_WriteKeyFile(store, std::string(65, 'k').c_str(), nullptr));

    /* Another file key does not read it; a cut file is no password. */
    EXPECT_EQ(OruCredStore_SetKeyFileKey(store, "short"), 0);
    ASSERT_EQ(OruCredStore_SetKeyFileKey(store, "0123456789abcdef0123456789abcdef"), 1);
    back = OruCredStore_ReadKeyFile(store, nullptr);
    EXPECT_STRNE(back ? back : "", std::string(64, 'k').c_str());
    OruSecret_FreeText(back);
    std::filesystem::resize_file(KeyFile(), 75);
    EXPECT_EQ(OruCredStore_ReadKeyFile(store, nullptr), nullptr);
}

TEST_F(CredStoreTest, RefusedMasterPasswordFailsTheOperation)
{
    OruCredStore* store = Get();
    ASSERT_NE(store, nullptr);
    auto refuse = +[](OruCredStore*, const char*, void*) -> BOOL { return FALSE; };
    ASSERT_EQ(OruCredStore_RegisterCallback(store, "SetMasterPassword",
                                            reinterpret_cast<void (*)(void)>(refuse), nullptr),
              1);
    EXPECT_EQ(OruCredStore_RegisterCallback(store, "Other", nullptr, nullptr), 0);
    OruCredStoreEntry* entry = OruCredStore_AddEntry(store, "host", nullptr);
    EXPECT_EQ(OruCredStoreEntry_SetData(store, entry, 1, nullptr, "pw", 0), 0);
    EXPECT_FALSE(OruCredStore_IsInitialised(store));
    EXPECT_EQ(OruCredStore_Save(store), 0);
    EXPECT_FALSE(std::filesystem::exists(Vault()));
}

TEST_F(CredStoreTest, GeneratedPasswords)
{
    const std::string alphabet =
        "qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM0123456789-*/+!@#$%^&()=_~;:";
    char* a = OruCredStore_GenPassword(32);
    char* b = OruCredStore_GenPassword(32);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(strlen(a), 32u);
    EXPECT_EQ(std::string(a).find_first_not_of(alphabet), std::string::npos);
    EXPECT_STRNE(a, b);
    free(a);
    free(b);
    EXPECT_EQ(OruCredStore_GenPassword(0), nullptr);
}

} // namespace
