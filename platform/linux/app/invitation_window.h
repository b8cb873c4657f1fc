/*
 * The invitation window (OruInvitationWindowController), over its Qt-free
 * model (invitation_window_model.h). Create mode, from the main window's
 * create-invitation item on the sharing side: made once and kept by the
 * main window; the first showing creates an invitation, the link shows in a
 * read-only field, "Copy Link" puts it on the clipboard and closes, the
 * refresh button replaces it by a new one. Open mode, from the
 * open-invitation item on the viewing side: one use; a link of the link
 * service found on the clipboard fills the field, "Open Link" hands
 * {argv0, "--invitation", link} to the single-instance object, which
 * passes it to the main window's connect request, and closes.
 *
 * Threads: GUI thread. Creating an invitation runs on a worker thread of
 * the window (one at a time, joined when the window goes); its result comes
 * back queued to the window.
 */
#pragma once

#include <string>
#include <thread>

#include <QDialog>
#include <QString>

#include "platform/linux/app/invitation_window_model.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quor::app
{

class OruInvitationWindowController : public QDialog
{
    Q_OBJECT

public:
    OruInvitationWindowController(bool create, QWidget* parent = nullptr);
    /* Waits for a creation still running (it is bounded by the link
     * service's time-outs). */
    ~OruInvitationWindowController() override;

    bool create() const { return model_.create(); }
    bool busy() const { return model_.busy(); }

    /* Shows the window modally; in create mode the first showing creates
     * an invitation. The dialog's result. */
    int RunModal();

    /* Starts a creation unless one runs (the refresh button). */
    void createInvitation();
    /* The action button: copy (create mode) or open (open mode), then
     * close. */
    void onAction();
    /* Open mode: the connect request for the field's link. */
    void openInvitation();

    static QString getClipboardText();
    static void setClipboardText(const QString& text);

    QLineEdit* invitationField() const { return txtInvitation_; }
    QPushButton* actionButton() const { return btnAction_; }
    QPushButton* refreshButton() const { return btnRefresh_; }
    /* Says that the last creation failed; hidden otherwise. */
    QLabel* statusLabel() const { return lblStatus_; }

signals:
    /* A creation ended (its link shows, "" when none). */
    void invitationCreated(const QString& link);

private:
    void finishCreate(const std::string& link);
    void updateControls();

    OruInvitationWindowModel model_;
    std::thread worker_;
    bool shown_ = false;
    QLabel* lblDescription_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLineEdit* txtInvitation_ = nullptr;
    QPushButton* btnAction_ = nullptr;
    QPushButton* btnRefresh_ = nullptr;
    QProgressBar* piProgress_ = nullptr;
};

} // namespace quor::app
