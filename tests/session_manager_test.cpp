/*
 * The session manager's connection queue against our headless sharer, with
 * prompts that answer from the test: cancelling, request order, failed
 * logins and their retry rounds, a target password without prompts, the
 * list of open sessions, answers given after the sharer dropped the
 * connection; and the session extension's channel slots. Then
 * the application's own prompts and session window on the offscreen
 * platform: a session reaching its window (screen, displays) and ending
 * from the window or from the sharer, and the progress window's Cancel.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "core/app.h"
#include "core/auth_type.h"
#include "core/cert_store.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/certificate_window.h"
#include "platform/linux/app/chat_window.h"
#include "platform/linux/app/connect_window.h"
#include "platform/linux/app/file_transfer_window.h"
#include "platform/linux/app/session_manager.h"
#include "platform/linux/app/session_manager_prompts.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/app/sharee_ex.h"
#include "utils/i18n.h"
#include "session/server.h"
#include "tests/headless_sharer/e2e_support.h"
#include "rtc/net_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/guid.h"

namespace
{

using quor::app::OruCredentialsAnswer;
using quor::app::OruSessionEntry;
using quor::app::OruSessionManager;
using quor::app::OruSessionPrompts;
using quor::app::SessionConnectionContext;

/* ---- The extension's channel slots ---- */

struct FakeChannel
{
    std::string name;
    bool started = false;
};
std::atomic<int> gFreed{0};
std::atomic<bool> gFailCreate{false};

void* MakeChannel(void* iface, OruSettings*)
{
    if (gFailCreate)
        return nullptr;
    return new FakeChannel{static_cast<const char*>(iface), false};
}
void StartChannel(void* object) { static_cast<FakeChannel*>(object)->started = true; }
void FreeChannel(void* object)
{
    delete static_cast<FakeChannel*>(object);
    gFreed++;
}
const OruShareeExChannelOps kOps = {&MakeChannel, &StartChannel, &FreeChannel};

TEST(ShareeExTest, ChannelSlots)
{
    for (int c = 0; c < ORU_SHAREE_EX_CHANNEL_COUNT; c++)
        OruShareeEx_SetChannelOps(static_cast<OruShareeExChannel>(c), &kOps);
    OruSettings* settings = OruSettings_New(0, nullptr);
    ASSERT_NE(settings, nullptr);
    OruSharee* session = OruSharee_New(settings);
    ASSERT_NE(session, nullptr);
    OruShareeEx* ex = OruShareeEx_New(session);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(OruShareeEx_GetIface(ex), session);
    EXPECT_EQ(OruSharee_GetHead(session)->context, ex);
    char first[] = "first";
    char second[] = "second";

    /* A second open keeps the first object; both give 1. */
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, "OruChat", 0, first), 1);
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, "OruChat", 0, second), 1);
    ASSERT_NE(ex->chat, nullptr);
    EXPECT_EQ(static_cast<FakeChannel*>(ex->chat)->name, "first");
    /* Other channels are accepted without an object. */
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, "OruLocal", 0, first), 1);
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, nullptr, 0, first), 1);
    EXPECT_EQ(ex->clipboard, nullptr);
    /* Closing an absent object changes nothing. */
    EXPECT_EQ(OruShareeEx_ChannelClose(ex, "OruExec", 0, nullptr), 1);
    EXPECT_EQ(gFreed, 0);
    /* A failed constructor gives -1 and leaves the slot empty. */
    gFailCreate = true;
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, "OruExec", 0, first), -1);
    EXPECT_EQ(ex->exec, nullptr);
    gFailCreate = false;
    /* Only clipboard and file transfer start. */
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, "OruClipboard", 0, first), 1);
    EXPECT_EQ(OruShareeEx_ChannelOpen(ex, "OruFileTransfer", 0, first), 1);
    EXPECT_EQ(OruShareeEx_ChannelStart(ex, "OruClipboard", 0, nullptr), 1);
    EXPECT_EQ(OruShareeEx_ChannelStart(ex, "OruFileTransfer", 0, nullptr), 1);
    EXPECT_EQ(OruShareeEx_ChannelStart(ex, "OruChat", 0, nullptr), 1);
    EXPECT_TRUE(static_cast<FakeChannel*>(ex->clipboard)->started);
    EXPECT_TRUE(static_cast<FakeChannel*>(ex->fileTransfer)->started);
    EXPECT_FALSE(static_cast<FakeChannel*>(ex->chat)->started);
    for (const char* name : {"OruChat", "OruClipboard", "OruFileTransfer"})
        EXPECT_EQ(OruShareeEx_ChannelClose(ex, name, 0, nullptr), 1);
    EXPECT_EQ(gFreed, 3);
    EXPECT_EQ(ex->chat, nullptr);
    /* Without a local server nothing is loop-back. */
    EXPECT_FALSE(OruShareeEx_IsConnectionLoopback(ex, "127.0.0.1", 4489));
    EXPECT_TRUE(OruShareeEx_RegisterCallbacks(ex));
    /* The session frees its extension (ASan watches). */
    OruSharee_Free(session);
    for (int c = 0; c < ORU_SHAREE_EX_CHANNEL_COUNT; c++)
        OruShareeEx_SetChannelOps(static_cast<OruShareeExChannel>(c), nullptr);
}

/* ---- The manager ---- */

/* Prompts that answer from the test and record what was asked, in order. */
class FakePrompts : public OruSessionPrompts
{
public:
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<int> failuresAsked; /* authFailures at each credentials prompt */
    int errors = 0;
    bool cancelOnShow = false;
    std::string password = quor::test::kSharerPassword;
    int windowToken = 0;
    int certificateAnswer = 0;
    /* How long the certificate prompt takes to answer. */
    int certificateDelayMs = 0;
    int messageAnswer = 2;
    /* Run before the first credentials prompt, and the first message box,
     * answer: the user taking their time. */
    std::function<void()> beforeCredentials;
    std::function<void()> beforeMessage;

