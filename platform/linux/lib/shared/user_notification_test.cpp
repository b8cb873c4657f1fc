/*
 * Desktop notifications against a notification daemon of our own
 * (tests/peers/notification_daemon.py) on a private bus started with
 * dbus-daemon: what the daemon receives, the replacement of the previous
 * notification, and silence without a daemon or a bus.
 */
#include "platform/linux/lib/shared/user_notification.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/temp_folder.h"

namespace
{

const char kConnection[] = "oru-notification-test";

class Notifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->Address().isEmpty()) << bus_->Output();
        ASSERT_TRUE(QDBusConnection::connectToBus(bus_->Address(), QString::fromLatin1(kConnection))
                        .isConnected());
        OruUserNotificationController::sharedInstance().useConnection(
            QString::fromLatin1(kConnection));
    }

    void TearDown() override
    {
        OruUserNotificationController::sharedInstance().useConnection(QString());
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnection));
        if (daemon_)
            daemon_->Terminate();
        daemon_.reset();
        bus_.reset();
    }

    void StartDaemon()
    {
        daemon_ = std::make_unique<OruTestProcess>(
            std::vector<std::string>{ORU_PYTHON, ORU_PEERS_DIR "/notification_daemon.py",
                                     RecordPath().toStdString()},
            std::vector<std::string>{bus_->Variable()});
        ASSERT_TRUE(daemon_->WaitFor("ready\n", quor::test::Scaled(10000))) << daemon_->Output();
    }

    QString RecordPath() const { return QString::fromStdString(folder_.Path() + "/calls"); }

    /* The calls the daemon recorded. */
    QList<QJsonObject> Calls() const
    {
        QList<QJsonObject> calls;
        QFile file(RecordPath());
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                calls.append(QJsonDocument::fromJson(line).object());
        return calls;
    }

    /* A round trip to the bus daemon: answers to calls sent before it have
     * arrived once it returns; they are then handled and their watchers
     * deleted. */
    void Sync()
    {
        QDBusConnection bus(QString::fromLatin1(kConnection));
        (void)bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetId")),
                       QDBus::Block, 10000);
        PumpEventsUntil([] { return false; }, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    quor::test::TempFolder folder_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<OruTestProcess> daemon_;
};

/* The daemon gets the title as it stands and the body escaped; the second
 * notification replaces the first. */
TEST_F(Notifications, DeliveredAndReplaced)
{
    StartDaemon();
    OruUserNotificationController& controller = OruUserNotificationController::sharedInstance();
    const uint32_t before = controller.lastId();
    ASSERT_TRUE(controller.deliverNotification(QStringLiteral("Title <i>"),
                                               QStringLiteral("<b>bold</b> & \"q\"")));
    PumpEventsUntil([&] { return Calls().size() == 1 && controller.lastId() != before; }, 10000);
    ASSERT_EQ(Calls().size(), 1);
    const QJsonObject first = Calls()[0];
    EXPECT_EQ(first.value(QStringLiteral("app")).toString(), QStringLiteral("Quor Oru"));
    EXPECT_EQ(first.value(QStringLiteral("summary")).toString(), QStringLiteral("Title <i>"));
    EXPECT_EQ(first.value(QStringLiteral("body")).toString(),
              QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;"));
    EXPECT_EQ(first.value(QStringLiteral("replaces")).toInt(), static_cast<int>(before));
    const int id = first.value(QStringLiteral("id")).toInt();
    EXPECT_EQ(controller.lastId(), static_cast<uint32_t>(id));

    ASSERT_TRUE(controller.deliverNotification(QStringLiteral("Second"), QStringLiteral("two")));
    PumpEventsUntil([&] { return Calls().size() == 2; }, 10000);
    ASSERT_EQ(Calls().size(), 2);
    EXPECT_EQ(Calls()[1].value(QStringLiteral("replaces")).toInt(), id);
    EXPECT_EQ(Calls()[1].value(QStringLiteral("body")).toString(), QStringLiteral("two"));
    Sync();
    EXPECT_EQ(controller.lastId(), static_cast<uint32_t>(id));
}

/* With a bus but no daemon the call goes nowhere and changes nothing; with
 * no bus at all the controller says so. */
TEST_F(Notifications, SilentWithoutDaemonOrBus)
{
    OruUserNotificationController& controller = OruUserNotificationController::sharedInstance();
    const uint32_t before = controller.lastId();
    EXPECT_TRUE(controller.deliverNotification(QStringLiteral("t"), QStringLiteral("x")));
    Sync();
    EXPECT_EQ(controller.lastId(), before);
    controller.useConnection(QStringLiteral("no-such-connection"));
    EXPECT_FALSE(controller.deliverNotification(QStringLiteral("t"), QStringLiteral("x")));
}

/* Markup characters are escaped; other text, line breaks included, stays. */
TEST(NotificationBody, Escaping)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"a < b > c", "a &lt; b &gt; c"},
        {"<a href='x'>y</a>", "&lt;a href='x'&gt;y&lt;/a&gt;"},
        {"&amp;", "&amp;amp;"},
        {"line\nbreak", "line\nbreak"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(OruUserNotificationController::bodyText(QString::fromUtf8(in)),
                  QString::fromUtf8(out))
            << in;
}

} // namespace
