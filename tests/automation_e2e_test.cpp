/*
 * Automation end to end: the application's delegate launched on the
 * offscreen platform (viewing only, unencrypted), the automation holder
 * started by the test itself (the application never starts it), and curl
 * asking the local HTTP service, which reaches the main window's
 * client-control proxy in process. Viewer sessions go to the headless
 * sharer process. The service's port is fixed: CTest runs each test in a
 * network namespace of its own (tests/support/isolated_test.sh --netns).
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "core/app.h"
#include "core/automation.h"
#include "session/sharee.h"
#include "platform/linux/app/app_delegate.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "service/automation.h"
#include "service/sharee_manager.h"
#include "tests/headless_sharer/e2e_support.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"

namespace
{

using quor::app::OruSessionWindowController;

constexpr int kWaitMs = 45000;

struct Reply
{
    int status = 0;
    std::string body;
};

/* The session windows open now. */
std::vector<OruSessionWindowController*> SessionWindows()
{
    std::vector<OruSessionWindowController*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<OruSessionWindowController*>(widget))
            found.push_back(window);
    return found;
}

/* A port on loopback that nothing listens on (bound, then closed). */
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 1;
    close(fd);
    return ntohs(address.sin_port);
}

class Automation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.Ok());
        for (const char* name : {"home", "data", "system", "runtime", "sharer"})
            std::filesystem::create_directories(home_.Path(name));
        setenv("HOME", home_.Path("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_.Path("home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home_.Path("runtime").c_str(), 1);
        setenv(ORU_ENV_SYSTEM_DIR, home_.Path("system").c_str(), 1);
        setenv("ORU_RESOLVER_NO_MULTICAST", "1", 1);
        sharer_ = std::make_unique<quor::test::SharerProcess>(
            home_.Path("sharer"), std::vector<std::string>{"-disable-encryption"});
        ASSERT_GT(sharer_->Port(), 0);
        /* The sharer took QUOR_DATA_DIR; ours is another. */
        setenv(ORU_ENV_DATA_DIR, home_.Path("data").c_str(), 1);
        OruGui_SetQuitting(false);
        OruSharee_SetManagerOps(ShareeManager_GetOps());
        OruAutomation_SetOps(Automation_GetOps());

        delegate_ = std::make_unique<AppDelegate>();
        std::vector<std::string> args = {"quor-oru", "-control-mode", "client",
                                         "-disable-encryption", "-disable-version-check"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        delegate_->applicationDidFinishLaunching(static_cast<int>(args.size()), argv.data());
        ASSERT_TRUE(delegate_->didFinishLaunching());
        ASSERT_NE(delegate_->mainWindow(), nullptr);

        /* What the product never does: the automation service runs. */
        automation_ = OruAutomation_New();
        ASSERT_NE(automation_, nullptr);
        ASSERT_EQ(OruAutomation_Start(automation_), 1);
        const std::string tokenFile = home_.Path("data") + "/" + quor::automation::kTokenFileName;
        ASSERT_TRUE(quor::test::WaitUntil(
            [&]
            {
                std::ifstream in(tokenFile);
                return static_cast<bool>(std::getline(in, token_)) && !token_.empty();
            },
            kWaitMs));
    }

    void TearDown() override
    {
        OruGui_SetQuitting(true);
        OruAutomation_Free(automation_);
        automation_ = nullptr;
        if (delegate_)
            delegate_->applicationWillTerminate();
        delegate_.reset();
        QCoreApplication::processEvents();
        OruAutomation_SetOps(nullptr);
        OruSharee_SetManagerOps(nullptr);
        OruGui_SetQuitting(false);
        sharer_.reset();
    }

    /* curl asks the service and waits for its answer (any thread). */
    Reply Fetch(const std::string& method, const std::string& target)
    {
        const std::string body = home_.Path("body");
        std::remove(body.c_str());
        const std::string command = "curl -s -m 60 -o '" + body + "' -w '%{http_code}' -X " +
                                    method + " -H 'Authorization: Bearer " + token_ +
                                    "' 'http://127.0.0.1:4490" + target + "'";
        Reply reply;
        char code[16] = {};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe)
        {
            if (!fgets(code, sizeof(code), pipe))
                code[0] = '\0';
            pclose(pipe);
        }
        reply.status = atoi(code);
        std::ifstream in(body);
        std::stringstream text;
        text << in.rdbuf();
        reply.body = text.str();
        return reply;
    }

    /* Fetch on a thread of its own; the GUI thread runs meanwhile (the slots
     * wait for it). */
    Reply Ask(const std::string& method, const std::string& target)
    {
        Reply reply;
        std::atomic<bool> done{false};
        std::thread asker(
            [&]
            {
                reply = Fetch(method, target);
                done.store(true);
            });
        PumpEventsUntil([&] { return done.load(); }, 90000);
        asker.join();
        return reply;
    }

    std::string SharerTarget() const { return "127.0.0.1:" + std::to_string(sharer_->Port()); }

    quor::test::TempFolder home_;
    std::unique_ptr<quor::test::SharerProcess> sharer_;
    std::unique_ptr<AppDelegate> delegate_;
    OruAutomation* automation_ = nullptr;
    std::string token_;
};