    /* The hook, taken so that it runs once. */
    std::function<void()> Take(std::function<void()>* hook)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::function<void()> taken;
        taken.swap(*hook);
        return taken;
    }

    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    void ShowProgress(OruSessionManager* manager, SessionConnectionContext* context) override
    {
        Record(std::string("show ") + OruSettings_GetTargetId(context->settings));
        if (cancelOnShow)
        {
            /* The second cancel does nothing. */
            manager->OnConnectionCancelled(context);
            manager->OnConnectionCancelled(context);
        }
    }
    void CloseProgress(SessionConnectionContext*) override { Record("close"); }
    int AskCertificate(SessionConnectionContext*, OruCert*, const char*, bool changed) override
    {
        Record(changed ? "certificate changed" : "certificate");
        std::this_thread::sleep_for(std::chrono::milliseconds(certificateDelayMs));
        return certificateAnswer;
    }
    int AskMessage(const char* key, uint32_t) override
    {
        Record(std::string("message ") + key);
        if (std::function<void()> hook = Take(&beforeMessage))
            hook();
        return messageAnswer;
    }
    OruCredentialsAnswer AskCredentials(SessionConnectionContext* context) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            failuresAsked.push_back(context->authFailures);
        }
        Record("credentials");
        if (std::function<void()> hook = Take(&beforeCredentials))
            hook();
        OruCredentialsAnswer answer;
        answer.accepted = true;
        answer.authType = ORU_AUTH_TYPE_SRP;
        answer.username = quor::test::kSharerUser;
        answer.password = password;
        return answer;
    }
    void PostError(const char* text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        errors++;
        events.push_back(std::string("error ") + (text ? text : "(connection failed)"));
    }
    void* OpenSessionWindow(OruSessionEntry*) override
    {
        Record("window");
        return &windowToken;
    }
    void ReleaseSessionWindow(void*) override { Record("release"); }
};

class SessionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        std::filesystem::create_directories(temp_.Path("data"));
        std::filesystem::create_directories(temp_.Path("home"));
        std::filesystem::create_directories(temp_.Path("sharer"));
        EXPECT_TRUE(env_.Set("HOME", temp_.Path("home").c_str()));
        EXPECT_TRUE(env_.Set(ORU_ENV_SYSTEM_DIR, temp_.Path("system").c_str()));
        StartSharer();
    }
    void TearDown() override { sharer_.reset(); }

    /* The headless sharer, unencrypted, in place of the one running; its
     * command after prefix ("env", "NAME=value" ...). */
    void StartSharer(std::vector<std::string> prefix = {})
    {
        sharer_.reset();
        sharer_ = std::make_unique<quor::test::SharerProcess>(
            temp_.Path("sharer"), std::vector<std::string>{"-disable-encryption"},
            std::move(prefix));
        /* The sharer process took QUOR_DATA_DIR; ours is another. */
        EXPECT_TRUE(env_.Set(ORU_ENV_DATA_DIR, temp_.Path("data").c_str()));
        ASSERT_GT(sharer_->Port(), 0);
    }

    /* A session for the sharer (or target), unencrypted. */
    OruSharee* MakeSession(const std::string& target = "", const char* password = nullptr)
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        if (!settings)
            return nullptr;
        EXPECT_GE(OruSettings_SetEncryptionEnabled(settings, FALSE), 0);
        OruSettings_SetTargetId(
            settings, target.empty() ? ("127.0.0.1:" + std::to_string(sharer_->Port())).c_str()
                                     : target.c_str());
        if (password)
        {
            EXPECT_TRUE(OruSettings_SetTargetPassword(settings, password));
        }
        return OruSharee_New(settings);
    }

    /* Results handed to the completion handlers, in order. */
    struct Results
    {
        std::mutex lock;
        std::vector<int32_t> values;
        void Add(int32_t v)
        {
            std::lock_guard<std::mutex> guard(lock);
            values.push_back(v);
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> guard(lock);
            return values.size();
        }
    };

    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
    std::unique_ptr<quor::test::SharerProcess> sharer_;
};

TEST_F(SessionManagerTest, EmptyListAndNullCancel)
{
    FakePrompts prompts;
    OruSessionManager manager(&prompts);
    EXPECT_FALSE(manager.SessionsActive());
    GUID id = {};
    ASSERT_TRUE(OruGuid_Generate(&id));
    EXPECT_EQ(manager.GetSessionWithId(&id), nullptr);
    manager.OnConnectionCancelled(nullptr);
    manager.CloseConnection(nullptr);
    /* No session: the handler still learns the failure. */
    Results results;
    manager.OpenConnection(nullptr, nullptr, true, [&](int32_t r) { results.Add(r); });
    ASSERT_EQ(results.Count(), 1u);
    EXPECT_EQ(results.values[0], -1);
}

TEST_F(SessionManagerTest, CancelGivesZeroOnceWithoutBox)
{
    FakePrompts prompts;
    prompts.cancelOnShow = true;
    Results results;
    {
        OruSessionManager manager(&prompts);
        manager.OpenConnection(MakeSession(), nullptr, true, [&](int32_t r) { results.Add(r); });
        ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 30000));
        EXPECT_FALSE(manager.SessionsActive());
    }
    ASSERT_EQ(results.Count(), 1u);
    EXPECT_EQ(results.values[0], 0);
    EXPECT_EQ(prompts.errors, 0);
    EXPECT_EQ(prompts.failuresAsked.size(), 0u);
}

/* Cancelling by session id: a queued attempt is dropped at once (its
 * session freed, -1), the running one ends through its cancel event (0),
 * and an id without an attempt finds nothing. */
