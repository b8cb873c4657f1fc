/*
 * The access prompt: its window and its manager (access_control_window.h).
 */
#include "platform/linux/app/access_control_window.h"

#include <mutex>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/linux/app/channel_host_ex.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"

#define TAG "OruAccessControlManager"

namespace quor::app
{

namespace
{

std::atomic<int> gTimerIntervalMs{1000};

struct FeatureText
{
    uint16_t id;
    const char* key;
};

constexpr FeatureText kFeatureTexts[] = {
    {ORU_ACCESS_CONTROL_VIEWING, "wndAccessCtrl.lblViewing"},
    {ORU_ACCESS_CONTROL_INTERACT, "wndAccessCtrl.lblInteraction"},
    {ORU_ACCESS_CONTROL_CLIPBOARD, "wndAccessCtrl.lblClipboard"},
    {ORU_ACCESS_CONTROL_FILE_TRANSFER, "wndAccessCtrl.lblFileTransfer"},
    {ORU_ACCESS_CONTROL_EXEC, "wndAccessCtrl.lblRemoteExec"},
    {ORU_ACCESS_CONTROL_CHAT, "wndAccessCtrl.lblChat"},
};

QLabel* TextLabel(QWidget* parent, const char* key)
{
    auto* label = new QLabel(parent);
    OruI18n_SetTitleKey(label, key);
    return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* key)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    OruI18n_SetTitleKey(button, key);
    return button;
}

} // namespace

/* ---- The window ---- */

OruAccessControlWindowController::OruAccessControlWindowController(uint16_t accessId,
                                                                   uint16_t timeout,
                                                                   QWidget* parent)
    : QDialog(parent), accessId_(accessId),
      timeout_(timeout ? timeout : kAccessPromptDefaultTimeout)
{
    setObjectName(QStringLiteral("OruAccessControlWindowController"));
    /* The local user should see the request over what they are doing. */
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    OruI18n_SetTitleKey(this, "wndAccessCtrl.title");

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    grid->addWidget(TextLabel(this, "wndAccessCtrl.lblReqText"), 0, 0);
    lblMessage_ = new QLabel(this);
    lblMessage_->setObjectName(QStringLiteral("lblMessage"));
    lblMessage_->setTextFormat(Qt::PlainText);
    QFont bold = lblMessage_->font();
    bold.setBold(true);
    lblMessage_->setFont(bold);
    grid->addWidget(lblMessage_, 0, 1);
    grid->addWidget(TextLabel(this, "wndAccessCtrl.lblTime"), 1, 0);
    lblTimeout_ = new QLabel(this);
    lblTimeout_->setObjectName(QStringLiteral("lblTimeout"));
    lblTimeout_->setTextFormat(Qt::PlainText);
    grid->addWidget(lblTimeout_, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnDeny_ = Button(this, "btnDeny", "wndAccessCtrl.btnDeny");
    btnAccept_ = Button(this, "btnAccept", "wndAccessCtrl.btnAccept");
    /* Return never grants a right by accident. */
    btnAccept_->setAutoDefault(false);
    btnDeny_->setDefault(true);
    buttons->addWidget(btnDeny_);
    buttons->addWidget(btnAccept_);
    layout->addLayout(buttons);

    connect(btnAccept_, &QPushButton::clicked, this, &OruAccessControlWindowController::onAccept);
    connect(btnDeny_, &QPushButton::clicked, this, &OruAccessControlWindowController::onDeny);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &OruAccessControlWindowController::timerTick);

    OruI18n_UpdateTree(this);
    if (const char* key = featureKey(accessId_))
        lblMessage_->setText(OruI18nHelper::localisedString(key));
    resize(380, sizeHint().height());
}

const char* OruAccessControlWindowController::featureKey(uint16_t accessId)
{
    for (const FeatureText& text : kFeatureTexts)
        if (text.id == accessId)
            return text.key;
    return nullptr;
}

void OruAccessControlWindowController::setTimerIntervalMs(int intervalMs)
{
    gTimerIntervalMs.store(intervalMs > 0 ? intervalMs : 0);
}

void OruAccessControlWindowController::startCountdown()
{
    timerTick();
    const int interval = gTimerIntervalMs.load();
    if (!closed_ && interval > 0)
        timer_->start(interval);
}

