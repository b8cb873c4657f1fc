/*
 * The privacy window: whether this desktop lets the program capture the
 * screen, create input events and monitor its keys (privacy_helper.h), one
 * section each with a status icon and a description whose link, for a
 * permission not granted, checks again. In a Wayland session a further text
 * says that sharing needs an X11 session. While the window shows, the
 * checks run once a second. One shared window per process; main thread.
 */
#pragma once

#include <array>

#include <QDialog>

class QLabel;
class QTimer;

namespace quor::app
{

class OruPrivacyWindowController : public QDialog
{
    Q_OBJECT

public:
    /* The shared window, made on first use. */
    static OruPrivacyWindowController& sharedInstance();

    OruPrivacyWindowController();

    /* Runs the checks and fills the three sections. */
    void updateInterface();
    /* A click on a description link: true for "record", "create" and
     * "listen" (the request changes nothing here; the window checks
     * again), false for any other link. */
    bool openUrl(const QString& url);

    bool granted(int section) const { return granted_[section]; }
    QLabel* descriptionLabel(int section) const { return descriptions_[section]; }
    QLabel* waylandLabel() const { return wayland_; }
    QTimer* timer() const { return timer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::array<QLabel*, 3> images_{};
    std::array<QLabel*, 3> descriptions_{};
    std::array<bool, 3> granted_{};
    QLabel* wayland_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace quor::app