TEST_F(SessionManagerTest, CancelConnectionByIdRunningAndQueued)
{
    /* A listener that never answers: the first attempt waits on it. */
    OruTestLoopback listener(1);
    ASSERT_GT(listener.Port(), 0);
    const std::string silent = "127.0.0.1:" + std::to_string(listener.Port());

    FakePrompts prompts;
    Results first;
    Results second;
    {
        OruSessionManager manager(&prompts);
        OruSharee* running = MakeSession(silent, "x");
        OruSharee* queued = MakeSession("", quor::test::kSharerPassword);
        ASSERT_TRUE(running && queued);
        /* Without the registry of sessions the ids are the test's. */
        GUID runningId = {};
        GUID queuedId = {};
        ASSERT_TRUE(OruGuid_Generate(&runningId) && OruGuid_Generate(&queuedId));
        OruSharee_SetSessionId(running, &runningId);
        OruSharee_SetSessionId(queued, &queuedId);
        manager.OpenConnection(running, nullptr, false, [&](int32_t r) { first.Add(r); });
        manager.OpenConnection(queued, nullptr, false, [&](int32_t r) { second.Add(r); });
        ASSERT_TRUE(quor::test::WaitUntil([&] { return !prompts.Events().empty(); }, 30000));
        EXPECT_EQ(prompts.Events()[0], "show " + silent);

        EXPECT_TRUE(manager.CancelConnection(&queuedId));
        ASSERT_EQ(second.Count(), 1u);
        EXPECT_EQ(second.values[0], -1);
        EXPECT_TRUE(manager.CancelConnection(&runningId));
        ASSERT_TRUE(quor::test::WaitUntil([&] { return first.Count() == 1; }, 30000));
        EXPECT_EQ(first.values[0], 0);
        EXPECT_FALSE(manager.CancelConnection(&runningId));
        const GUID nil = {};
        EXPECT_FALSE(manager.CancelConnection(&nil));
        EXPECT_FALSE(manager.CancelConnection(nullptr));
        EXPECT_FALSE(manager.SessionsActive());
    }
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 1u);
}

TEST_F(SessionManagerTest, RequestsRunInOrderAndTheSessionOpens)
{
    FakePrompts prompts;
    Results results;
    OruSessionManager manager(&prompts);
    /* The first fails at once (nothing listens there), the second connects
     * with the password of the prompt. */
    /* Port 1 of the loopback: nothing listens, the connect is refused. */
    const std::string nowhere = "127.0.0.1:1";
    manager.OpenConnection(MakeSession(nowhere), nullptr, true, [&](int32_t r) { results.Add(r); });
    manager.OpenConnection(MakeSession(), nullptr, true, [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 2; }, 60000));
    EXPECT_LT(results.values[0], 0);
    EXPECT_EQ(results.values[1], 1);
    const std::vector<std::string> events = prompts.Events();
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0], "show " + nowhere);
    EXPECT_EQ(events[1], "close");
    EXPECT_EQ(events[2].rfind("error ", 0), 0u) << events[2];
    EXPECT_EQ(events[3], "show 127.0.0.1:" + std::to_string(sharer_->Port()));
    EXPECT_EQ(events[4], "credentials");
    EXPECT_EQ(events[5], "close");
    EXPECT_EQ(events.back(), "window");
    EXPECT_EQ(prompts.errors, 1);
    EXPECT_TRUE(manager.SessionsActive());
    EXPECT_TRUE(quor::test::WaitUntil([&] { return sharer_->Ask("sessions", "SESSIONS") == "0 1"; },
                                      20000));
    GUID other = {};
    ASSERT_TRUE(OruGuid_Generate(&other));
    EXPECT_EQ(manager.GetSessionWithId(&other), nullptr);
    /* Closing takes it off the list; the queue stops and frees it. */
    manager.CloseConnection(&prompts.windowToken);
    EXPECT_FALSE(manager.SessionsActive());
    EXPECT_TRUE(quor::test::WaitUntil([&] { return sharer_->Ask("sessions", "SESSIONS") == "0 0"; },
                                      20000));
}

/* Targets that name an IPv6 address, which the viewer cannot dial. */
TEST(SessionManagerTargets, Ipv6Targets)
{
    const struct
    {
        const char* target;
        bool ipv6;
    } cases[] = {{"[::1]:4489", true},
                 {"::1", true},
                 {"[fe80::1%eth0]:1", true},
                 {"2001:db8::7", true},
                 {"127.0.0.1:4489", false},
                 {"localhost", false},
                 {"123 456 789", false},
                 {"[not-v6]:1", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(OruSessionManager::IsIpv6Target(c.target), c.ipv6) << c.target;
    EXPECT_FALSE(OruSessionManager::IsIpv6Target(nullptr));
}

/* Dialling an IPv6 address fails with a message that says why, with or
 * without a port. */
TEST_F(SessionManagerTest, Ipv6TargetFailsWithItsOwnMessage)
{
    const char* expected = OruT("wndMain.msgIpv6Target");
    ASSERT_NE(expected, nullptr);
    for (const char* target : {"[::1]:1", "::1"})
    {
        SCOPED_TRACE(target);
        FakePrompts prompts;
        Results results;
        OruSessionManager manager(&prompts);
        manager.OpenConnection(MakeSession(target), nullptr, true,
                               [&](int32_t r) { results.Add(r); });
        ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 60000));
        EXPECT_LT(results.values[0], 0);
        EXPECT_EQ(prompts.errors, 1);
        const std::vector<std::string> events = prompts.Events();
        EXPECT_NE(std::find(events.begin(), events.end(), std::string("error ") + expected),
                  events.end());
    }
}

TEST_F(SessionManagerTest, WrongPasswordsPromptWithFailureCounts)
{
    FakePrompts prompts;
    prompts.password = "not-the-password";
    Results results;
    OruSessionManager manager(&prompts);
    manager.OpenConnection(MakeSession(), nullptr, true, [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 60000));
    EXPECT_LT(results.values[0], 0);
    /* Each prompt counts the failures before it; refused logins have their
     * verdict, so the attempt never connects again for them (a new
     * connection would count from none). */
    ASSERT_GE(prompts.failuresAsked.size(), 3u);
    for (size_t i = 0; i < prompts.failuresAsked.size(); i++)
        EXPECT_EQ(prompts.failuresAsked[i], static_cast<int>(i));
    EXPECT_EQ(prompts.errors, 1);
    EXPECT_FALSE(manager.SessionsActive());
}

