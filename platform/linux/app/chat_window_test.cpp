/*
 * The chat object and the chat window offscreen, against a chat record
 * whose channel operations are test doubles: the history folder's name,
 * the handlers' flags and callbacks, the transcript's trim, the message
 * field's limit, the overlay, plain-text insertion and a failed send.
 */
#include "platform/linux/app/chat_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTextEdit>

#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/chat_channel_ex.h"
#include "platform/linux/app/main_window_model.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "utils/i18n.h"

namespace
{

using quor::app::OruChatWindowController;

QString Text(const char* key)
{
    const char* text = OruT(key);
    return QString::fromUtf8(text ? text : key);
}

/* A chat record whose operations answer from static state. */
struct FakeChat
{
    static inline int sendResult = 1;
    static inline std::string lastSent;

    FakeChat()
    {
        record = OruChatChannel_New();
        record->GetFriendlyName = [](ChatChannelIface*) { return strdup("Me"); };
        record->GetRemoteFriendlyName = [](ChatChannelIface*) { return strdup("<i>Peer</i>"); };
        record->SetFriendlyName = [](ChatChannelIface*, const char*) {};
        record->SetStatus = [](ChatChannelIface*, uint8_t, const char*) {};
        record->GetCapabilities = [](ChatChannelIface*) -> uint32_t { return 4; };
        record->SetCapabilities = [](ChatChannelIface*, uint32_t) {};
        record->SendText = [](ChatChannelIface*, const char* text, uint8_t)
        {
            lastSent = text;
            return sendResult;
        };
        settings = OruSettings_New(0, nullptr);
    }
    ~FakeChat()
    {
        OruSettings_Free(settings);
        OruChatChannel_Free(record);
    }
    ChatChannelIface* record;
    OruSettings* settings;
};

TEST(ChatObject, LogPathNames)
{
    FakeChat fake;
    ASSERT_GE(OruSettings_SetStringOption(fake.settings, "ChatLogPath", "/base"), 0);
    const struct
    {
        const char* target;
        BOOL incoming;
        const char* expected; /* NULL: no history */
    } cases[] = {
        {"123456789", FALSE, "/base/ChatHistory-123456789"},
        {"../../etc/x", FALSE, "/base/ChatHistory-.._.._etc_x"},
        {"a/b", TRUE, "/base/ChatHistory-Incoming"},
        {"", FALSE, nullptr},
        {".", FALSE, nullptr},
        {"..", FALSE, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        OruSettings_SetTargetId(fake.settings, c.target);
        OruChatChannelEx* chat = OruChatChannelEx_New(nullptr, c.incoming, fake.settings);
        ASSERT_NE(chat, nullptr);
        char* path = OruChatChannelEx_GetLogPath(chat);
        if (c.expected)
        {
            ASSERT_NE(path, nullptr);
            EXPECT_STREQ(path, c.expected);
        }
        else
            EXPECT_EQ(path, nullptr) << path;
        free(path);
        OruChatChannelEx_Free(chat);
    }
    ASSERT_GE(OruSettings_SetBoolOption(fake.settings, "ChatLogEnabled", FALSE), 0);
    OruChatChannelEx* chat = OruChatChannelEx_New(nullptr, TRUE, fake.settings);
    EXPECT_EQ(OruChatChannelEx_GetLogPath(chat), nullptr);
    OruChatChannelEx_Free(chat);
}

/* The start gives the channel the user's name: the configured one, else the
 * machine's and the user's ("host/user") as the main window names the user,
 * never the "unknown" text. */
TEST(ChatObject, StartNamesTheLocalUser)
{
    static std::string given;
    const struct
    {
        const char* configured; /* NULL: none */
        std::string expected;
    } cases[] = {
        {nullptr, quor::app::OruMainWindow_DefaultFriendlyName()},
        {"", quor::app::OruMainWindow_DefaultFriendlyName()},
        {"Desk", "Desk"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.configured ? c.configured : "(none)");
        FakeChat fake;
        fake.record->SetFriendlyName = [](ChatChannelIface*, const char* name) { given = name; };
        if (c.configured)
        {
            ASSERT_GE(OruSettings_SetFriendlyName(fake.settings, c.configured), 0);
        }
        OruChatChannelEx* chat = OruChatChannelEx_New(fake.record, FALSE, fake.settings);
        ASSERT_NE(chat, nullptr);
        given.clear();
        fake.record->OnStart(fake.record);
        EXPECT_EQ(given, c.expected);
        EXPECT_NE(given, Text("unknown").toStdString());
        OruChatChannelEx_Free(chat);
    }
}

TEST(ChatObject, HandlersSetFlagsAndFire)
{
    FakeChat fake;
    OruChatChannelEx* chat = OruChatChannelEx_New(fake.record, FALSE, fake.settings);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(fake.record->context, chat);
    EXPECT_TRUE(OruChatChannelEx_HasChannel(chat));
    EXPECT_FALSE(OruChatChannelEx_IsIncoming(chat));
    EXPECT_EQ(OruChatChannelEx_GetRemoteFriendlyName(chat), Text("unknown").toStdString());
    static int shown = 0;
    static uint32_t syncedAt = 0;
    ASSERT_TRUE(OruChatChannelEx_RegisterCallback(
        chat, "OnShow", OruCallback_Proc(+[](void*, OruChatChannelEx*) { shown++; }), nullptr));
    ASSERT_TRUE(OruChatChannelEx_RegisterCallback(
        chat, "OnSync",
        OruCallback_Proc(+[](void*, OruChatChannelEx*, uint32_t at) { syncedAt = at; }), nullptr));
    OruChatChannelEx_Show(chat);
    EXPECT_EQ(shown, 1);
    fake.record->OnSync(fake.record, 77, 4, "Peer", 1, "");
    EXPECT_EQ(syncedAt, 77u);
    EXPECT_TRUE(OruChatChannelEx_IsSynced(chat));
    EXPECT_EQ(OruChatChannelEx_GetRemoteFriendlyName(chat), "<i>Peer</i>");
    fake.record->OnNameChange(fake.record, 78, "x");
    EXPECT_TRUE(OruChatChannelEx_IsNameChanged(chat));
    /* Unregistered: no callback fires. */
    ASSERT_TRUE(OruChatChannelEx_RegisterCallback(chat, "OnShow", nullptr, nullptr));
    OruChatChannelEx_Show(chat);
    EXPECT_EQ(shown, 1);
    OruChatChannelEx_Free(chat);
    /* The record no longer points at the freed object. */
    EXPECT_EQ(fake.record->context, nullptr);
    EXPECT_EQ(fake.record->OnSync, nullptr);
    EXPECT_EQ(OruChatChannelEx_SendText(nullptr, "x"), -1);
}

TEST(ChatWindow, TrimCount)
{
    std::u16string text(125000, u'a');
    EXPECT_EQ(quor::app::OruChatTrimCount(text), 0u);
    text.push_back(u'b');                                      /* 125,001 */
    EXPECT_EQ(quor::app::OruChatTrimCount(text), text.size()); /* no line end */
    text[24998] = u'\n';
    text[25010] = u'\n';
    EXPECT_EQ(quor::app::OruChatTrimCount(text), 25011u);
    text[24999] = u'\n';
    EXPECT_EQ(quor::app::OruChatTrimCount(text), 25000u);
}

class ChatWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        FakeChat::sendResult = 1;
        chat = OruChatChannelEx_New(fake.record, FALSE, fake.settings);
        ASSERT_NE(chat, nullptr);
    }
    void TearDown() override
    {
        delete window;
        OruChatChannelEx_Free(chat);
    }
    void Open()
    {
        window = new OruChatWindowController(chat);
        window->show();
    }
    QString Transcript() const { return window->transcript()->toPlainText(); }

