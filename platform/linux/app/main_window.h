/*
 * The main window: the window the application shows at launch and brings
 * forward when another instance asks. It is the end of every connect request
 * given as an argument list (OruConnectionDelegate). GUI thread.
 */
#pragma once

#include <QMainWindow>
#include <QStringList>

#include "platform/linux/app/singleton.h"

typedef struct oru_settings OruSettings;

class OruMainWindowController : public QMainWindow, public OruConnectionDelegate
{
    Q_OBJECT

public:
    /* settings: the application's, borrowed for the window's life. */
    explicit OruMainWindowController(OruSettings* settings);

    /* Shows the window, raises it and activates it. */
    void showWindow();

    void connectWithArgs(const QStringList& args, QObject* sender) override;

    /* The argument list of the last connect request (empty before one). */
    const QStringList& lastConnectArgs() const { return lastConnectArgs_; }

signals:
    /* The user closed the window. */
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    OruSettings* settings_;
    QStringList lastConnectArgs_;
};
