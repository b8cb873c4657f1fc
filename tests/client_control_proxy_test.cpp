/*
 * The main window's client-control slots called through its proxy on the
 * offscreen platform, with a session manager of the test: the directory
 * information with the directory disabled, what a session start hands the
 * manager and answers, the bound on its wait (the attempt cancelled, -1),
 * and the refusals of session stop and terminate.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/client_control.h"
#include "session/sharee.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/client_control_proxy.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/session_manager_interface.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "service/sharee_manager.h"
#include "tests/support/temp_folder.h"
#include "utils/guid.h"

namespace
{

/* Takes each session, records what its settings carry, and completes it
 * with result (or never, with complete off); a failed one is freed at once,
 * as the application's manager does, the others at the end. */
class FakeManager : public quor::app::OruSessionManagerInterface
{
public:
    ~FakeManager() override
    {
        for (OruSharee* session : sessions)
            OruSharee_Free(session);
    }
    void openConnection(OruSharee* session, OruServer*, bool) override
    {
        sessions.push_back(session);
    }
    void openConnectionWithHandler(OruSharee* session, OruServer*, bool interactive,
                                   std::function<void(int32_t)> handler) override
    {
        GUID id = {};
        OruSharee_GetSessionId(session, &id);
        ids.push_back(id);
        OruSettings* settings = OruSharee_GetSettings(session);
        const char* user = OruSettings_GetTargetUsername(settings);
        const char* password = OruSettings_GetTargetPassword(settings);
        targets.emplace_back(OruSettings_GetTargetId(settings));
        users.emplace_back(user ? user : "<none>");
        passwords.emplace_back(password ? password : "<none>");
        interactives.push_back(interactive);
        if (complete && result < 0)
            OruSharee_Free(session);
        else
            sessions.push_back(session);
        if (complete)
            handler(result);
    }
    bool cancelConnection(const GUID* sessionId) override
    {
        cancelled.push_back(*sessionId);
        return true;
    }
    bool complete = true;
    int32_t result = 1;
    std::vector<OruSharee*> sessions;
    std::vector<GUID> ids;
    std::vector<std::string> targets, users, passwords;
    std::vector<bool> interactives;
    std::vector<GUID> cancelled;
};

template <size_t N> void SetText(uint8_t* length, char (&text)[N], const std::string& value)
{
    *length = static_cast<uint8_t>(value.size());
    memcpy(text, value.data(), value.size());
}

ORU_CLIENT_CONTROL_SESSION_START_REQ
StartRequest(const std::string& target, const std::string& user, const std::string& password)
{
    ORU_CLIENT_CONTROL_SESSION_START_REQ request;
    memset(&request, 0, sizeof(request));
    request.type = 3;
    SetText(&request.target.length, request.target.text, target);
    SetText(&request.username.length, request.username.text, user);
    SetText(&request.password.length, request.password.text, password);
    return request;
}

class ClientControlProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.Ok());
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("QUOR_DATA_DIR", (home_.Path() + "/data").c_str(), 1);
        setenv("QUOR_SYSTEM_DIR", (home_.Path() + "/system").c_str(), 1);
        OruGui_SetQuitting(false);
        OruSharee_SetManagerOps(ShareeManager_GetOps());
        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        /* Viewing only: no server. */
        OruSettings_SetControlMode(settings_, 1);
        ASSERT_GE(OruSettings_SetTargetUsername(settings_, "configured"), 0);
        ASSERT_GE(OruSettings_SetKilnEnabled(settings_, FALSE), 0);
        window_ = new OruMainWindowController(settings_);
        window_->setSessionManager(&manager_);
        ASSERT_NE(window_->clientControl(), nullptr);
        proxy_ = window_->clientControl()->proxy();
        ASSERT_NE(proxy_, nullptr);
    }
    void TearDown() override
    {
        OruGui_SetQuitting(true);
        delete window_;
        OruGui_SetQuitting(false);
        OruSettings_Free(settings_);
        OruSharee_SetManagerOps(nullptr);
    }

    ORU_CLIENT_CONTROL_SESSION_START_RSP Start(const ORU_CLIENT_CONTROL_SESSION_START_REQ& request)
    {
        ORU_CLIENT_CONTROL_SESSION_START_RSP reply;
        memset(&reply, 0, sizeof(reply));
        reply.status = -1;
        EXPECT_EQ(OruClientControlProxy_SessionStart(proxy_, &request, &reply), 1);
        return reply;
    }

    quor::test::TempFolder home_;
    OruSettings* settings_ = nullptr;
    OruMainWindowController* window_ = nullptr;
    OruClientControlProxy* proxy_ = nullptr;
    FakeManager manager_;
};

/* Slots 1 to 4 are filled, 5 to 7 stay empty (their forwarders refuse). */
TEST_F(ClientControlProxy, SlotsOneToFourOnly)
{
    EXPECT_EQ(proxy_->context, window_);
    EXPECT_NE(proxy_->GetKilnInfo, nullptr);
    EXPECT_NE(proxy_->ClientTerminate, nullptr);
    EXPECT_NE(proxy_->SessionStart, nullptr);
    EXPECT_NE(proxy_->SessionStop, nullptr);
    EXPECT_EQ(OruClientControlProxy_SharerSuspend(proxy_), -1);
    EXPECT_EQ(OruClientControlProxy_SharerResume(proxy_), -1);
    EXPECT_EQ(OruClientControlProxy_SharerDisconnect(proxy_), -1);
}

