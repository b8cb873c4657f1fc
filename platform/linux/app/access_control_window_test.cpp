/*
 * The access prompt and the user interface's channel host on the offscreen
 * platform: the window's countdown ticked by hand (time-outs 1, 30 and 0),
 * its endings and texts; the manager taking requests from a worker (one at
 * a time, the answer sent when the window closes, nothing after the channel
 * object is gone); and the channel host object over an in-process sharing
 * channel manager: its callbacks by channel name and an access request
 * from the local channel to the access-control object's ACCESS response.
 */
#include "platform/linux/app/access_control_window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "channel/channel.h"
#include "channel/channel_hosting.h"
#include "channel/channel_manager.h"
#include "core/platform.h"
#include "core/session_test_support.h"
#include "platform/linux/app/channel_host_ex.h"
#include "platform/linux/app/chat_window.h"
#include "platform/linux/app/file_transfer_channel_ex.h"
#include "platform/linux/lib/shared/shell_test_env.h"

namespace
{

using quor::app::OruAccessControlManager;
using quor::app::OruAccessControlWindowController;

constexpr int kWaitMs = 10000;

/* The window's timer does not run: every test ticks by hand. */
class ManualTicks : public ::testing::Test
{
protected:
    void SetUp() override { OruAccessControlWindowController::setTimerIntervalMs(0); }
    void TearDown() override { OruAccessControlWindowController::setTimerIntervalMs(1000); }
};

using AccessWindow = ManualTicks;

// The countdown: the first tick runs when it starts; time-out 1 closes at
// once with 2; 30 shows 29 seconds, 1 second 28 ticks later and closes
// with 2 on the 29th; 0 counts as 30.
TEST_F(AccessWindow, CountdownByTimeout)
{
    const struct
    {
        uint16_t timeout;
        int ticksWhileOpen; /* timer ticks after the start that leave it open */
    } cases[] = {{1, -1}, {30, 28}, {0, 28}};
    for (const auto& c : cases)
    {
        OruAccessControlWindowController window(ORU_ACCESS_CONTROL_CLIPBOARD, c.timeout);
        int closes = 0;
        QObject::connect(&window, &OruAccessControlWindowController::windowWillClose,
                         [&closes] { closes++; });
        window.show();
        window.startCountdown();
        if (c.ticksWhileOpen < 0)
        {
            EXPECT_TRUE(window.isClosed()) << c.timeout;
        }
        else
        {
            EXPECT_EQ(window.lblTimeout()->text(), QStringLiteral("29 seconds")) << c.timeout;
            for (int i = 0; i < c.ticksWhileOpen; i++)
                window.timerTick();
            EXPECT_FALSE(window.isClosed()) << c.timeout;
            EXPECT_EQ(window.lblTimeout()->text(), QStringLiteral("1 second")) << c.timeout;
            EXPECT_EQ(window.result(), 1) << c.timeout;
            window.timerTick();
        }
        EXPECT_TRUE(window.isClosed()) << c.timeout;
        EXPECT_FALSE(window.isVisible()) << c.timeout;
        EXPECT_EQ(window.result(), 2) << c.timeout;
        EXPECT_EQ(closes, 1) << c.timeout;
        /* Nothing ticks after the end. */
        window.timerTick();
        EXPECT_EQ(window.timeout(), 0) << c.timeout;
        EXPECT_EQ(closes, 1) << c.timeout;
    }
}

// Accept gives 0, Deny 1; the title bar's close and Escape give 1 too.
// Each ends the window once and stops its timer.
TEST(AccessWindowEndings, ResultByEnding)
{
    enum class End
    {
        Accept,
        Deny,
        TitleBar,
        Escape
    };
    const std::pair<End, int> cases[] = {
        {End::Accept, 0}, {End::Deny, 1}, {End::TitleBar, 1}, {End::Escape, 1}};
    for (const auto& [end, result] : cases)
    {
        OruAccessControlWindowController window(ORU_ACCESS_CONTROL_CHAT, 30);
        int closes = 0;
        QObject::connect(&window, &OruAccessControlWindowController::windowWillClose,
                         [&closes] { closes++; });
        window.show();
        window.startCountdown();
        EXPECT_TRUE(window.timer()->isActive());
        switch (end)
        {
        case End::Accept:
            window.acceptButton()->click();
            break;
        case End::Deny:
            window.denyButton()->click();
            break;
        case End::TitleBar:
            window.close();
            break;
        case End::Escape:
        {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&window, &escape);
            break;
        }
        }
        const int index = static_cast<int>(end);
        EXPECT_EQ(window.result(), result) << index;
        EXPECT_EQ(closes, 1) << index;
        EXPECT_FALSE(window.isVisible()) << index;
        EXPECT_FALSE(window.timer()->isActive()) << index;
    }
}

