/*
 * The report view window (`OruWispReportViewWindowController`): shows a
 * written report's title and file, opens the page in the desktop's browser
 * ("Open in browser", a file: URL of the page this program wrote) and
 * exports a copy (Export). The program shows no web content itself. The
 * window owns its report file from creation on and deletes it when it
 * goes; it is deleted when it closes.
 *
 * Threads: GUI thread only.
 */
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quor::app
{

class OruWispReportViewWindowController : public QWidget
{
    Q_OBJECT

public:
    OruWispReportViewWindowController(const QString& title, const QString& path,
                                      QWidget* parent = nullptr);
    ~OruWispReportViewWindowController() override;

    /* Opens the page with the desktop's default application. */
    void onOpen();
    /* Asks where to export the page, then copies it there. */
    void onSave();
    /* Copies the page to target, replacing a file there; false when it
     * could not (not reported to the user). */
    bool exportTo(const QString& target);

    const QString& reportTitle() const { return title_; }
    const QString& reportPath() const { return path_; }

    QLabel* lblTitle = nullptr;
    QLineEdit* txtPath = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnSave = nullptr;

private:
    QString title_;
    QString path_;
};

} // namespace quor::app