TEST_F(SessionManagerTest, TargetPasswordConnectsWithoutPrompts)
{
    FakePrompts prompts;
    Results results;
    OruSessionManager manager(&prompts);
    manager.OpenConnection(MakeSession("", quor::test::kSharerPassword), nullptr, false,
                           [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 60000));
    EXPECT_EQ(results.values[0], 1);
    for (const std::string& event : prompts.Events())
        EXPECT_TRUE(event.rfind("show", 0) == 0 || event == "close" || event == "window") << event;
    EXPECT_TRUE(manager.SessionsActive());
    /* The manager's end frees the listed session on its queue. */
}

TEST_F(SessionManagerTest, NonInteractiveFailureShowsNothing)
{
    FakePrompts prompts;
    prompts.password = "not-the-password";
    Results results;
    OruSessionManager manager(&prompts);
    manager.OpenConnection(MakeSession("", "not-the-password"), nullptr, false,
                           [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 60000));
    EXPECT_LT(results.values[0], 0);
    EXPECT_EQ(prompts.errors, 0);
    EXPECT_TRUE(prompts.failuresAsked.empty());
}

/* The events of the prompts that start with prefix. */
long Asked(FakePrompts& prompts, const std::string& prefix)
{
    const std::vector<std::string> events = prompts.Events();
    return std::count_if(events.begin(), events.end(),
                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

/* The sharer drops a pending session whose viewer sends nothing for its
 * idle limit, also while the viewer's user types the password or decides
 * whether to take over. Each prompt here answers only once the sharer has
 * dropped the session (its count of pending sessions back to none): the
 * attempt connects again and goes on with what was answered, without
 * asking again. */
TEST_F(SessionManagerTest, AnswersGivenAfterTheSharerDroppedAreUsedOnANewConnection)
{
    FakePrompts prompts;
    Results results;
    OruSessionManager manager(&prompts);
    /* "pending live" once the sharer has dropped the pending session and
     * freed it. */
    auto waitForDrop = [&](const std::string& left, bool* dropped)
    {
        *dropped = quor::test::WaitUntil(
            [&] { return sharer_->Ask("sessions", "SESSIONS") == left; }, 90000);
    };

    /* The password. */
    bool dropped = false;
    prompts.beforeCredentials = [&] { waitForDrop("0 0", &dropped); };
    manager.OpenConnection(MakeSession(), nullptr, true, [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 180000));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(results.values[0], 1);
    EXPECT_EQ(Asked(prompts, "credentials"), 1);
    EXPECT_EQ(prompts.errors, 0);
    EXPECT_EQ(prompts.Events().back(), "window");
    EXPECT_EQ(sharer_->Count("ATTACH"), 1);

    /* Taking over from the viewer now attached, after a login typed at
     * once: both are given again on the new connection. */
    dropped = false;
    prompts.messageAnswer = 1;
    prompts.beforeMessage = [&] { waitForDrop("0 1", &dropped); };
    manager.OpenConnection(MakeSession(), nullptr, true, [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 2; }, 180000));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(results.values[1], 1);
    EXPECT_EQ(Asked(prompts, "credentials"), 2);
    EXPECT_EQ(Asked(prompts, "message wndConnection.lblAssociationReq"), 1);
    EXPECT_EQ(prompts.errors, 0);
    /* The sharer attached the second viewer in place of the first. */
    EXPECT_TRUE(quor::test::WaitUntil([&] { return sharer_->Count("ATTACH") == 2; }));
}

/* While the viewer's user types the password, every pending place of the
 * sharer fills (one session silent after NEGOTIATE from each of many
 * addresses) and a viewer from an address that logged in before takes the
 * longest-idle place of one that never did: the viewer's own. The attempt
 * connects again with the typed login, without asking again, once the
 * known viewer's session has left its place by turning Active (its viewer
 * is Active as it sends ACTIVATE, before the sharer has read it): the
 * place it finds free is that one, however long the holders have been
 * idle. The sharer's pending sessions here have the whole test's time-out
 * for their limits: how long the machine takes to open all the holders'
 * sessions must not decide whether the first of them (the viewer's own)
 * are still there when the last one comes. */
TEST_F(SessionManagerTest, LoginTypedWhileItsPlaceWasTakenIsUsedOnANewConnection)
{
    /* The process's time-out (tests/CMakeLists.txt) bounds the limits; the
     * waits together stay within two thirds of it. */
    const int timeout = 180000;
    const std::string limit = std::to_string(quor::test::Scaled(timeout));
    StartSharer(
        {"env", "ORU_TEST_PENDING_IDLE_MS=" + limit, "ORU_TEST_PENDING_TIMEOUT_MS=" + limit});
    const int port = sharer_->Port();
    const std::string before = quor::test::PythonViewer(port, "127.0.0.3");
    ASSERT_TRUE(quor::test::Active(before)) << before;
    FakePrompts prompts;
    Results results;
    OruSessionManager manager(&prompts);
    std::unique_ptr<OruTestProcess> holders;
    int pending = 0;
    int places = 0;
    bool left = false;
    std::string known;
    prompts.beforeCredentials = [&]
    {
        /* Held until ended below. */
        holders = quor::test::HoldPeer(port, "negotiate", 1, quor::test::Scaled(timeout) / 1000,
                                       "127.0.4.1", int{ORU_SERVER_MAX_PENDING} - 1);
        (void)quor::test::WaitUntil(
            [&] {
                return (pending = quor::test::PendingSessions(*sharer_)) >=
                       int{ORU_SERVER_MAX_PENDING};
            },
            40000);
        known = quor::test::PythonViewer(port, "127.0.0.3");
        (void)quor::test::WaitUntil(
            [&]
            { return (places = quor::test::PlacesHeld(*sharer_)) < int{ORU_SERVER_MAX_PENDING}; },
            20000);
        /* The known viewer's process is gone once it was Active; until the
         * sharer has seen its connection end, a new viewer would be asked
         * to take over from it. */
        left = quor::test::WaitUntil([&] { return sharer_->Ask("attached", "ATTACHED") == "0"; },
                                     20000);
    };
    manager.OpenConnection(MakeSession(), nullptr, true, [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 120000))
        << "no result of the attempt";
    EXPECT_GE(pending, int{ORU_SERVER_MAX_PENDING})
        << "the pending places never filled while the password was typed";
    EXPECT_TRUE(quor::test::Active(known)) << known;
    EXPECT_EQ(places, int{ORU_SERVER_MAX_PENDING} - 1)
        << "the known viewer's session kept its place once Active";
    EXPECT_TRUE(left) << "the sharer kept the known viewer attached after its process ended";
    EXPECT_EQ(results.values[0], 1);
    EXPECT_EQ(Asked(prompts, "credentials"), 1);
    EXPECT_EQ(Asked(prompts, "message"), 0);
    EXPECT_EQ(prompts.errors, 0);
    if (holders)
        holders->Terminate();
}

/* A relay on the loopback in front of the sharer that stands for a sharer
 * dropping every connection: the first one it accepts is carried to the
 * sharer both ways until Cut() ends it, every later one is closed as soon
 * as it is accepted. */
class DroppingRelay
{
public:
    explicit DroppingRelay(int sharerPort) : sharerPort_(sharerPort)
    {
        if (listener_.Port() > 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~DroppingRelay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    DroppingRelay(const DroppingRelay&) = delete;
    DroppingRelay& operator=(const DroppingRelay&) = delete;

    int Port() const { return listener_.Port(); }
    /* Ends the carried connection, both ways. */
    void Cut() { cut_ = true; }
    /* The carried connection has ended (cut, or closed by either end). */
    bool Ended() const { return ended_; }
    int Accepted() const { return accepted_; }

private:
    void Run()
    {
        int ends[2] = {-1, -1}; /* the viewer's, the sharer's */
        auto end = [&]
        {
            for (int& fd : ends)
            {
                if (fd >= 0)
                    close(fd);
                fd = -1;
            }
            ended_ = true;
        };
        const auto deadline =
            std::chrono::steady_clock::now() + quor::test::Scaled(std::chrono::minutes(3));
        while (!stop_ && std::chrono::steady_clock::now() < deadline)
        {
            pollfd fds[3] = {
                {listener_.Fd(), POLLIN, 0}, {ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
            if (poll(fds, 3, 20) < 0)
                break;
            if (fds[0].revents & POLLIN)
            {
                const int fd = accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && ++accepted_ == 1)
                {
                    ends[0] = fd;
                    ends[1] = OruTestConnect(sharerPort_);
                    if (ends[1] < 0)
                        end();
                }
                else if (fd >= 0)
                    close(fd);
            }
            if (cut_ && ends[0] >= 0)
                end();
            for (int i = 0; i < 2 && ends[0] >= 0; i++)
            {
                if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[65536];
                const ssize_t n = recv(ends[i], buffer, sizeof(buffer), 0);
                if (n <= 0 ||
                    !OruTestWrite(ends[1 - i], std::string(buffer, static_cast<size_t>(n))))
                    end();
            }
        }
        end();
    }

    OruTestLoopback listener_;
    const int sharerPort_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

/* A sharer that drops every connection: the password typed after it
 * dropped the first one is tried on one connection more; when that one is
 * dropped too, before anything was asked in it, the attempt fails with its
 * error box, without asking again and without a third connection. */
TEST_F(SessionManagerTest, AnswerIsGivenAgainOnceOnly)
{
    DroppingRelay relay(sharer_->Port());
    ASSERT_GT(relay.Port(), 0);
    FakePrompts prompts;
    bool cut = false;
    prompts.beforeCredentials = [&]
    {
        relay.Cut();
        cut = quor::test::WaitUntil([&] { return relay.Ended(); });
    };
    Results results;
    OruSessionManager manager(&prompts);
    manager.OpenConnection(MakeSession("127.0.0.1:" + std::to_string(relay.Port())), nullptr, true,
                           [&](int32_t r) { results.Add(r); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 60000));
    EXPECT_TRUE(cut);
    EXPECT_LT(results.values[0], 0);
    EXPECT_EQ(relay.Accepted(), 2);
    EXPECT_EQ(Asked(prompts, "credentials"), 1);
    EXPECT_EQ(prompts.errors, 1);
    EXPECT_FALSE(manager.SessionsActive());
}

/* The process-wide certificate store, held for a case, with no exception
 * but, when recorded, another certificate's for target. */
struct HeldCertStore
{
    OruCertStore* store = OruCertStore_Get();

    HeldCertStore(const std::string& target, bool recorded)
    {
        OruCertException* head = OruCertStore_GetExceptions(store);
        OruCertException_FreeList(&head);
        OruCertException* entry = recorded ? OruCertException_New() : nullptr;
        if (entry &&
            OruCertException_ParseLine(entry, (target + " " + std::string(64, 'a')).c_str()) == 1)
            OruCertException_Append(&head, entry);
        else
            OruCertException_Free(entry);
        OruCertStore_ReleaseExceptions(store, head);
    }
    ~HeldCertStore()
    {
        if (store)
            OruCertStore_Release();
    }
};

/* An encrypted sharer: its certificate is in no store here, or another one
 * is recorded for it. */
TEST_F(SessionManagerTest, UntrustedCertificate)
{
    quor::test::SharerProcess encrypted(temp_.Path("sharer"), {});
    ASSERT_GT(encrypted.Port(), 0);
    EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, temp_.Path("data").c_str()));
    const std::string target = "127.0.0.1:" + std::to_string(encrypted.Port());
    struct Case
    {
        bool interactive;
        int answer;    /* the prompt's */
        int delayMs;   /* before the prompt answers */
        bool recorded; /* known_hosts holds another certificate for the target */
        int32_t result;
        const char* prompt; /* the prompt's event, nullptr when none */
        int errors;
    };
    /* Accepted: the connection goes on to the login, also when the answer
     * comes after the sharer has dropped the silent connection (the attempt
     * connects again and does not ask twice); declined: the user chose to
     * stop, so the attempt ends as a cancel (0) without an error box;
     * without prompts it fails, with no box either. A replaced certificate
     * is asked about as changed. */
    const Case cases[] = {
        {true, 1, 0, false, 1, "certificate", 0},
        {true, 1, 7000, false, 1, "certificate", 0},
        {true, 0, 0, false, 0, "certificate", 0},
        {false, 1, 0, false, -1, nullptr, 0},
        {true, 1, 0, true, 1, "certificate changed", 0},
        {true, 0, 0, true, 0, "certificate changed", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(&c - cases));
        HeldCertStore held(target, c.recorded);
        ASSERT_NE(held.store, nullptr);
        FakePrompts prompts;
        prompts.certificateAnswer = c.answer;
        prompts.certificateDelayMs = c.delayMs;
        Results results;
        OruSessionManager manager(&prompts);
        OruSharee* session = MakeSession(target, c.interactive ? nullptr : "x");
        ASSERT_NE(session, nullptr);
        ASSERT_GE(OruSettings_SetEncryptionEnabled(OruSharee_GetSettings(session), TRUE), 0);
        manager.OpenConnection(session, nullptr, c.interactive, [&](int32_t r) { results.Add(r); });
        ASSERT_TRUE(quor::test::WaitUntil([&] { return results.Count() == 1; }, 90000));
        EXPECT_EQ(results.values[0] > 0 ? 1 : (results.values[0] < 0 ? -1 : 0), c.result);
        const std::vector<std::string> events = prompts.Events();
        const auto asked =
            std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("certificate", 0) == 0; });
        EXPECT_EQ(asked, c.prompt ? 1 : 0);
        if (c.prompt)
        {
            EXPECT_EQ(std::count(events.begin(), events.end(), c.prompt), 1);
        }
        EXPECT_EQ(prompts.errors, c.errors);
    }
}

} // namespace

