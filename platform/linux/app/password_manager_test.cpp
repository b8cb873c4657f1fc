/*
 * The password manager against a real Secret Service: a private session bus
 * (dbus-daemon with a configuration of our own and no activatable
 * services) and gnome-keyring-daemon unlocked with a password on its
 * standard input; secret-tool checks the item from outside. Without a
 * Secret Service, or with a vault key file, the key file serves.
 */
#include "platform/linux/app/password_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

/* Qt's keyword macros, defined when a Qt header came first (as it does when
 * this file shares a translation unit with other tests), would rewrite the
 * "signals" fields of the glib headers. */
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "core/app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/env.h"
#include "utils/secret.h"

extern char** environ;

namespace
{

const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
    "<auth>EXTERNAL</auth><policy context=\"default\">"
    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
    "<allow own=\"*\"/></policy></busconfig>\n";

/* A child process with optional pipes to its standard input and output;
 * ended by its PID when the object goes. */
class Child
{
public:
    Child(std::vector<std::string> words, bool pipeIn, bool pipeOut)
    {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if ((pipeIn && pipe2(in, O_CLOEXEC) != 0) || (pipeOut && pipe2(out, O_CLOEXEC) != 0))
            return;
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeIn)
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        if (pipeOut)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pipeIn)
        {
            close(in[0]);
            input_ = in[1];
        }
        if (pipeOut)
        {
            close(out[1]);
            output_ = out[0];
        }
    }
    ~Child()
    {
        CloseInput();
        if (output_ >= 0)
            close(output_);
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    void Write(const std::string& text)
    {
        if (input_ >= 0)
            (void)!write(input_, text.data(), text.size());
    }
    void CloseInput()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    std::string ReadLine()
    {
        std::string line;
        char c;
        while (output_ >= 0 && read(output_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

/* secret-tool's view of the item; nullopt when it finds none. */
std::optional<std::string> ToolLookup()
{
    FILE* pipe =
        popen("secret-tool lookup service QuorOru account OruCredStoreKey 2>/dev/null", "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

class PasswordManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS", ORU_ENV_DATA_DIR, ORU_ENV_SYSTEM_DIR})
        {
            char* value = OruEnv_GetString(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            free(value);
        }
        data_ = temp_.Path("data");
        for (const char* folder : {"home", "data", "run"})
            std::filesystem::create_directories(temp_.Path(folder));
        std::filesystem::permissions(temp_.Path("run"), std::filesystem::perms::owner_all);
        EXPECT_TRUE(OruEnv_Set("HOME", temp_.Path("home").c_str()));
        EXPECT_TRUE(OruEnv_Set("XDG_CONFIG_HOME", nullptr));
        EXPECT_TRUE(OruEnv_Set("XDG_DATA_HOME", temp_.Path("home/.local/share").c_str()));
        EXPECT_TRUE(OruEnv_Set("XDG_RUNTIME_DIR", temp_.Path("run").c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, data_.c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_SYSTEM_DIR, temp_.Path("system").c_str()));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            EXPECT_TRUE(OruEnv_Set(name.c_str(), value ? value->c_str() : nullptr));
    }

    std::string KeyFile() const { return data_ + "/QuorOru.ukey"; }
    std::string Vault() const { return data_ + "/QuorOru.vault"; }

    quor::test::TempFolder temp_;
    std::string data_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PasswordManagerTest, SecretServiceOrKeyFile)
{
    const std::string config = temp_.Path("bus.conf");
    std::ofstream(config) << kBusConfig;
    Child bus({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, false,
              true);
    ASSERT_TRUE(bus.Started());
    const std::string address = bus.ReadLine();
    ASSERT_FALSE(address.empty());
    ASSERT_TRUE(OruEnv_Set("DBUS_SESSION_BUS_ADDRESS", address.c_str()));
    /* The process must outlive the private bus it ends below. */
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    /* A bus without a Secret Service: the key file serves. */
    EXPECT_FALSE(OruPasswordManager_SecretServiceAnswers());
    {
        OruPasswordManager manager;
        EXPECT_FALSE(manager.usesSecretService());
        EXPECT_TRUE(manager.savePasswordForHost("srv:4489", nullptr, "pw", 1, false));
        EXPECT_TRUE(std::filesystem::exists(KeyFile()));
    }
    std::filesystem::remove(KeyFile());
    std::filesystem::remove(Vault());

    Child keyring({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                  true, false);
    ASSERT_TRUE(keyring.Started());
    keyring.Write("keyring-password");
    keyring.CloseInput();
    ASSERT_TRUE(quor::test::WaitUntil([] { return OruPasswordManager_SecretServiceAnswers(); }));

    /* First start: the item is added and the vault opens with it. */
    std::string master;
    {
        OruPasswordManager manager;
        EXPECT_TRUE(manager.usesSecretService());
        EXPECT_TRUE(manager.savePasswordForHost("srv:4489", nullptr, "pw", 1, false));
        EXPECT_FALSE(std::filesystem::exists(KeyFile()));
        const std::optional<std::string> item = ToolLookup();
        ASSERT_TRUE(item.has_value());
        master = *item;
        EXPECT_EQ(master.size(), 32u);
    }
    /* Second start: the item is read and the stored password comes back
     * for the bare host name in capitals. */
    {
        OruPasswordManager manager;
        EXPECT_TRUE(manager.usesSecretService());
        char* password = nullptr;
        ASSERT_TRUE(manager.getPasswordForHost("SRV", 1, nullptr, &password));
        EXPECT_STREQ(password, "pw");
        OruSecret_FreeText(password);
        uint8_t type = 0;
        char* user = nullptr;
        ASSERT_TRUE(manager.getLoginForHost("srv", &type, &user, &password));
        EXPECT_EQ(type, 1);
        OruSecret_FreeText(password);
        GUID none = {};
        EXPECT_FALSE(manager.getLoginForId(&none, &type, &user, &password));

        /* Detached: every call answers false. */
        manager.setCredStore(nullptr);
        EXPECT_EQ(manager.credStore(), nullptr);
        EXPECT_FALSE(manager.usesSecretService());
        EXPECT_FALSE(manager.getPasswordForHost("srv", 1, nullptr, &password));
        EXPECT_FALSE(manager.savePasswordForHost("srv", nullptr, "pw", 1, false));
    }
    /* An existing item is never overwritten. */
    EXPECT_FALSE(OruCredStore_SetMasterPassword(nullptr, "another", nullptr));
    EXPECT_EQ(ToolLookup(), master);
    char* read = OruCredStore_GetMasterPassword(nullptr, nullptr);
    EXPECT_EQ(std::string(read ? read : ""), master);
    OruSecret_FreeText(read);

    /* A data folder with a key file keeps it, keyring or not. */
    std::filesystem::remove(Vault());
    {
        OruCredStore* store = OruCredStore_Get();
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(OruCredStore_WriteKeyFile(store, "file-master", nullptr));
        OruCredStore_Release();
    }
    {
        OruPasswordManager manager;
        EXPECT_FALSE(manager.usesSecretService());
        EXPECT_TRUE(manager.savePasswordForHost("other", "alice", "pw2", 3, true));
    }
    EXPECT_EQ(ToolLookup(), master);
    secret_service_disconnect();
    g_object_unref(connection);
}

TEST_F(PasswordManagerTest, NoSessionBus)
{
    ASSERT_TRUE(
        OruEnv_Set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + temp_.Path("no-bus")).c_str()));
    EXPECT_FALSE(OruPasswordManager_SecretServiceAnswers());
    OruPasswordManager manager;
    EXPECT_FALSE(manager.usesSecretService());
    EXPECT_TRUE(manager.savePasswordForHost("srv", nullptr, "pw", 1, false));
    EXPECT_TRUE(std::filesystem::exists(KeyFile()));
}

} // namespace