// The title carries the product name; the right requested is the text of
// its feature, an unknown feature leaves the label empty; Return denies.
TEST_F(AccessWindow, Texts)
{
    const std::pair<uint16_t, QString> cases[] = {{1, QStringLiteral("Viewing")},
                                                  {2, QStringLiteral("Interaction")},
                                                  {3, QStringLiteral("Clipboard")},
                                                  {4, QStringLiteral("File transfer")},
                                                  {5, QStringLiteral("Remote execution")},
                                                  {6, QStringLiteral("Chat")},
                                                  {7, QString()}};
    for (const auto& [id, text] : cases)
    {
        OruAccessControlWindowController window(id, 10);
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quor Oru Access Request"));
        EXPECT_EQ(window.lblMessage()->text(), text) << id;
        EXPECT_EQ(window.lblMessage()->textFormat(), Qt::PlainText);
        EXPECT_EQ(window.accessId(), id);
        EXPECT_EQ(window.timeout(), 10);
        EXPECT_EQ(window.result(), 1);
    }
    OruAccessControlWindowController window(2, 10);
    window.show();
    EXPECT_TRUE(window.denyButton()->isDefault());
    EXPECT_FALSE(window.acceptButton()->isDefault());
}

/* A local channel record whose answers are recorded instead of sent. */
struct RecordingChannel
{
    RecordingChannel()
    {
        channel = OruLocalChannel_New();
        channel->SendAccessResponse = Record;
        local = OruLocalChannelEx_New(channel);
        gRecorder = this;
    }
    ~RecordingChannel()
    {
        OruLocalChannelEx_Free(local);
        OruLocalChannel_Free(channel);
        gRecorder = nullptr;
    }
    static int Record(OruLocalChannel*, uint16_t id, uint16_t reason)
    {
        std::lock_guard<std::mutex> guard(gRecorder->lock);
        gRecorder->answers.emplace_back(id, reason);
        return 1;
    }
    /* A request as the channel's worker hands it over. */
    void Request(uint16_t id, uint16_t timeout)
    {
        std::thread worker([this, id, timeout] { channel->OnAccessRequest(channel, id, timeout); });
        worker.join();
    }
    std::vector<std::pair<uint16_t, uint16_t>> Answers()
    {
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
    OruAccessControlManager* Manager() const { return local->manager; }

    static RecordingChannel* gRecorder;
    OruLocalChannel* channel = nullptr;
    OruLocalChannelEx* local = nullptr;
    std::mutex lock;
    std::vector<std::pair<uint16_t, uint16_t>> answers;
};

RecordingChannel* RecordingChannel::gRecorder = nullptr;

using AccessManager = ManualTicks;

// One request at a time: a second while the window is open gets neither a
// window nor an answer; the answer goes out when the window closes, and the
// next request is taken again.
TEST_F(AccessManager, OneRequestAtATime)
{
    RecordingChannel recording;
    OruAccessControlManager* manager = recording.Manager();
    recording.Request(ORU_ACCESS_CONTROL_CLIPBOARD, 30);
    EXPECT_TRUE(manager->processingRequest());
    PumpEventsUntil([&] { return manager->accessControlWindow() != nullptr; }, kWaitMs);
    OruAccessControlWindowController* window = manager->accessControlWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->accessId(), ORU_ACCESS_CONTROL_CLIPBOARD);
    EXPECT_EQ(window->timeout(), 29);

    recording.Request(ORU_ACCESS_CONTROL_CHAT, 30);
    QApplication::processEvents();
    EXPECT_EQ(manager->accessControlWindow(), window);
    EXPECT_TRUE(recording.Answers().empty());

    window->denyButton()->click();
    EXPECT_FALSE(manager->processingRequest());
    EXPECT_EQ(manager->accessControlWindow(), nullptr);
    using Answers = std::vector<std::pair<uint16_t, uint16_t>>;
    EXPECT_EQ(recording.Answers(), (Answers{{ORU_ACCESS_CONTROL_CLIPBOARD, 1}}));

    /* Time-out 1 answers 2 as soon as the window is up. */
    recording.Request(ORU_ACCESS_CONTROL_EXEC, 1);
    PumpEventsUntil([&] { return recording.Answers().size() == 2; }, kWaitMs);
    EXPECT_EQ(recording.Answers(),
              (Answers{{ORU_ACCESS_CONTROL_CLIPBOARD, 1}, {ORU_ACCESS_CONTROL_EXEC, 2}}));
    EXPECT_FALSE(manager->processingRequest());