namespace
{

/* A context over a session that never connects, with the fake prompts. */
struct ContextFixture
{
    FakePrompts prompts;
    OruSharee* session = nullptr;
    SessionConnectionContext* context = nullptr;

    explicit ContextFixture(bool interactive)
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        session = settings ? OruSharee_New(settings) : nullptr;
        context = quor::app::SessionConnectionContext_New(session);
        if (context)
        {
            context->interactive = interactive;
            context->prompts = &prompts;
        }
    }
    ~ContextFixture()
    {
        quor::app::SessionConnectionContext_Free(context);
        OruSharee_Free(session);
    }
};

TEST(SessionConnectionTest, FailureStatusesThatEndWithoutRetry)
{
    struct Case
    {
        uint32_t status;
        int result;
        uint8_t failures;
    };
    const Case cases[] = {
        {0x80170002u, 1, 1},  /* a wrong password: counted, retried */
        {0x80170003u, -1, 0}, /* account disabled */
        {0x80170008u, -1, 0}, /* password expired */
        {0x80170009u, -1, 0}, /* password must change */
        {0x8017000Au, 1, 1},  {0u, 1, 1},
    };
    for (const Case& c : cases)
    {
        ContextFixture fixture(true);
        ASSERT_NE(fixture.context, nullptr);
        _ORU_AUTHENTICATE_MSG msg = {};
        msg.status = c.status;
        EXPECT_EQ(quor::app::SessionConnection_OnFailure(fixture.context, &msg), c.result)
            << std::hex << c.status;
        EXPECT_EQ(fixture.context->authFailures, c.failures) << std::hex << c.status;
        EXPECT_TRUE(fixture.prompts.Events().empty());
    }
}