    FakeChat fake;
    OruChatChannelEx* chat = nullptr;
    OruChatWindowController* window = nullptr;
};

TEST_F(ChatWindowTest, SyncBeforeLoadHidesOverlay)
{
    fake.record->OnSync(fake.record, 1, 4, "Peer", 1, "");
    Open();
    EXPECT_FALSE(window->messageField()->isEnabled());
    PumpEventsUntil([&] { return window->overlay()->isHidden(); }, 10000);
    EXPECT_TRUE(window->overlay()->isHidden());
    EXPECT_TRUE(window->messageField()->isEnabled());
    EXPECT_EQ(window->remoteName(), QStringLiteral("<i>Peer</i>"));
}

TEST_F(ChatWindowTest, OverlayWaitsForSync)
{
    Open();
    EXPECT_FALSE(window->overlay()->isHidden());
    EXPECT_EQ(window->overlayLabel()->text(), Text("wndChat.lblMessageStarting"));
    fake.record->OnSync(fake.record, 1, 4, "Peer", 1, "");
    PumpEventsUntil([&] { return window->overlay()->isHidden(); }, 10000);
    EXPECT_TRUE(window->overlay()->isHidden());
}

TEST_F(ChatWindowTest, NoChannelShowsNotAvailable)
{
    OruChatChannelEx* lone = OruChatChannelEx_New(nullptr, TRUE, fake.settings);
    OruChatWindowController view(lone);
    EXPECT_EQ(view.overlayLabel()->text(), Text("wndChat.lblMessageChatNotReady"));
    OruChatChannelEx_Free(lone);
}