    /* The title bar's close denies. */
    recording.Request(ORU_ACCESS_CONTROL_VIEWING, 0);
    PumpEventsUntil([&] { return manager->accessControlWindow() != nullptr; }, kWaitMs);
    ASSERT_NE(manager->accessControlWindow(), nullptr);
    manager->accessControlWindow()->close();
    EXPECT_EQ(recording.Answers().back(), std::make_pair(uint16_t{ORU_ACCESS_CONTROL_VIEWING},
                                                         uint16_t{ORU_ACCESS_REASON_DENIED}));
}

// Freeing the channel object closes an open window without an answer and
// without waiting for the GUI thread, and a request still queued for the
// GUI thread shows nothing.
TEST_F(AccessManager, FreedWhileOpen)
{
    auto recording = std::make_unique<RecordingChannel>();
    recording->Request(ORU_ACCESS_CONTROL_CLIPBOARD, 30);
    PumpEventsUntil([&] { return recording->Manager()->accessControlWindow() != nullptr; },
                    kWaitMs);
    QPointer<OruAccessControlWindowController> window = recording->Manager()->accessControlWindow();
    ASSERT_FALSE(window.isNull());
    /* Freed on a session thread while the GUI thread waits for that thread
     * without running events, as it does when it stops a session: the free
     * must not wait for the GUI thread. */
    std::atomic<bool> freed{false};
    std::thread closer(
        [&]
        {
            recording.reset();
            freed = true;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!freed.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(freed.load()) << "the free waited for the GUI thread";
    PumpEventsUntil([&] { return freed.load(); }, kWaitMs);
    closer.join();
    PumpEventsUntil([&] { return window.isNull(); }, kWaitMs);
    EXPECT_TRUE(window.isNull());

    RecordingChannel queued;
    queued.Request(ORU_ACCESS_CONTROL_CHAT, 30);
    OruLocalChannelEx_Free(queued.local);
    queued.local = nullptr;
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
    {
        if (qobject_cast<OruAccessControlWindowController*>(widget))
        {
            EXPECT_FALSE(widget->isVisible());
        }
    }
    EXPECT_TRUE(queued.Answers().empty());
}

/* ---- The channel host object over an in-process sharing manager ---- */

class ChannelHostEx : public ManualTicks
{
protected:
    void SetUp() override
    {
        ManualTicks::SetUp();
        OruChannelHosting_Install();
        ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST,
                                       OruPlatform_Proc(OruChannelHostEx_New)),
                  1);
        access_ = OruAccessControl_New(ORU_ACCESS_CONTROL_SIDE_SHARER);
        ASSERT_NE(access_, nullptr);
        ASSERT_TRUE(OruAccessControl_RegisterCallback(
            access_, "Write", OruCallback_Proc(quor::session_test::FrameRecorder::Write), &sent_));
        ORU_ACCESS_CONTROL_LIST list{};
        list.count = 1;
        list.defs[0] = {ORU_ACCESS_CONTROL_CLIPBOARD, ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE};
        ASSERT_TRUE(OruAccessControl_SetList(access_, &list));
        manager_ = OruChannelManager_New(TRUE, FALSE, access_);
        ASSERT_NE(manager_, nullptr);
        ASSERT_EQ(OruChannelManager_Load(manager_), 1);
        host_ = OruChannelManager_GetChannelHost(manager_);
        local_ = static_cast<OruLocalChannel*>(
            OruChannelManager_GetLocalHandle(manager_, ORU_CHANNEL_NAME_LOCAL));
    }
    void TearDown() override
    {
        OruChannelManager_Free(manager_);
        OruAccessControl_Free(access_);
        (void)OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST, nullptr);
        ManualTicks::TearDown();
    }
    /* Sends an access request to the local channel, as the sharing side's
     * "OnRequest" handler does. */
    int SendRequest(uint16_t id, uint16_t timeout)
    {
        OruLocalChannel_SetAccessControl(local_, access_);
        uint8_t body[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                           static_cast<uint8_t>(timeout), static_cast<uint8_t>(timeout >> 8)};
        ORU_IO_REQUEST irp;
        OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ, body, sizeof(body));
        const int sent = OruChannelManager_LocalSendIrp(manager_, ORU_CHANNEL_NAME_LOCAL, &irp);
        OruIoRequest_Free(&irp);
        return sent;
    }
    OruAccessControlWindowController* WaitForWindow(OruLocalChannelEx* local)
    {
        PumpEventsUntil([&] { return local->manager->accessControlWindow() != nullptr; }, kWaitMs);
        return local->manager->accessControlWindow();
    }

    quor::session_test::FrameRecorder sent_;
    OruAccessControl* access_ = nullptr;
    OruChannelManager* manager_ = nullptr;
    OruChannelHost* host_ = nullptr;
    OruLocalChannel* local_ = nullptr;
};