void OruAccessControlWindowController::onAccept()
{
    result_ = kAccessPromptAccepted;
    done(QDialog::Accepted);
}

void OruAccessControlWindowController::onDeny()
{
    result_ = kAccessPromptDenied;
    done(QDialog::Rejected);
}

void OruAccessControlWindowController::timerTick()
{
    if (closed_)
        return;
    const uint16_t was = timeout_;
    timeout_ = was > 0 ? static_cast<uint16_t>(was - 1) : 0;
    if (was <= 1)
    {
        result_ = kAccessPromptTimedOut;
        done(QDialog::Rejected);
    }
    const char* unit = OruT_P("time.second", timeout_);
    lblTimeout_->setText(
        QStringLiteral("%1 %2").arg(timeout_).arg(QString::fromUtf8(unit ? unit : "")));
}

void OruAccessControlWindowController::done(int code)
{
    if (closed_)
        return;
    closed_ = true;
    timer_->stop();
    QDialog::done(code);
    emit windowWillClose();
}

/* ---- The manager ---- */

/* What the GUI thread's work holds on to: the manager while it lives and
 * the open window. The manager is cleared under the lock, and GUI work runs
 * under it, so no queued work or window reaches a freed manager; the
 * window is touched on the GUI thread only. */
struct OruAccessControlManager::Link
{
    std::recursive_mutex lock;
    OruAccessControlManager* manager = nullptr;
    OruAccessControlWindowController* window = nullptr;
};

OruAccessControlManager::OruAccessControlManager() : link_(std::make_shared<Link>())
{
    link_->manager = this;
}

OruAccessControlManager::~OruAccessControlManager()
{
    std::shared_ptr<Link> link = link_;
    {
        std::lock_guard<std::recursive_mutex> guard(link->lock);
        link->manager = nullptr;
    }
    /* The channel closes on a session thread that the GUI thread may be
     * waiting for: the window is closed later, without an answer. */
    OruGui_Post(
        [link]
        {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (OruAccessControlWindowController* window = link->window)
            {
                link->window = nullptr;
                window->done(QDialog::Rejected);
            }
        });
}

OruAccessControlWindowController* OruAccessControlManager::accessControlWindow() const
{
    return link_->window;
}

void OruAccessControlManager::onAccessControlRequest(oru_local_channel_ex* channel,
                                                     uint16_t accessId, uint16_t timeout)
{
    bool idle = false;
    if (!processingRequest_.compare_exchange_strong(idle, true))
    {
        ORU_WLOG_DBG(TAG, "access request %u dropped: another one is open",
                     static_cast<unsigned>(accessId));
        return;
    }
    const oru_access_control_request request = {nullptr, channel, accessId, timeout};
    std::shared_ptr<Link> link = link_;
    OruGui_Post(
        [link, request]
        {
            std::lock_guard<std::recursive_mutex> guard(link->lock);
            if (link->manager)
                link->manager->show(request);
        });
}

void OruAccessControlManager::show(const oru_access_control_request& request)
{
    request_ = request;
    auto* window = new OruAccessControlWindowController(request.accessId, request.timeout);
    link_->window = window;
    std::shared_ptr<Link> link = link_;
    QObject::connect(window, &OruAccessControlWindowController::windowWillClose, window,
                     [link, window]
                     {
                         std::lock_guard<std::recursive_mutex> guard(link->lock);
                         if (link->manager)
                         {
                             link->manager->windowWillClose(window);
                             return;
                         }
                         /* Closed after the manager went: no answer. */
                         if (link->window == window)
                             link->window = nullptr;
                         window->deleteLater();
                     });
    window->show();
    window->raise();
    window->activateWindow();
    /* Critical attention: it lasts until the window is activated or
     * closed, so closing it ends the request too. */
    QApplication::alert(window, 0);
    window->startCountdown();
}

void OruAccessControlManager::windowWillClose(OruAccessControlWindowController* window)
{
    window->deleteLater();
    if (window != link_->window)
        return;
    const int result = window->result();
    const uint16_t reason = static_cast<uint16_t>(result < 0 ? kAccessPromptDenied : result);
    OruLocalChannelEx_SendAccessResponse(request_.channel, request_.accessId, reason);
    link_->window = nullptr;
    request_ = {};
    processingRequest_.store(false);
}

} // namespace quor::app
