#include "platform/linux/app/oauth_window.h"

#include <system_error>
#include <thread>

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/linux/lib/shared/custom_views.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/open_url.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#define STATUS_TAG "OruOAuthStatusViewController"
#define WINDOW_TAG "OruOAuthWindowController"

namespace quor::app
{

namespace
{

/* The sheet closes this long after it finished or was cancelled. */
constexpr int kCloseDelayMs = 1000;

void SetBusy(QProgressBar* bar, bool busy)
{
    bar->setRange(0, busy ? 0 : 1);
    bar->setValue(0);
}

} // namespace

/* ---- Status view ---- */

OruOAuthStatusViewController::OruOAuthStatusViewController(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pbProgress_ = new QProgressBar(this);
    pbProgress_->setTextVisible(false);
    pbProgress_->setMaximumWidth(80);
    SetBusy(pbProgress_, true);
    lblStatus_ = new OruClickableLinkTextField(this);
    lblStatus_->setCustomDelegate(this);
    layout->addWidget(pbProgress_);
    layout->addWidget(lblStatus_, 1);
    QPointer<OruOAuthStatusViewController> self(this);
    worker_ = OruOAuthStatusWorker::Create(
        [self](int state, const std::string& username)
        {
            /* A state display is queued without waiting, so stopping never
             * leaves this thread waiting for a GUI thread that has moved on;
             * a view gone meanwhile is skipped. */
            OruGui_Post(
                [self, state, username]
                {
                    /* A check that ended after the switch went off. */
                    if (self && self->directoryEnabled_)
                        self->setState(state, username);
                });
        });
    setState(kOAuthStatusInitial);
}

/* The status thread is stopped and joined here, while the view it posts to
 * still exists: it posts without waiting for this thread, so the join waits
 * at most for the request in flight. */
OruOAuthStatusViewController::~OruOAuthStatusViewController() { worker_.reset(); }

void OruOAuthStatusViewController::stop()
{
    if (worker_)
        worker_->stop();
}

std::string OruOAuthStatusViewController::kilnUrl() const
{
    return worker_ ? worker_->kilnUrl() : std::string();
}

void OruOAuthStatusViewController::setKilnUrl(const QString& url)
{
    if (worker_ && directoryEnabled_)
        (void)worker_->setKilnUrl(url.toStdString());
}

void OruOAuthStatusViewController::setDirectoryEnabled(bool enabled, const QString& url)
{
    const bool was = directoryEnabled_;
    directoryEnabled_ = enabled;
    if (!enabled)
    {
        setState(kOAuthStatusNotAvailable);
        return;
    }
    /* The same URL as before the switch went off is asked again too. */
    if (worker_ && !worker_->setKilnUrl(url.toStdString()) && !was)
        worker_->refresh();
}

void OruOAuthStatusViewController::setState(int state, const std::string& username)
{
    std::string markup;
    if (state == kOAuthStatusSignedIn)
        username_ = username;
    lblStatus_->show();
    pbProgress_->hide();
    if (OruOAuthStatus_Markup(state, username_, &markup) && state != kOAuthStatusBusy)
        lblStatus_->setStringValue(QString::fromStdString(markup));
    if (state == kOAuthStatusBusy)
    {
        lblStatus_->hide();
        pbProgress_->show();
    }
    flags_.apply(state);
    state_ = state;
}

bool OruOAuthStatusViewController::textFieldOpenUrl(OruClickableLinkTextField*, const QUrl& url)
{
    const QString name = url.fileName().isEmpty() ? url.toString() : url.fileName();
    setState(kOAuthStatusBusy);
    int action = -1;
    if (name == QLatin1String(ORU_OAUTH_LINK_LOGIN))
    {
        flags_.loginInProgress = true;
        action = kOAuthActionLogin;
    }
    else if (name == QLatin1String(ORU_OAUTH_LINK_LOGOUT))
    {
        flags_.logoutInProgress = true;
        action = kOAuthActionLogout;
    }
    if (action < 0)
        return true;
    auto* sheet = new OruOAuthWindowController(action, kilnUrl(), window());
    sheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, this,
                     [this, action]
                     {
                         sheet_ = nullptr;
                         if (action == kOAuthActionLogin)
                         {
                             if (worker_)
                                 worker_->refresh();
                         }
                         else
                             setState(kOAuthStatusSignedOut);
                     });
    sheet->runSheet();
    return true;
}

/* ---- Sign-in window ---- */

