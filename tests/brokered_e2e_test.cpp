/*
 * Two instances brokered end to end: quor-headless-sharer with its
 * directory client started from its settings and its server attached, and
 * our viewer in this process, which reaches it by its directory id through
 * the test directory (tests/peers/directory_server.py) and the test relay
 * (tests/peers/relay_server.py), all on loopback.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/directory/kiln.h"
#include "core/directory/kiln_session.h"
#include "core/session/sharee.h"
#include "core/status.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/headless_sharer/e2e_support.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"
#include "utils/event.h"

namespace
{

using quor::test::SharerProcess;
using quor::test::Viewer;
using quor::test::WaitUntil;

/* A relay with its ports. */
struct Relay
{
    explicit Relay(const std::string& folder, std::vector<std::string> extra = {})
    {
        std::vector<std::string> command = {
            ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/relay_server.py", folder};
        command.insert(command.end(), extra.begin(), extra.end());
        process = std::make_unique<OruTestProcess>(command);
        ready = process->WaitFor("READY\n");
        const std::string& out = process->Output();
        const size_t at = out.find("HTTP ");
        http = at == std::string::npos ? 0 : atoi(out.c_str() + at + 5);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(http); }
    std::unique_ptr<OruTestProcess> process;
    bool ready = false;
    int http = 0;
};

class BrokeredE2eTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        folder_ = new quor::test::TempFolder();
        ASSERT_TRUE(folder_->Ok());
        for (const char* part : {"directory", "relay", "relay-wss", "sharer", "viewer"})
            ASSERT_EQ(mkdir(folder_->Path(part).c_str(), 0700), 0) << part;
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_RECONNECT_DELAY_ENV, "300"));
        directory_ =
            new OruTestProcess({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/directory_server.py",
                                folder_->Path("directory"), "--router", "tcp"});
        port_ = directory_->Port();
        ASSERT_GT(port_, 0) << directory_->Output();
        relay_ = new Relay(folder_->Path("relay"));
        ASSERT_TRUE(relay_->ready) << relay_->process->Output();
        /* One file trusts both test CAs, here and in the sharer. */
        std::ofstream both(folder_->Path("cas.pem"));
        for (const char* part : {"directory/ca.pem", "relay/ca.pem"})
        {
            std::ifstream in(folder_->Path(part));
            both << in.rdbuf();
        }
        both.close();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_->Path("cas.pem").c_str(), 1);
        OruKiln_SetOps(&quor::app::KilnServiceOps());
        OruKilnSession_InstallShareeOps();

        sharer_ = new SharerProcess(folder_->Path("sharer"),
                                    {"-kiln-url", "https://localhost:" + std::to_string(port_)});
        ASSERT_TRUE(sharer_->Process().WaitFor("KILN machine-")) << sharer_->Process().Output();
        ASSERT_TRUE(sharer_->Process().WaitFor("\n", 5000));
        const std::string& out = sharer_->Process().Output();
        const size_t at = out.find("KILN ") + 5;
        sharerId_ = out.substr(at, out.find('\n', at) - at);

        /* The viewer's own data folder (the sharer's was set for it). */
        ASSERT_TRUE(OruEnv_Set("QUOR_DATA_DIR", folder_->Path("viewer").c_str()));
        ASSERT_NE(OruWebPki_Get(), nullptr);
        kiln_ = OruKiln_Get(nullptr);
        ASSERT_NE(kiln_, nullptr);
        OruKiln_SetUrl(kiln_, ("https://localhost:" + std::to_string(port_)).c_str());
        OruKiln_SetEnabled(kiln_, TRUE);
        ASSERT_EQ(OruKiln_Start(kiln_), 1);
        ASSERT_EQ(OruKiln_Wait(kiln_, 20000, nullptr), 1);
    }
    static void TearDownTestSuite()
    {
        if (kiln_)
        {
            (void)OruKiln_Stop(kiln_);
            OruKiln_Release(kiln_);
            kiln_ = nullptr;
        }
        OruSharee_SetDirectoryOps(nullptr);
        OruKiln_SetOps(nullptr);
        if (sharer_)
        {
            /* The sharer ends cleanly: no sanitizer report at its exit. */
            const std::string& output = sharer_->Finish();
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
        }
        delete sharer_;
        sharer_ = nullptr;
        (void)OruWebPki_Release();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete relay_;
        relay_ = nullptr;
        delete directory_;
        directory_ = nullptr;
        delete folder_;
        folder_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }

    static void Set(const std::string& keyValue)
    {
        ASSERT_TRUE(directory_->Send("set " + keyValue + "\n"));
        ASSERT_TRUE(directory_->WaitFor("OK set " + keyValue + "\n")) << keyValue;
    }

    /* The viewer goes Active by id, sees an update, then closes; the
     * sharer's session ends too. */
    static void ExpectActive(Viewer* viewer)
    {
        ASSERT_EQ(viewer->ConnectTarget(sharerId_, true, Viewer::Auth::Srp),
                  ORU_SHARED_STATE_ACTIVE)
            << viewer->connectResult;
        EXPECT_EQ(OruSharee_GetKilnVersion(viewer->session), 2u);
        EXPECT_TRUE(WaitUntil([viewer] { return viewer->updates.load() > 0; }));
    }

    static quor::test::TempFolder* folder_;
    static OruTestProcess* directory_;
    static Relay* relay_;
    static SharerProcess* sharer_;
    static OruKiln* kiln_;
    static int port_;
    static std::string sharerId_;
};

