/*
 * The configuration server against the tool's listen loop over a real ipc
 * endpoint: "OnListening" announces the GUID, the tool connects, requests
 * are answered "OK" or "ERR", nothing is written before the empty request,
 * and freeing the server ends the tool's loop.
 */
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "channel/config_server.h"
#include "channel/nng_socket.h"
#include "core/app.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/file.h"
#include "utils/guid.h"

namespace
{

struct Session
{
    std::thread tool;
    std::atomic<int> toolResult{0};
    std::atomic<bool> connected{false};
    OruConfig* config = nullptr;
};

int OnListening(void* context, OruConfigServer*, const GUID* pipe)
{
    auto* session = static_cast<Session*>(context);
    char text[ORU_GUID_STRING_SIZE];
    OruGuid_BinToStr(pipe, text, 0);
    std::string program = "quor-oru", listen = "--listen", name = text;
    char* argv[] = {program.data(), listen.data(), name.data()};
    session->config = OruConfig_New(FALSE, 3, argv, 1);
    if (!session->config)
        return -1;
    session->tool =
        std::thread([session] { session->toolResult = OruConfig_Process(session->config, TRUE); });
    return 1;
}

void OnConnected(void* context, OruConfigServer*, OruNngConnectionContext*)
{
    static_cast<Session*>(context)->connected = true;
}

} // namespace

TEST(ConfigServerTest, ToolAnswersRequests)
{
    quor::test::TempFolder folder;
    setenv(ORU_ENV_IPC_DIR, folder.Path("ipc").c_str(), 1);
    setenv(ORU_ENV_SYSTEM_DIR, folder.Path("system").c_str(), 1);
    setenv(ORU_ENV_DATA_DIR, folder.Path("data").c_str(), 1);
    OruConfig_SetListen(OruConfigListen_Run);

    Session session;
    OruConfigServer* server = OruConfigServer_New();
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(OruConfigServer_RegisterCallback(server, "Other", nullptr, nullptr));
    /* Without "OnListening" nothing is served. */
    EXPECT_EQ(OruConfigServer_Run(server), -1);
    ASSERT_TRUE(OruConfigServer_RegisterCallback(server, ORU_CONFIG_SERVER_ON_LISTENING,
                                                 OruCallback_Proc(OnListening), &session));
    ASSERT_TRUE(OruConfigServer_RegisterCallback(server, ORU_CONFIG_SERVER_ON_CONNECTED,
                                                 OruCallback_Proc(OnConnected), &session));
    ASSERT_EQ(OruConfigServer_Run(server), 1);
    ASSERT_TRUE(quor::test::WaitUntil([&] { return session.connected.load(); }));

    EXPECT_EQ(OruConfigServer_SetGlobalBoolProperty(server, "VersionCheck", FALSE), 1);
    EXPECT_EQ(OruConfigServer_SetGlobalIntProperty(server, "QualityMode", 3), 1);
    EXPECT_EQ(OruConfigServer_SetGlobalProperty(server, "FriendlyName", "lab"), 1);
    EXPECT_EQ(OruConfigServer_SetGlobalProperty(server, "--help", "x"), -1);
    EXPECT_EQ(OruConfigServer_SetGlobalProperty(server, "QualityMode", "high"), -1);
    const std::string file = folder.Path("system/QuorOru.cfg");
    EXPECT_FALSE(OruFile_Exists(file.c_str()));
    EXPECT_EQ(OruConfigServer_SaveGlobalSettings(server), 1);
    const std::string written = quor::test::ReadText(file);
    EXPECT_NE(written.find("\"VersionCheck\": false"), std::string::npos) << written;
    EXPECT_NE(written.find("\"QualityMode\": 3"), std::string::npos) << written;
    EXPECT_NE(written.find("\"FriendlyName\": \"lab\""), std::string::npos) << written;

    OruConfigServer_Free(server);
    session.tool.join();
    EXPECT_EQ(session.toolResult.load(), 1);
    OruConfig_Free(session.config);
    OruConfig_SetListen(nullptr);
    unsetenv(ORU_ENV_IPC_DIR);
    unsetenv(ORU_ENV_SYSTEM_DIR);
    unsetenv(ORU_ENV_DATA_DIR);
}