TEST(SessionConnectionTest, RetryRounds)
{
    /* An invitation rejected once: the expired warning, then cancelled. */
    {
        ContextFixture fixture(true);
        ASSERT_NE(fixture.context, nullptr);
        fixture.context->authFailures = 1;
        ASSERT_TRUE(OruAuth_SetUsername(fixture.context->auth, "inv+0123"));
        EXPECT_EQ(quor::app::SessionConnection_OnClientBegin(fixture.context), 0);
        EXPECT_EQ(fixture.prompts.Events(),
                  std::vector<std::string>{"message wndMain.msgExpiredUrl"});
    }
    /* Without prompts a retry round fails at once. */
    {
        ContextFixture fixture(false);
        ASSERT_NE(fixture.context, nullptr);
        fixture.context->authFailures = 1;
        EXPECT_EQ(quor::app::SessionConnection_OnClientBegin(fixture.context), -1);
        EXPECT_TRUE(fixture.prompts.Events().empty());
    }
    /* With prompts a retry round asks again. */
    {
        ContextFixture fixture(true);
        ASSERT_NE(fixture.context, nullptr);
        fixture.context->authFailures = 2;
        EXPECT_EQ(quor::app::SessionConnection_OnClientBegin(fixture.context), 1);
        EXPECT_EQ(fixture.prompts.failuresAsked, std::vector<int>{2});
        EXPECT_EQ(fixture.context->authType, ORU_AUTH_TYPE_SRP);
    }
}