/* A session started through automation is listed as active under the id it
 * answered, stops with its window, and a second stop finds nothing; an
 * unreachable target answers 500 and leaves no session behind. */
TEST_F(Automation, SessionStartListStopAndUnreachable)
{
    const Reply started = Ask("POST", "/quor/oru/sessions?target=" + SharerTarget() +
                                          "&password=" + quor::test::kSharerPassword);
    ASSERT_EQ(started.status, 200) << started.body;
    ASSERT_GE(started.body.size(), 3u);
    const std::string id = started.body.substr(1, started.body.size() - 2);
    /* The window opened before the answer. */
    ASSERT_EQ(SessionWindows().size(), 1u);
    QPointer<OruSessionWindowController> window = SessionWindows()[0];

    const Reply listed = Ask("GET", "/quor/oru/sessions");
    EXPECT_EQ(listed.status, 200);
    EXPECT_NE(listed.body.find("\"sessionId\":\"" + id + "\""), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find("\"protocolState\":\"active\""), std::string::npos) << listed.body;

    /* The window closes without asking; the session goes with it. */
    const Reply stopped = Ask("DELETE", "/quor/oru/sessions/" + id);
    EXPECT_EQ(stopped.status, 200) << stopped.body;
    PumpEventsUntil([&] { return window.isNull(); }, kWaitMs);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(quor::test::WaitUntil([&] { return sharer_->Ask("sessions", "SESSIONS") == "0 0"; },
                                      kWaitMs));
    EXPECT_EQ(Ask("DELETE", "/quor/oru/sessions/" + id).status, 404);
    EXPECT_EQ(Ask("GET", "/quor/oru/sessions").body, "[]");

    const Reply unreachable =
        Ask("POST",
            "/quor/oru/sessions?target=127.0.0.1:" + std::to_string(ClosedPort()) + "&password=x");
    EXPECT_EQ(unreachable.status, 500) << unreachable.body;
    EXPECT_TRUE(SessionWindows().empty());
    EXPECT_EQ(Ask("GET", "/quor/oru/sessions").body, "[]");
}

/* Terminate answers 200 and the application quits a little later without
 * its question, although a session is open. */
TEST_F(Automation, TerminateQuitsWithoutTheQuestion)
{
    const Reply started = Ask("POST", "/quor/oru/sessions?target=" + SharerTarget() +
                                          "&password=" + quor::test::kSharerPassword);
    ASSERT_EQ(started.status, 200) << started.body;
    ASSERT_EQ(SessionWindows().size(), 1u);

    AnsweredBox asked;
    AnswerNextBox(QStringLiteral("Cancel"), &asked);
    /* Asked while the event loop runs, as in the application: the quit that
     * follows the answer ends this loop (a quit made while Ask pumped events
     * by hand would end no loop); the guard ends it otherwise. */
    Reply terminated;
    std::thread asker([&] { terminated = Fetch("POST", "/quor/oru/client/terminate"); });
    QTimer::singleShot(quor::test::Scaled(kWaitMs), [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    asker.join();
    EXPECT_EQ(terminated.status, 200);
    EXPECT_EQ(asked.count, 0);
}

} // namespace
