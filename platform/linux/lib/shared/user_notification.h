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

private:
    OruUserNotificationController() = default;
    uint32_t lastId_ = 0;
};