// The local channel's object is the one "GetByName" gives for "OruLocal",
// the chat object the one for "OruChat", the file-transfer object the one
// for "OruFileTransfer"; the other channels are accepted and have none yet.
TEST_F(ChannelHostEx, CallbacksByName)
{
    ASSERT_NE(host_, nullptr);
    ASSERT_NE(local_, nullptr);
    auto* local = static_cast<OruLocalChannelEx*>(
        OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_LOCAL));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->channel, local_);
    EXPECT_EQ(local_->userContext, local);
    EXPECT_EQ(OruLocalChannel_GetChannelByName(local_, ORU_CHANNEL_NAME_LOCAL), local);
    /* The chat object made with the record is there before any chat
     * channel; an Open replaces it and its Close lets it go. */
    void* firstChat = OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_CHAT);
    EXPECT_NE(firstChat, nullptr);
    EXPECT_EQ(OruChannelHost_OpenChannel(host_, ORU_CHANNEL_NAME_CHAT, nullptr, 0, nullptr), 1);
    void* openedChat = OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_CHAT);
    EXPECT_NE(openedChat, nullptr);
    EXPECT_NE(openedChat, firstChat);
    EXPECT_EQ(OruChannelHost_CloseChannel(host_, ORU_CHANNEL_NAME_CHAT, nullptr), 1);
    EXPECT_EQ(OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_CHAT), nullptr);
    OruFileTransferChannel* transfers = OruFileTransferChannel_New(TRUE);
    ASSERT_NE(transfers, nullptr);
    EXPECT_EQ(
        OruChannelHost_OpenChannel(host_, ORU_CHANNEL_NAME_FILE_TRANSFER, transfers, 0, nullptr),
        1);
    auto* object = static_cast<OruFileTransferChannelEx*>(
        OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_FILE_TRANSFER));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->channel, transfers);
    EXPECT_EQ(OruFileTransferChannelEx_IsIncoming(object), 1);
    EXPECT_EQ(OruChannelHost_CloseChannel(host_, ORU_CHANNEL_NAME_FILE_TRANSFER, nullptr), 1);
    EXPECT_EQ(OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_FILE_TRANSFER), nullptr);
    EXPECT_EQ(transfers->context, nullptr);
    OruFileTransferChannel_Free(transfers);
    /* The object itself goes on the GUI thread. */
    QApplication::processEvents();
    /* The exec channel's object is made from its channel record: none, no object. */
    EXPECT_EQ(OruChannelHost_OpenChannel(host_, ORU_CHANNEL_NAME_EXEC, nullptr, 0, nullptr), -1);
    EXPECT_EQ(OruChannelHost_CloseChannel(host_, ORU_CHANNEL_NAME_EXEC, nullptr), 1);
    for (const char* name : {ORU_CHANNEL_NAME_CLIPBOARD, "OruOther"})
    {
        EXPECT_EQ(OruChannelHost_OpenChannel(host_, name, nullptr, 0, nullptr), 1) << name;
        EXPECT_EQ(OruChannelHost_StartChannel(host_, name, nullptr), 1) << name;
        EXPECT_EQ(OruChannelHost_GetChannelByName(host_, name), nullptr) << name;
        EXPECT_EQ(OruChannelHost_CloseChannel(host_, name, nullptr), 1) << name;
    }
    /* Without a file-transfer or chat object the show requests do nothing. */
    for (uint32_t type : {ORU_CHANNEL_IRP_SHOW_FILE_TRANSFERS, ORU_CHANNEL_IRP_SHOW_SEND_FILE,
                          ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW})
    {
        ORU_IO_REQUEST irp;
        OruChannelManager_IrpInit(&irp, type, nullptr, 0);
        EXPECT_EQ(OruChannelManager_LocalSendIrp(manager_, ORU_CHANNEL_NAME_LOCAL, &irp), 0);
    }
    EXPECT_EQ(OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_LOCAL), local);
}

std::vector<int> gWindowCalls; /* per call: the entry count a show saw, -1 for a load */

