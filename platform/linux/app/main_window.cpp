/*
 * The main window (main_window.h).
 */
#include "platform/linux/app/main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <winpr/wlog.h>

#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/resource.h"

#define TAG "OruMainWindowController"

OruMainWindowController::OruMainWindowController(OruSettings* settings) : settings_(settings)
{
    const OruResource& resource = OruResource::sharedInstance();
    setWindowIcon(resource.icon());
    OruI18n_SetTitleKey(this, "wndMain.title");

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* banner = new QLabel(central);
    banner->setPixmap(resource.leftBanner().pixmap(240, 64));
    banner->setAutoFillBackground(true);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, resource.bannerBrush());
    banner->setPalette(palette);
    banner->setMinimumHeight(72);
    layout->addWidget(banner);
    layout->addStretch(1);
    setCentralWidget(central);
    resize(480, 360);

    OruI18n_UpdateTree(this);
}

void OruMainWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void OruMainWindowController::connectWithArgs(const QStringList& args, QObject* sender)
{
    (void)sender;
    lastConnectArgs_ = args;
    /* The arguments may hold a password: only their count is logged. */
    WLog_INFO(TAG, "connect request with %d arguments", static_cast<int>(args.size()));
}

void OruMainWindowController::closeEvent(QCloseEvent* event)
{
    /* The application decides whether closing quits (it asks first when
     * something is shared or viewed). */
    event->ignore();
    emit closeRequested();
}
