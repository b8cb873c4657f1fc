/*
 * The exec window (`OruExecWindowController`), the thin Qt view over
 * exec_window_model.h: one window-modal sheet per exec style, opened from
 * the sessions window's New menu. It shows the input of its style (a
 * command line; executable, arguments and directory; a script text with a
 * file chooser; a plain editor for AppleScript; a Wisp command or SQL
 * query), the option of saving the output to a file on this machine, and
 * on Execute sends one request through the exec channel object. The
 * sessions window, the object's default delegate, then lists the command.
 *
 * GUI thread only. The channel object is not owned; the sessions window
 * calls channelClosed() before the object goes, after which Execute fails.
 * The sheet ends with result 1 after a sent request, 0 on Cancel.
 */
#pragma once

#include <cstdint>
#include <string>

#include <QDialog>

#include "platform/linux/app/exec_window_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

struct OruExecChannelEx;

namespace quor::app
{

class OruExecWindowController : public QDialog
{
    Q_OBJECT

public:
    OruExecWindowController(uint32_t style, OruExecChannelEx* channel, QWidget* parent = nullptr);

    /* Opens the window as a window-modal sheet of its parent. */
    void runSheet();

    /* Reads a script file into the editor: unreadable or empty files show
     * "wndExec.msgFileInvalid", a file over the limit asks whether to load
     * its first part. true when the editor took the text. */
    bool loadScriptFile(const QString& path);
    void onBrowseScript();
    void onBrowseLog();
    /* Shows path in the log field, widening the window to show it whole. */
    void showLogPath(const QString& path);
    void onEnableLog(bool on);
    void onToggleWisp();
    void onExecute();

    /* The channel object goes: the window forgets it. */
    void channelClosed() { channel_ = nullptr; }

    uint32_t execStyle() const { return style_; }
    bool showLog() const { return showLog_; }
    /* The widgets of each style; NULL for the ones its layout lacks. */
    QLabel* txtTitle = nullptr;
    QLabel* txtDescription = nullptr;
    QLineEdit* txtCommand = nullptr;
    QLineEdit* txtFilename = nullptr;
    QLineEdit* txtArguments = nullptr;
    QLineEdit* txtDirectory = nullptr;
    QPlainTextEdit* tvScript = nullptr;
    QPushButton* btnScriptPath = nullptr;
    QPlainTextEdit* svScript = nullptr;
    QRadioButton* rdoCommandWisp = nullptr;
    QRadioButton* rdoSqlWisp = nullptr;
    QLineEdit* txtCommandWisp = nullptr;
    QPlainTextEdit* tvSqlWisp = nullptr;
    QWidget* vwOptions = nullptr;
    QCheckBox* cbxEnableLog = nullptr;
    QLineEdit* txtLogPath = nullptr;
    QPushButton* btnBrowseLog = nullptr;
    QPushButton* btnExecute = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void build(const OruExecWindowLayout& layout);
    /* The script editor of this style (the AppleScript or the script view). */
    QPlainTextEdit* scriptEditor() const { return svScript ? svScript : tvScript; }
    OruExecWindowInput input() const;

    uint32_t style_;
    OruExecChannelEx* channel_;
    bool showLog_ = true;
};

/* Runs an open panel for one file; "" when the user cancels. */
QString OruExecWindow_SelectSourceFile(QWidget* parent);

} // namespace quor::app
