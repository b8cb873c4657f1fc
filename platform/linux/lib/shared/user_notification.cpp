/*
 * Desktop notifications (user_notification.h). The call is asynchronous so
 * that a missing or slow daemon never blocks the GUI thread; the id of the
 * daemon's answer is kept so that the next notification replaces it.
 */
#include "platform/linux/lib/shared/user_notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

OruUserNotificationController& OruUserNotificationController::sharedInstance()
{
    static OruUserNotificationController instance;
    return instance;
}

QString OruUserNotificationController::bodyText(const QString& text)
{
    return text.toHtmlEscaped();
}

bool OruUserNotificationController::deliverNotification(const QString& title, const QString& text)
{
    QDBusConnection bus = connectionName_.isEmpty() ? QDBusConnection::sessionBus()
                                                    : QDBusConnection(connectionName_);
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    message << QStringLiteral("Quor Oru") << lastId_ << QStringLiteral("quor-oru") << title
            << bodyText(text) << QStringList() << QVariantMap() << static_cast<int32_t>(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this](QDBusPendingCallWatcher* call)
                     {
                         QDBusPendingReply<uint32_t> reply = *call;
                         if (reply.isValid())
                             lastId_ = reply.value();
                         call->deleteLater();
                     });
    return true;
}