OruOAuthWindowController::OruOAuthWindowController(int action, const std::string& kilnUrl,
                                                   QWidget* parent)
    : QDialog(parent), signIn_(std::make_shared<OruOAuthSignIn>(action, kilnUrl)), action_(action)
{
    const QByteArray product = OruI18nHelper::localisedString("quor.productName").toUtf8();
    setWindowTitle(OruI18nHelper::stringWithFormat("wndOAuth.title", product.constData()));
    auto* layout = new QVBoxLayout(this);
    lblStatus_ = new OruClickableLinkTextField(this);
    lblStatus_->setCustomDelegate(this);
    lblStatus_->setMinimumWidth(lblStatus_->fontMetrics().averageCharWidth() * 40);
    pbProgress_ = new QProgressBar(this);
    pbProgress_->setTextVisible(false);
    btnCancel_ = new QPushButton(OruI18nHelper::localisedString("btnCancel"), this);
    /* Enabled once there is something to cancel (the polling, an error). */
    btnCancel_->setEnabled(false);
    layout->addWidget(lblStatus_);
    layout->addWidget(pbProgress_);
    layout->addWidget(btnCancel_, 0, Qt::AlignRight);
    QObject::connect(btnCancel_, &QPushButton::clicked, this, [this] { onCancel(); });
    OruWindow_FitTitle(this);
    setState(kOAuthWindowInitial);
    initOAuthClient();
}

OruOAuthWindowController::~OruOAuthWindowController()
{
    /* The workers use the sign-in: they end first. What they post finds
     * this window gone and does nothing. */
    for (std::thread& worker : workers_)
        worker.join();
    signIn_.reset();
}

bool OruOAuthWindowController::runWorker(std::function<void()> fn)
{
    try
    {
        workers_.emplace_back(std::move(fn));
        return true;
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(WINDOW_TAG, "a worker thread could not start");
        return false;
    }
}

void OruOAuthWindowController::runSheet()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    open();
}

void OruOAuthWindowController::setState(int state)
{
    const OruOAuthWindowView view =
        OruOAuthWindow_View(action_, state, signIn_ ? signIn_->verificationUri() : "");
    lblStatus_->setStringValue(QString::fromStdString(view.markup));
    if (view.cancel >= 0)
        btnCancel_->setEnabled(view.cancel == 1);
    if (view.progress >= 0)
        SetBusy(pbProgress_, view.progress == 1);
    state_ = state;
    /* Each state has its own text: the sheet grows to show all of it. */
    layout()->activate();
    const int need = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                   : sizeHint().height();
    if (height() < need)
        resize(width(), need);
}

void OruOAuthWindowController::closeLater()
{
    QTimer::singleShot(kCloseDelayMs, this, [this] { done(0); });
}

void OruOAuthWindowController::initOAuthClient()
{
    setState(kOAuthWindowInitializing);
    QPointer<OruOAuthWindowController> self(this);
    std::shared_ptr<OruOAuthSignIn> signIn = signIn_;
    auto onSuccess = [self]
    {
        OruGui_Post(
            [self]
            {
                if (!self)
                    return;
                self->setState(kOAuthWindowDone);
                self->closeLater();
            });
    };
    const bool started = runWorker(
        [self, signIn, onSuccess]
        {
            int result = signIn->initOAuthClient();
            if (result == 1 && signIn->action() == kOAuthActionLogout)
            {
                result = signIn->initLogout();
                if (result == 1)
                    onSuccess();
            }
            else if (result == 1)
            {
                result = signIn->initLogin(onSuccess);
                if (result == 1)
                    OruGui_Post(
                        [self, signIn]
                        {
                            if (!self)
                                return;
                            self->setState(kOAuthWindowLoggingIn);
                            if (signIn->startPolling() != 1)
                            {
                                self->setState(kOAuthWindowError);
                                return;
                            }
                            self->openVerificationPage();
                        });
            }
            if (result != 1)
                OruGui_Post(
                    [self]
                    {
                        if (self)
                            self->setState(kOAuthWindowError);
                    });
        });
    if (!started)
        setState(kOAuthWindowError);
}

void OruOAuthWindowController::openVerificationPage()
{
    const std::string& uri = signIn_->verificationUri();
    if (!OruOAuthWindow_IsWebUrl(uri) || OruGui_OpenUrl(uri.c_str()) != 1)
        ORU_WLOG_WARN(WINDOW_TAG, "the verification page was not opened");
}

bool OruOAuthWindowController::textFieldOpenUrl(OruClickableLinkTextField*, const QUrl&)
{
    openVerificationPage();
    return true;
}

void OruOAuthWindowController::onCancel()
{
    if (state_ == kOAuthWindowError)
    {
        done(0);
        return;
    }
    if (state_ != kOAuthWindowLoggingIn)
        return;
    setState(kOAuthWindowCancelling);
    QPointer<OruOAuthWindowController> self(this);
    std::shared_ptr<OruOAuthSignIn> signIn = signIn_;
    const bool started = runWorker(
        [self, signIn]
        {
            signIn->cancel();
            OruGui_Post(
                [self]
                {
                    if (!self)
                        return;
                    self->setState(kOAuthWindowCancelled);
                    self->closeLater();
                });
        });
    if (!started)
        setState(kOAuthWindowError);
}

void OruOAuthWindowController::reject()
{
    /* Escape is Cancel, and only while Cancel may be pressed. */
    if (btnCancel_->isEnabled())
        onCancel();
}

} // namespace quor::app
