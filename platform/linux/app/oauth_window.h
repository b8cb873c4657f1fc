/*
 * The directory sign-in windows, thin Qt views over oauth_window_model.h:
 * `OruOAuthStatusViewController`, the view the options window's
 * connectivity page hosts (whether a user is signed in at the directory URL,
 * with links to log in, log out or refresh), and `OruOAuthWindowController`,
 * a window-modal sheet that performs one login or logout and shows its
 * progress; it closes itself 1 s after it finished or was cancelled.
 *
 * The verification page of a login opens through OruGui_OpenUrl, and only
 * when it is an http or https URL. GUI thread only; the network work runs
 * on the status thread and on workers, which reach the views through the
 * GUI-thread helpers.
 */
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <string>

#include <QDialog>
#include <QWidget>

#include "platform/linux/app/oauth_window_model.h"
#include "platform/linux/lib/shared/clickable_link_text_field.h"

class QProgressBar;
class QPushButton;

namespace quor::app
{

class OruOAuthWindowController;

class OruOAuthStatusViewController : public QWidget, public OruClickableLinkTextFieldDelegate
{
    Q_OBJECT

public:
    explicit OruOAuthStatusViewController(QWidget* parent = nullptr);
    /* Stops the status thread (it ends on its own). */
    ~OruOAuthStatusViewController() override;

    /* Shows the status of url: refreshed unless only the letter case
     * changed. */
    void setKilnUrl(const QString& url);
    /* With the directory switched off nothing is asked and the view shows
     * "Not Available"; switched on, url's status is shown (asked again even
     * when url did not change). */
    void setDirectoryEnabled(bool enabled, const QString& url);
    bool directoryEnabled() const { return directoryEnabled_; }
    void stop();
    void setState(int state, const std::string& username = std::string());
    int state() const { return state_; }

    /* The Login and Logout links. */
    bool textFieldOpenUrl(OruClickableLinkTextField* field, const QUrl& url) override;

    uint8_t quorUserChanged() const { return flags_.quorUserChanged; }
    void setQuorUserChanged(uint8_t changed) { flags_.quorUserChanged = changed; }

    /* Read by tests. */
    OruClickableLinkTextField* statusLabel() const { return lblStatus_; }
    QProgressBar* progress() const { return pbProgress_; }
    OruOAuthWindowController* sheet() const { return sheet_; }
    std::string kilnUrl() const;

private:
    std::unique_ptr<OruOAuthStatusWorker> worker_;
    OruOAuthStatusFlags flags_;
    int state_ = kOAuthStatusInitial;
    bool directoryEnabled_ = true;
    std::string username_;
    QProgressBar* pbProgress_ = nullptr;
    OruClickableLinkTextField* lblStatus_ = nullptr;
    OruOAuthWindowController* sheet_ = nullptr;
};

class OruOAuthWindowController : public QDialog, public OruClickableLinkTextFieldDelegate
{
    Q_OBJECT

public:
    /* action: kOAuthActionLogin or kOAuthActionLogout; starts at once. */
    OruOAuthWindowController(int action, const std::string& kilnUrl, QWidget* parent = nullptr);
    /* Joins the window's workers, then frees the sign-in, which stops and
     * joins its polling thread: each waits at most for the request it has
     * in flight (bounded by the HTTP time-out). */
    ~OruOAuthWindowController() override;

    /* Opens the window as a window-modal sheet of its parent, deleted when
     * it ends. */
    void runSheet();
    void setState(int state);
    int state() const { return state_; }
    void onCancel();
    void reject() override;

    /* The link of the status text: the verification page, opened only when
     * it is an http or https URL. */
    bool textFieldOpenUrl(OruClickableLinkTextField* field, const QUrl& url) override;

    /* Read by tests. */
    OruClickableLinkTextField* statusLabel() const { return lblStatus_; }
    QPushButton* cancelButton() const { return btnCancel_; }

private:
    void initOAuthClient();
    void openVerificationPage();
    void closeLater();
    /* Runs fn on a worker of this window (joined by the destructor); false
     * when no thread could start. */
    bool runWorker(std::function<void()> fn);

    std::shared_ptr<OruOAuthSignIn> signIn_;
    std::vector<std::thread> workers_;
    int action_;
    int state_ = kOAuthWindowInitial;
    QProgressBar* pbProgress_ = nullptr;
    OruClickableLinkTextField* lblStatus_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

} // namespace quor::app
