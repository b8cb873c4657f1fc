/*
 * The access prompt of the sharing side: a viewer asks for a right it does
 * not hold yet (viewing, interaction, clipboard, file transfer, remote
 * execution, chat), the local channel hands the request to the manager of
 * its channel object, and the local user sees a small window with the right,
 * Accept and Deny and a countdown. The answer goes back through the local
 * channel as a reason: 0 granted, 1 denied (also when the window is closed
 * any other way), 2 timed out. One request is shown at a time; a request
 * while one is showing gets neither a window nor an answer (the viewer's own
 * time-out applies).
 *
 * OruAccessControlWindowController is the window: its title, the requested
 * right and the countdown label; the first tick runs when the countdown
 * starts, then one each second. A time-out of 0 counts as 30 seconds.
 *
 * OruAccessControlManager (one per local channel object) takes the request
 * on the local channel's worker, shows the window on the GUI thread, asks
 * the window system for the user's attention and sends the answer when the
 * window closes. Freeing the manager closes an open window without an
 * answer, queued to the GUI thread: it never waits for that thread, so a
 * session thread that the GUI thread waits for may free it. Not on the
 * thread of a request it is taking.
 *
 * Threads: onAccessControlRequest on the local channel's worker; the window
 * and everything else on the GUI thread. processingRequest is atomic: it is
 * set on the worker before the GUI thread sees the request.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QDialog>

#include "core/access_control.h"

class QLabel;
class QPushButton;
class QTimer;
struct oru_local_channel_ex;

/* The request being shown: the access-control object (kept for the caller,
 * the manager leaves it unset), the local channel object that asked, the
 * feature and the time-out in seconds. */
typedef struct oru_access_control_request
{
    OruAccessControl* access;
    oru_local_channel_ex* channel;
    uint16_t accessId;
    uint16_t timeout;
} oru_access_control_request;

namespace quor::app
{

/* Result codes of the window. */
inline constexpr int kAccessPromptAccepted = ORU_ACCESS_REASON_SUCCESS;
inline constexpr int kAccessPromptDenied = ORU_ACCESS_REASON_DENIED;
inline constexpr int kAccessPromptTimedOut = ORU_ACCESS_REASON_TIMEOUT;

/* The countdown that a time-out of 0 stands for. */
inline constexpr uint16_t kAccessPromptDefaultTimeout = ORU_ACCESS_DEFAULT_TIMEOUT;

class OruAccessControlWindowController : public QDialog
{
    Q_OBJECT

public:
    /* The window for feature accessId and timeout seconds (0: 30): title,
     * texts and the requested right; result 1. The countdown starts with
     * startCountdown(). */
    OruAccessControlWindowController(uint16_t accessId, uint16_t timeout,
                                     QWidget* parent = nullptr);

    /* Runs the first tick at once, then starts the repeating timer (unless
     * the first tick closed the window). */
    void startCountdown();

    /* Accept and Deny: result 0 or 1, and the window closes. */
    void onAccept();
    void onDeny();

    /* One second less; from 1 the window closes with result 2. Then the
     * label shows the seconds left. Nothing once the window has closed. */
    void timerTick();

    int result() const { return result_; }
    uint16_t accessId() const { return accessId_; }
    uint16_t timeout() const { return timeout_; }
    QLabel* lblMessage() const { return lblMessage_; }
    QLabel* lblTimeout() const { return lblTimeout_; }
    QPushButton* acceptButton() const { return btnAccept_; }
    QPushButton* denyButton() const { return btnDeny_; }
    QTimer* timer() const { return timer_; }
    bool isClosed() const { return closed_; }

    /* The i18n key of a feature's text in the window, NULL for an unknown
     * feature (the label then stays as it is). */
    static const char* featureKey(uint16_t accessId);

    /* The timer's period for windows made afterwards, 1000 ms by default;
     * 0 starts no timer (the caller ticks: tests). GUI thread. */
    static void setTimerIntervalMs(int intervalMs);

    /* Every way of closing the window (buttons, Escape, the title bar, the
     * time-out) ends here: the timer stops and windowWillClose is emitted
     * once. */
    void done(int code) override;

signals:
    void windowWillClose();

private:
    uint16_t accessId_;
    uint16_t timeout_;
    int result_ = kAccessPromptDenied;
    bool closed_ = false;
    QLabel* lblMessage_ = nullptr;
    QLabel* lblTimeout_ = nullptr;
    QPushButton* btnAccept_ = nullptr;
    QPushButton* btnDeny_ = nullptr;
    QTimer* timer_ = nullptr;
};

class OruAccessControlManager
{
public:
    OruAccessControlManager();
    /* Closes an open window without answering and forgets the channel. */
    ~OruAccessControlManager();
    OruAccessControlManager(const OruAccessControlManager&) = delete;
    OruAccessControlManager& operator=(const OruAccessControlManager&) = delete;

    /* Shows the prompt for channel's request unless one is open (then the
     * request is dropped without an answer). Local channel's worker. */
    void onAccessControlRequest(oru_local_channel_ex* channel, uint16_t accessId, uint16_t timeout);

    bool processingRequest() const { return processingRequest_.load(); }
    /* The open window, or NULL. GUI thread. */
    OruAccessControlWindowController* accessControlWindow() const;

private:
    struct Link;
    void show(const oru_access_control_request& request);
    void windowWillClose(OruAccessControlWindowController* window);

    std::shared_ptr<Link> link_;
    std::atomic<bool> processingRequest_{false};
    oru_access_control_request request_{}; /* GUI thread */
};

} // namespace quor::app