/* With the directory disabled: status 1, state 1 (initial), empty texts. */
TEST_F(ClientControlProxy, KilnInfoWithDirectoryDisabled)
{
    ORU_CLIENT_CONTROL_KILN_INFO info;
    memset(&info, 0xAB, sizeof(info));
    info.status = -1;
    ASSERT_EQ(OruClientControlProxy_GetKilnInfo(proxy_, &info), 1);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.state, 1u);
    EXPECT_EQ(info.id.length, 0);
    EXPECT_EQ(info.url.length, 0);
}

/* A start hands the manager a non-interactive session with the target, the
 * password (also an empty one) and the user name only when one came; a
 * success answers the session's id, a failure -1. */
TEST_F(ClientControlProxy, SessionStartPassesWhatCameAndAnswers)
{
    const struct
    {
        std::string user, password;
        int32_t result;
        std::string seenUser, seenPassword;
    } cases[] = {
        {"alice", "secret", 1, "alice", "secret"},
        {"", "", 1, "configured", ""},
        {"", "pw", -1, "configured", "pw"},
    };
    for (const auto& c : cases)
    {
        manager_.result = c.result;
        const ORU_CLIENT_CONTROL_SESSION_START_RSP reply =
            Start(StartRequest("127.0.0.1:1", c.user, c.password));
        ASSERT_FALSE(manager_.ids.empty());
        EXPECT_EQ(manager_.targets.back(), "127.0.0.1:1");
        EXPECT_EQ(manager_.users.back(), c.seenUser);
        EXPECT_EQ(manager_.passwords.back(), c.seenPassword);
        EXPECT_FALSE(manager_.interactives.back());
        const GUID nil = {};
        EXPECT_EQ(reply.status, c.result);
        EXPECT_EQ(OruGuid_Compare(&reply.sessionId, c.result == 1 ? &manager_.ids.back() : &nil),
                  0);
    }
}

/* An empty target starts nothing and leaves the reply as prepared. */
TEST_F(ClientControlProxy, EmptyTargetStartsNothing)
{
    const ORU_CLIENT_CONTROL_SESSION_START_RSP reply = Start(StartRequest("", "", "pw"));
    EXPECT_EQ(reply.status, -1);
    EXPECT_TRUE(manager_.ids.empty());
}

/* A start whose completion never comes is cancelled through the manager
 * once the bound has passed, and answers -1. */
TEST_F(ClientControlProxy, LostCompletionIsCancelledAfterTheBound)
{
    EXPECT_EQ(window_->clientControl()->sessionStartBoundMs(), 30000u);
    window_->clientControl()->setSessionStartBoundMs(200);
    manager_.complete = false;
    const ORU_CLIENT_CONTROL_SESSION_START_RSP reply = Start(StartRequest("host", "", "pw"));
    EXPECT_EQ(reply.status, -1);
    ASSERT_EQ(manager_.ids.size(), 1u);
    ASSERT_EQ(manager_.cancelled.size(), 1u);
    EXPECT_EQ(OruGuid_Compare(&manager_.cancelled[0], &manager_.ids[0]), 0);
    GUID nil = {};
    EXPECT_EQ(OruGuid_Compare(&reply.sessionId, &nil), 0);
}

/* Stop refuses a nil id and an id without a session window. */
TEST_F(ClientControlProxy, StopRefusesUnknownSessions)
{
    ORU_CLIENT_CONTROL_SESSION_STOP_REQ request;
    memset(&request, 0, sizeof(request));
    request.type = 4;
    EXPECT_EQ(OruClientControlProxy_SessionStop(proxy_, &request), -1);
    ASSERT_TRUE(OruGuid_Generate(&request.sessionId));
    EXPECT_EQ(OruClientControlProxy_SessionStop(proxy_, &request), -1);
}

/* Terminate answers 1 and runs the window's terminate handler later on the
 * GUI thread; a proxy without a context refuses. */
TEST_F(ClientControlProxy, TerminateRunsTheHandlerLater)
{
    int terminated = 0;
    window_->setTerminateHandler([&terminated] { terminated++; });
    EXPECT_EQ(OruClientControlProxy_ClientTerminate(proxy_), 1);
    EXPECT_EQ(terminated, 0);
    PumpEventsUntil([&] { return terminated > 0; }, 10000);
    EXPECT_EQ(terminated, 1);

    OruClientControlProxy* bare = OruClientControlProxy_New(nullptr);
    ASSERT_NE(bare, nullptr);
    bare->ClientTerminate = proxy_->ClientTerminate;
    EXPECT_EQ(OruClientControlProxy_ClientTerminate(bare), -1);
    OruClientControlProxy_Free(bare);
}

} // namespace