// The file-transfer object's window is made when its channel opens; a window call posted for it
// reaches it while the channel is open; one queued before the close, or posted after it with the
// pointer looked up before, never does.
TEST_F(ChannelHostEx, PostedWindowCallsNeverReachAClosedObject)
{
    static const OruChannelHostWindows windows = {
        [](void* object)
        {
            gWindowCalls.push_back(
                OruFileTransferChannelEx_GetCount(static_cast<OruFileTransferChannelEx*>(object)));
        },
        nullptr, nullptr, [](void*) { gWindowCalls.push_back(-1); }};
    gWindowCalls.clear();
    OruChannelHostWindows_Set(&windows);
    OruFileTransferChannel* transfers = OruFileTransferChannel_New(TRUE);
    ASSERT_NE(transfers, nullptr);
    ASSERT_EQ(
        OruChannelHost_OpenChannel(host_, ORU_CHANNEL_NAME_FILE_TRANSFER, transfers, 0, nullptr),
        1);
    void* object = OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_FILE_TRANSFER);
    ASSERT_NE(object, nullptr);
    OruChannelHostWindows_Post(object, &OruChannelHostWindows::ShowFileTransfers, "t");
    QApplication::processEvents();
    /* The window was made with the object, then shown. */
    EXPECT_EQ(gWindowCalls, (std::vector<int>{-1, 0}));

    OruChannelHostWindows_Post(object, &OruChannelHostWindows::ShowFileTransfers, "t");
    EXPECT_EQ(OruChannelHost_CloseChannel(host_, ORU_CHANNEL_NAME_FILE_TRANSFER, nullptr), 1);
    /* The object's deletion is queued now; this call comes after it. */
    OruChannelHostWindows_Post(object, &OruChannelHostWindows::ShowFileTransfers, "t");
    for (int i = 0; i < 3; i++)
        QApplication::processEvents();
    EXPECT_EQ(gWindowCalls, (std::vector<int>{-1, 0}));
    OruChannelHostWindows_Set(nullptr);
    OruFileTransferChannel_Free(transfers);
}

// An access request from the local channel shows the prompt; Accept
// enables the feature and sends ACCESS {2, flags 0, clipboard, 0}; Deny
// sends reason 1 with flags 0x80.
TEST_F(ChannelHostEx, AccessRequestAnswered)
{
    auto* local = static_cast<OruLocalChannelEx*>(
        OruChannelHost_GetChannelByName(host_, ORU_CHANNEL_NAME_LOCAL));
    ASSERT_NE(local, nullptr);
    const struct
    {
        bool accept;
        std::vector<uint8_t> body;
    } cases[] = {{false, {2, 0x80, 3, 0, 1, 0}}, {true, {2, 0, 3, 0, 0, 0}}};
    for (const auto& c : cases)
    {
        sent_.frames.clear();
        ASSERT_EQ(SendRequest(ORU_ACCESS_CONTROL_CLIPBOARD, 30), 0);
        OruAccessControlWindowController* window = WaitForWindow(local);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->lblMessage()->text(), QStringLiteral("Clipboard"));
        if (c.accept)
            window->onAccept();
        else
            window->onDeny();
        ASSERT_EQ(sent_.frames.size(), 1u) << c.accept;
        EXPECT_EQ(sent_.frames[0].body, c.body) << c.accept;
        EXPECT_EQ(OruAccessControl_IsEnabled(access_, ORU_ACCESS_CONTROL_CLIPBOARD) == TRUE,
                  c.accept);
    }
}

// The local channel's show-chat request shows the window of the chat
// object that the host made when the chat channel opened.
TEST_F(ChannelHostEx, ShowChatRequestShowsTheChatWindow)
{
    ChatChannelIface* chat = OruChatChannel_New();
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(OruChannelHost_OpenChannel(host_, ORU_CHANNEL_NAME_CHAT, chat, 0, nullptr), 1);
    OruChannelHostWindows windows{};
    windows.ShowChatWindow = OruChatChannelEx_ShowObject;
    OruChannelHostWindows_Set(&windows);
    auto shown = []
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<quor::app::OruChatWindowController*>(widget) && widget->isVisible())
                return true;
        return false;
    };
    EXPECT_FALSE(shown());
    ORU_IO_REQUEST irp;
    OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, nullptr, 0);
    EXPECT_EQ(OruChannelManager_LocalSendIrp(manager_, ORU_CHANNEL_NAME_LOCAL, &irp), 0);
    OruIoRequest_Free(&irp);
    PumpEventsUntil(shown, kWaitMs);
    EXPECT_TRUE(shown());
    OruChannelHostWindows_Set(nullptr);
    EXPECT_EQ(OruChannelHost_CloseChannel(host_, ORU_CHANNEL_NAME_CHAT, chat), 1);
    /* The window and the object go on the GUI thread. */
    PumpEventsUntil([&] { return !shown(); }, kWaitMs);
    EXPECT_FALSE(shown());
    OruChatChannel_Free(chat);
}

} // namespace
