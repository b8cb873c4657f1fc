/*
 * Desktop notifications through the freedesktop notification service on the
 * session bus (org.freedesktop.Notifications). Each notification replaces
 * the previous one of this process. The body is escaped, since daemons
 * read markup in it. Without a session bus or a notification
 * daemon nothing is shown and nothing is reported. GUI thread.
 */
#pragma once

#include <cstdint>

#include <QString>

class OruUserNotificationController
{
public:
    static OruUserNotificationController& sharedInstance();

    /* Sends the notification without waiting for the daemon; false when no
     * session bus answers. */
    bool deliverNotification(const QString& title, const QString& text);

    /* Sends to the D-Bus connection of that name (made with
     * QDBusConnection::connectToBus) instead of the session bus; an empty
     * name goes back to the session bus. */
    void useConnection(const QString& connectionName) { connectionName_ = connectionName; }
    /* The daemon's id of the last notification, which the next one
     * replaces; 0 before the daemon answered. */
    uint32_t lastId() const { return lastId_; }

    /* The notification body as the daemon gets it: markup characters
     * escaped, so that the text shows as it stands. */
    static QString bodyText(const QString& text);

private:
    OruUserNotificationController() = default;
    uint32_t lastId_ = 0;
    QString connectionName_;
};