TEST(SessionConnectionTest, AssociationPrompt)
{
    struct Case
    {
        bool interactive;
        uint16_t value;
        bool asks;
    };
    /* The session is not connected, so a request that is sent fails (below
     * 0); what matters is whether the prompt came and a refusal gives 0. */
    const Case cases[] = {{true, 1, true}, {false, 1, false}};
    for (const Case& c : cases)
    {
        ContextFixture fixture(c.interactive);
        ASSERT_NE(fixture.context, nullptr);
        _ORU_ASSOCIATE_MSG msg = {};
        msg.value = c.value;
        EXPECT_EQ(
            quor::app::SessionConnection_OnAssociateInfo(fixture.context, fixture.session, &msg),
            0);
        EXPECT_EQ(fixture.prompts.Events().size(), c.asks ? 1u : 0u);
    }
    EXPECT_EQ(quor::app::SessionConnection_OnAssociateResponse(nullptr, nullptr, nullptr), 1);
}

} // namespace

namespace
{

using quor::app::ConnectionWindowController;
using quor::app::OruChatWindowController;
using quor::app::OruSessionWindowController;
using quor::app::OruSessionWindowPrompts;

template <typename T> std::vector<T*> TopLevel()
{
    std::vector<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget))
            found.push_back(window);
    return found;
}

/* The application's prompts and session window over a manager. */
class SessionWindowRoadTest : public SessionManagerTest
{
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        manager_ = std::make_unique<OruSessionManager>(&prompts_);
        prompts_.SetManager(manager_.get());
        OruSessionWindowController::Install(&prompts_);
    }
    void TearDown() override
    {
        /* Every window is closed by the tests: the manager ends with no
         * session left to stop. */
        EXPECT_FALSE(manager_->SessionsActive());
        manager_.reset();
        QCoreApplication::processEvents();
        SessionManagerTest::TearDown();
    }

    /* Connects session (by default to the sharer with the target
     * password, without prompts) and returns the session window. */
    OruSessionWindowController* Open(OruSharee* session = nullptr, bool interactive = false)
    {
        if (!session)
            session = MakeSession("", quor::test::kSharerPassword);
        manager_->OpenConnection(session, nullptr, interactive,
                                 [&](int32_t r) { results_.Add(r); });
        PumpEventsUntil([&] { return results_.Count() == 1; }, 60000);
        EXPECT_EQ(results_.Count(), 1u);
        if (results_.Count() != 1 || results_.values[0] != 1)
            return nullptr;
        const std::vector<OruSessionWindowController*> windows =
            TopLevel<OruSessionWindowController>();
        EXPECT_EQ(windows.size(), 1u);
        return windows.empty() ? nullptr : windows[0];
    }

    /* Waits until the window is deleted, the session freed and the sharer
     * has no session left. */
    void ExpectAllGone(const QPointer<OruSessionWindowController>& window,
                       quor::test::SharerProcess* sharer = nullptr)
    {
        if (!sharer)
            sharer = sharer_.get();
        PumpEventsUntil([&] { return window.isNull() && !manager_->SessionsActive(); }, 20000);
        EXPECT_TRUE(window.isNull());
        EXPECT_FALSE(manager_->SessionsActive());
        /* The window is deleted after the queue freed the session. */
        EXPECT_TRUE(quor::test::WaitUntil(
            [&] { return sharer->Ask("sessions", "SESSIONS") == "0 0"; }, 20000));
        EXPECT_TRUE(TopLevel<ConnectionWindowController>().empty());
    }

    OruSessionWindowPrompts prompts_;
    std::unique_ptr<OruSessionManager> manager_;
    Results results_;
};