quor::test::TempFolder* BrokeredE2eTest::folder_ = nullptr;
OruTestProcess* BrokeredE2eTest::directory_ = nullptr;
Relay* BrokeredE2eTest::relay_ = nullptr;
SharerProcess* BrokeredE2eTest::sharer_ = nullptr;
OruKiln* BrokeredE2eTest::kiln_ = nullptr;
int BrokeredE2eTest::port_ = 0;
std::string BrokeredE2eTest::sharerId_;

} // namespace

/* By id through the directory and the tcp relay (the loopback host
 * candidates are pruned), up to Active with updates; the directory learns
 * of the completion and, once the viewer leaves, of the end. */
TEST_F(BrokeredE2eTest, ActiveThroughTheRelay)
{
    Set("relay_url " + relay_->Url());
    const int descriptors = quor::test::CountDescriptors(sharer_->Pid());
    ASSERT_GT(descriptors, 0);
    {
        Viewer viewer;
        ExpectActive(&viewer);
        EXPECT_TRUE(relay_->process->WaitFor("CONNECT tcp ")) << relay_->process->Output();
        EXPECT_TRUE(directory_->WaitFor("SESSION complete "));
    }
    EXPECT_TRUE(directory_->WaitFor("SESSION terminate ")) << directory_->Output();
    /* No descriptor of the session is left in the sharer. */
    EXPECT_TRUE(WaitUntil([descriptors]
                          { return quor::test::CountDescriptors(sharer_->Pid()) <= descriptors; }))
        << quor::test::CountDescriptors(sharer_->Pid()) << " > " << descriptors;
}

/* The tcp endpoint refusing: the wss relay, which forwards TLS records
 * only (the first bytes each side sent are a TLS handshake record). */
TEST_F(BrokeredE2eTest, WssRelayCarriesOnlyTls)
{
    Relay refusing(folder_->Path("relay-wss"),
                   {"--refuse", "tcp", "--record", "2", "--pki", folder_->Path("relay")});
    ASSERT_TRUE(refusing.ready) << refusing.process->Output();
    Set("relay_url " + refusing.Url());
    {
        Viewer viewer;
        ExpectActive(&viewer);
        EXPECT_TRUE(refusing.process->WaitFor("CONNECT wss ")) << refusing.process->Output();
        EXPECT_TRUE(refusing.process->WaitFor(" connect 1603")) << refusing.process->Output();
        EXPECT_TRUE(refusing.process->WaitFor(" accept 1603")) << refusing.process->Output();
    }
    Set("relay_url " + relay_->Url());
}

/* An id the directory does not know is tried as a host name and fails
 * without a session. */
TEST_F(BrokeredE2eTest, UnknownIdFailsCleanly)
{
    Viewer viewer;
    EXPECT_NE(viewer.ConnectTarget("no-such-machine.invalid", true, Viewer::Auth::Srp),
              ORU_SHARED_STATE_ACTIVE);
    EXPECT_LT(viewer.connectResult, 1);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* The sharer's directory client stopping mid-session leaves the session
 * up: updates keep coming. (Last: the sharer is no longer reachable by id
 * after it.) */
TEST_F(BrokeredE2eTest, DirectoryStoppingLeavesTheSessionUp)
{
    Set("relay_url " + relay_->Url());
    Viewer viewer;
    ExpectActive(&viewer);
    ASSERT_TRUE(sharer_->Process().Send("kiln-stop\n"));
    ASSERT_TRUE(sharer_->Process().WaitFor("KILN stopped\n"));
    const int before = viewer.updates.load();
    ASSERT_TRUE(sharer_->Process().Send("motion on\n"));
    EXPECT_TRUE(WaitUntil([&viewer, before] { return viewer.updates.load() > before + 2; }));
    EXPECT_EQ(viewer.closes.load(), 0);
    ASSERT_TRUE(sharer_->Process().Send("motion off\n"));
}
