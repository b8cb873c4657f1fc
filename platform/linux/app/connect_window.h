/*
 * Two small windows of the viewing side.
 *
 * ConnectWindowController asks for a target id or host name when a
 * connection was requested without one (a bookmark with an empty target).
 * Its caller runs it with RunModal(): 1 means connect (then Target() is the
 * typed text), anything else, closing it by its title bar included, is a
 * cancellation.
 *
 * ConnectionWindowController shows, while the session manager sets up a
 * viewer connection, whom it connects to and a busy indicator, and lets the
 * user cancel: the first Cancel (button or Escape) tells the delegate once,
 * disables the button and shows "Cancelling..."; the window stays until the
 * manager closes it with CloseWindow(). The title bar offers no close.
 *
 * Titles are the language texts "wndConnect.title" and "wndConnection.title"
 * formatted with the product name. GUI thread only.
 */
#pragma once

#include <cstdint>

#include <QDialog>
#include <QString>

#include "platform/linux/app/session_connection_context.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quor::app
{

class ConnectWindowController : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectWindowController(QWidget* parent = nullptr);

    /* Runs the window modally: 1 after Connect, 0 after Cancel or when
     * closed otherwise. */
    int64_t RunModal();
    /* The modal response: 0 at creation, 1 after Connect, 0 after Cancel. */
    int64_t Response() const { return response_; }
    /* The text of the target field, as typed. */
    QString Target() const;

    /* The Connect and Cancel buttons. */
    void OnConnect();
    void OnCancel();

    QLineEdit* targetField() const { return txtTarget_; }
    QPushButton* connectButton() const { return btnConnect_; }

    /* Every way of ending the window ends it with the response. */
    void done(int code) override;

private:
    void ControlTextDidChange(const QString& text);
    void SetResponse(int64_t response);

    int64_t response_ = 0;
    QLineEdit* txtTarget_ = nullptr;
    QPushButton* btnConnect_ = nullptr;
};

class ConnectionWindowControllerDelegate
{
public:
    /* The user asked to cancel the attempt of context (GUI thread). */
    virtual void OnConnectionCancelled(SessionConnectionContext* context) = 0;

protected:
    ~ConnectionWindowControllerDelegate() = default;
};

class ConnectionWindowController : public QDialog
{
    Q_OBJECT

public:
    /* context: the attempt shown, borrowed (its settings give the target). */
    explicit ConnectionWindowController(SessionConnectionContext* context,
                                        QWidget* parent = nullptr);

    SessionConnectionContext* ConnectionContext() const { return context_; }
    void SetDelegate(ConnectionWindowControllerDelegate* delegate) { delegate_ = delegate; }
    ConnectionWindowControllerDelegate* Delegate() const { return delegate_; }

    /* The Cancel button: without a delegate it does nothing; otherwise the
     * first call tells the delegate and disables the button. */
    void OnCancel();

    /* Closes the window at the end of the attempt (the session manager). */
    void CloseWindow();

    QLabel* connectToLabel() const { return lblConnectTo_; }
    QLabel* statusLabel() const { return lblStatus_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    QProgressBar* progressBar() const { return progressBar_; }

    /* Escape is the Cancel button; the window itself stays. */
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SessionConnectionContext* context_;
    ConnectionWindowControllerDelegate* delegate_ = nullptr;
    bool cancelled_ = false;
    bool closing_ = false;
    QLabel* lblConnectTo_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

} // namespace quor::app