TEST_F(SessionWindowRoadTest, SessionShowsInItsWindowAndClosesFromIt)
{
    QPointer<OruSessionWindowController> window = Open();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(),
              QString::fromStdString("Quor Oru - 127.0.0.1:" + std::to_string(sharer_->Port())));
    /* The sharer's screen (96 x 64) arrives in the view's buffer. */
    auto* view = window->SessionView();
    EXPECT_EQ(view->SurfaceWidth(), 96u);
    EXPECT_EQ(view->SurfaceHeight(), 64u);
    auto painted = [&]
    {
        auto lock = view->Surface()->Lock();
        const uint8_t* buffer = view->Surface()->Buffer();
        for (uint32_t i = 0; buffer && i < view->SurfaceSize(); i++)
            if (buffer[i] != 0)
                return true;
        return false;
    };
    PumpEventsUntil(painted, 20000);
    EXPECT_TRUE(painted());

    /* The sharer offers two displays and lets the viewer choose: two items
     * shown, the shown one marked and disabled, the other one chosen. */
    window->UpdateDisplaysMenu();
    std::vector<QAction*> shown;
    for (QAction* item : window->DisplaysMenu()->actions())
        if (item->isVisible())
            shown.push_back(item);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->text(), QStringLiteral("[0] 96x64 +0+0"));
    EXPECT_EQ(shown[1]->text(), QStringLiteral("[1] 64x48 +96+0"));
    const int marked = shown[0]->isChecked() ? 0 : 1;
    EXPECT_TRUE(shown[marked]->isChecked());
    EXPECT_FALSE(shown[1 - marked]->isChecked());
    EXPECT_FALSE(shown[marked]->isEnabled());
    ASSERT_TRUE(shown[1 - marked]->isEnabled());
    EXPECT_GT(window->SelectDisplay(static_cast<uint16_t>(shown[1 - marked]->data().toUInt())), 0);

    /* The session's chat window, shown, closes with the session window. */
    const std::vector<OruChatWindowController*> chats = TopLevel<OruChatWindowController>();
    ASSERT_EQ(chats.size(), 1u);
    QPointer<OruChatWindowController> chat = chats[0];
    chat->show();

    /* Cancel keeps the session; OK ends it, shows nothing more, and the
     * window goes once the session is freed. */
    AnsweredBox asked;
    AnswerNextBox(QStringLiteral("Cancel"), &asked);
    window->close();
    EXPECT_EQ(asked.count, 1);
    EXPECT_EQ(asked.text, QStringLiteral("Do you want to disconnect from the session?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(manager_->SessionsActive());
    AnswerNextBox(QStringLiteral("OK"), &asked);
    window->close();
    EXPECT_EQ(asked.count, 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(chat->isVisible());
    ExpectAllGone(window);
    PumpEventsUntil([&] { return chat.isNull(); }, 20000);
    EXPECT_TRUE(chat.isNull());
    EXPECT_TRUE(TopLevel<QMessageBox>().empty());
}

// The session's file-transfer window comes, hidden, with the channel's object and closes with
// the session window.
TEST_F(SessionWindowRoadTest, FileTransferWindowGoesWithTheSessionWindow)
{
    OruShareeEx_SetChannelOps(ORU_SHAREE_EX_FILE_TRANSFER, OruFileTransferChannelEx_ShareeOps());
    QPointer<OruSessionWindowController> window = Open();
    ASSERT_FALSE(window.isNull());
    QPointer<OruFileTransferWindowController> transfers;
    PumpEventsUntil(
        [&]
        {
            window->UpdateMenus();
            const auto found = TopLevel<OruFileTransferWindowController>();
            transfers = found.empty() ? nullptr : found[0];
            return !transfers.isNull();
        },
        20000);
    ASSERT_FALSE(transfers.isNull());
    EXPECT_FALSE(transfers->isVisible());
    OruFileTransferChannelEx* object = transfers->channel();
    ASSERT_NE(object, nullptr);
    AnswerNextBox(QStringLiteral("OK"));
    window->close();
    /* At once, while the session and its object still live (they go 500 ms later). */
    EXPECT_EQ(OruFileTransferWindowController::existingFor(object), nullptr);
    ExpectAllGone(window);
    EXPECT_TRUE(transfers.isNull());
    EXPECT_TRUE(TopLevel<OruFileTransferWindowController>().empty());
    OruShareeEx_SetChannelOps(ORU_SHAREE_EX_FILE_TRANSFER, nullptr);
}

TEST_F(SessionWindowRoadTest, SharerEndingTheSessionIsToldOnceAndClosesTheWindow)
{
    QPointer<OruSessionWindowController> window = Open();
    ASSERT_FALSE(window.isNull());
    AnsweredBox told;
    AnswerNextBox(QString(), &told);
    /* The sharer quits: its sessions end. */
    sharer_->Finish();
    PumpEventsUntil([&] { return window.isNull(); }, 30000);
    EXPECT_EQ(told.count, 1);
    EXPECT_FALSE(told.text.isEmpty());
    EXPECT_TRUE(window.isNull());
    PumpEventsUntil([&] { return !manager_->SessionsActive(); }, 20000);
    EXPECT_FALSE(manager_->SessionsActive());
}

TEST_F(SessionWindowRoadTest, PeerCertificateIsShownFromTheWindow)
{
    quor::test::SharerProcess encrypted(temp_.Path("sharer"), {});
    ASSERT_GT(encrypted.Port(), 0);
    EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, temp_.Path("data").c_str()));
    OruSharee* session =
        MakeSession("127.0.0.1:" + std::to_string(encrypted.Port()), quor::test::kSharerPassword);
    ASSERT_NE(session, nullptr);
    ASSERT_GE(OruSettings_SetEncryptionEnabled(OruSharee_GetSettings(session), TRUE), 0);
    /* The certificate is in no store: trusted once from its prompt. */
    ActOnGuiUntil(
        []
        {
            for (auto* prompt : TopLevel<quor::app::OruCertificateExceptionWindowController>())
                if (prompt->isVisible())
                {
                    prompt->Accept();
                    return true;
                }
            return false;
        });
    QPointer<OruSessionWindowController> window = Open(session, true);
    ASSERT_FALSE(window.isNull());

    window->UpdateMenus();
    EXPECT_TRUE(window->Action(quor::app::OruSessionMenuItem::ViewCertificate)->isEnabled());
    window->ViewCertificate();
    QPointer<QWidget> sheet = window->CertificateWindow();
    ASSERT_FALSE(sheet.isNull());
    auto* details = qobject_cast<quor::app::OruCertificateWindowController*>(sheet.data());
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(details->parentWidget(), window.data());
    EXPECT_GE(details->chainLength(), 1);
    EXPECT_FALSE(details->certModel().empty());
    /* A second request while it is open opens nothing more. */
    window->ViewCertificate();
    EXPECT_EQ(window->CertificateWindow(), sheet.data());
    details->close();
    PumpEventsUntil([&] { return sheet.isNull(); }, 10000);
    EXPECT_TRUE(sheet.isNull());

    AnswerNextBox(QStringLiteral("OK"));
    window->close();
    ExpectAllGone(window, &encrypted);
}

TEST_F(SessionWindowRoadTest, ProgressWindowCancelEndsTheAttempt)
{
    /* A listener that never answers: the attempt waits for the handshake. */
    OruTestLoopback listener(1);
    ASSERT_GT(listener.Port(), 0);
    const std::string target = "127.0.0.1:" + std::to_string(listener.Port());

    manager_->OpenConnection(MakeSession(target), nullptr, true,
                             [&](int32_t r) { results_.Add(r); });
    PumpEventsUntil([] { return !TopLevel<ConnectionWindowController>().empty(); }, 20000);
    const std::vector<ConnectionWindowController*> progress =
        TopLevel<ConnectionWindowController>();
    ASSERT_EQ(progress.size(), 1u);
    QPointer<ConnectionWindowController> window = progress[0];
    EXPECT_TRUE(window->isVisible());
    window->cancelButton()->click();
    EXPECT_FALSE(window->cancelButton()->isEnabled());
    PumpEventsUntil([&] { return results_.Count() == 1 && window.isNull(); }, 30000);
    ASSERT_EQ(results_.Count(), 1u);
    EXPECT_EQ(results_.values[0], 0);
    EXPECT_TRUE(window.isNull());
    /* No error box, no session window, nothing listed. */
    QCoreApplication::processEvents();
    EXPECT_TRUE(TopLevel<QMessageBox>().empty());
    EXPECT_TRUE(TopLevel<OruSessionWindowController>().empty());
    EXPECT_FALSE(manager_->SessionsActive());
}

} // namespace