TEST_F(ChatWindowTest, PeerTextIsPlain)
{
    Open();
    fake.record->OnSync(fake.record, 1, 4, "Peer", 1, "");
    fake.record->OnText(fake.record, 0, 1, 7, "<b>x</b>");
    PumpEventsUntil([&] { return Transcript().contains(QStringLiteral("<b>x</b>")); }, 10000);
    EXPECT_TRUE(Transcript().contains(QStringLiteral("<i>Peer</i>:\n\n<b>x</b>\n")));
}

TEST_F(ChatWindowTest, MessageLineAndLimits)
{
    Open();
    window->appendMessage(QDateTime(QDate(2026, 1, 2), QTime(14, 5, 9)), 0, QStringLiteral("Me"),
                          QStringLiteral("hello"));
    EXPECT_EQ(Transcript(), QStringLiteral("\n02:05:09 PM  Me:\n\nhello\n"));

    window->messageField()->setEnabled(true);
    window->messageField()->insert(QString(600, QLatin1Char('p')));
    EXPECT_EQ(window->messageField()->text().size(), 512);
}

TEST_F(ChatWindowTest, FailedSendKeepsText)
{
    Open();
    window->messageField()->setText(QStringLiteral("keep me"));
    FakeChat::sendResult = -1;
    window->sendMessage();
    EXPECT_EQ(window->messageField()->text(), QStringLiteral("keep me"));
    EXPECT_TRUE(Transcript().contains(
        QStringLiteral("*** %1 ***").arg(Text("wndChat.lblMessageSendError"))));
    FakeChat::sendResult = 1;
    window->sendMessage();
    EXPECT_EQ(FakeChat::lastSent, "keep me");
    EXPECT_TRUE(window->messageField()->text().isEmpty());
    /* Blank text is not sent. */
    FakeChat::lastSent.clear();
    window->messageField()->setText(QStringLiteral("   "));
    window->sendMessage();
    EXPECT_TRUE(FakeChat::lastSent.empty());
}

TEST_F(ChatWindowTest, TranscriptTrimmedByWholeLines)
{
    Open();
    /* Lines of 99 characters and a line end: 1,250 of them hold 125,000. */
    QString lines;
    for (int i = 0; i < 1250; i++)
        lines += QString(99, QLatin1Char('a' + i % 26)) + QLatin1Char('\n');
    window->transcript()->setPlainText(lines);
    window->appendBanner(0, QString());
    const QString text = Transcript();
    const QString banner = QStringLiteral("\n*** %1 ***\n").arg(Text("wndChat.lblEndOfHistory"));
    EXPECT_TRUE(text.startsWith(banner)) << text.left(80).toStdString();
    /* 25,000 characters cover lines 0..249: line 250 comes first. */
    EXPECT_EQ(text.mid(banner.size(), 99), QString(99, QLatin1Char('a' + 250 % 26)));
    EXPECT_LT(text.size(), 101000);
}

TEST_F(ChatWindowTest, DestroyedWindowLeavesNoCallback)
{
    Open();
    delete window;
    window = nullptr;
    EXPECT_EQ(OruCallback_Find(chat->callbacks, "OnShow", TRUE), nullptr);
    EXPECT_EQ(OruCallback_Find(chat->callbacks, "OnText", TRUE), nullptr);
}

} // namespace
