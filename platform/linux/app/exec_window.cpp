/*
 * The exec window (exec_window.h).
 */
#include "platform/linux/app/exec_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "channel/exec_channel.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/lib/shared/custom_views.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/resource.h"

namespace quor::app
{

namespace
{

/* Message box types: OK with the warning icon; Yes and No with it; OK with
 * the error icon. */
constexpr uint32_t kWarnOk = 0x30;
constexpr uint32_t kWarnYesNo = 0x34;
constexpr uint32_t kErrorOk = 0x10;

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

QLineEdit* Field(QWidget* parent, const char* name, const char* placeholderKey)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    if (placeholderKey && *placeholderKey)
        OruI18n_SetPlaceholderKey(field, placeholderKey);
    return field;
}

QPlainTextEdit* Editor(QWidget* parent, const char* name)
{
    auto* editor = new QPlainTextEdit(parent);
    editor->setObjectName(QString::fromLatin1(name));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setMinimumHeight(160);
    return editor;
}

QPushButton* Button(QWidget* parent, const char* key)
{
    auto* button = new QPushButton(parent);
    OruI18n_SetTitleKey(button, key);
    return button;
}

void Warn(QWidget* parent, const char* key, uint32_t type)
{
    (void)OruMessageWindow_MessageBox(parent, Text(key).toUtf8().constData(), nullptr, type);
}

} // namespace

QString OruExecWindow_SelectSourceFile(QWidget* parent)
{
    const QString filter = Text("wndExec.lblFileFilterScript") + QStringLiteral(" (*.sh *.txt);;") +
                           Text("wndExec.lblFileFilterAll") + QStringLiteral(" (*)");
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

OruExecWindowController::OruExecWindowController(uint32_t style, OruExecChannelEx* channel,
                                                 QWidget* parent)
    : QDialog(parent), style_(style), channel_(channel)
{
    setWindowIcon(OruResource::sharedInstance().icon());
    const QByteArray product = Text("quor.productName").toUtf8();
    setWindowTitle(OruI18nHelper::stringWithFormat("wndExec.title", product.constData()));
    const OruExecWindowLayout layout = OruExecWindow_Layout(style);
    showLog_ = layout.showLog;
    build(layout);
    OruI18n_UpdateTree(this);
}

void OruExecWindowController::build(const OruExecWindowLayout& layout)
{
    auto* root = new QVBoxLayout(this);
    txtTitle = new QLabel(this);
    txtTitle->setTextFormat(Qt::PlainText);
    QFont bold = txtTitle->font();
    bold.setBold(true);
    txtTitle->setFont(bold);
    txtDescription = new QLabel(this);
    txtDescription->setTextFormat(Qt::PlainText);
    txtDescription->setWordWrap(true);
    OruI18n_SetTitleKey(txtTitle, layout.headerKey);
    OruI18n_SetTitleKey(txtDescription, layout.descriptionKey);
    root->addWidget(txtTitle);
    root->addWidget(txtDescription);

    const bool all = layout.content == OruExecContent::All;
    if (all || layout.content == OruExecContent::Command)
    {
        txtCommand = Field(this, "txtCommand", layout.placeholderKey);
        root->addWidget(txtCommand);
    }
    if (all || layout.content == OruExecContent::Process)
    {
        auto* form = new QFormLayout();
        txtFilename = Field(this, "txtFilename", "wndExec.cueFilename");
        txtArguments = Field(this, "txtArguments", "wndExec.cueParameters");
        txtDirectory = Field(this, "txtDirectory", "wndExec.cueDirectory");
        form->addRow(txtFilename);
        form->addRow(txtArguments);
        form->addRow(txtDirectory);
        root->addLayout(form);
    }
    if (all || layout.content == OruExecContent::Script ||
        layout.content == OruExecContent::AppleScript)
    {
        if (layout.content == OruExecContent::AppleScript)
            svScript = Editor(this, "svScript");
        else
            tvScript = Editor(this, "tvScript");
        root->addWidget(scriptEditor());
        auto* row = new QHBoxLayout();
        btnScriptPath = Button(this, "wndExec.btnScriptPath");
        btnScriptPath->setProperty(ORU_I18N_ACTION, true);
        connect(btnScriptPath, &QPushButton::clicked, this,
                &OruExecWindowController::onBrowseScript);
        row->addStretch(1);
        row->addWidget(btnScriptPath);
        root->addLayout(row);
    }
    if (all || layout.content == OruExecContent::Wisp)
    {
        auto* row = new QHBoxLayout();
        rdoCommandWisp = new QRadioButton(this);
        rdoSqlWisp = new QRadioButton(this);
        OruI18n_SetTitleKey(rdoCommandWisp, "wndExec.btnCommand");
        OruI18n_SetTitleKey(rdoSqlWisp, "wndExec.btnSql");
        rdoCommandWisp->setChecked(true);
        row->addWidget(rdoCommandWisp);
        row->addWidget(rdoSqlWisp);
        row->addStretch(1);
        root->addLayout(row);
        txtCommandWisp = Field(this, "txtCommandWisp", "wndExec.btnCommand");
        tvSqlWisp = Editor(this, "tvSqlWisp");
        tvSqlWisp->setPlaceholderText(Text("wndExec.cueSql"));
        root->addWidget(txtCommandWisp);
        root->addWidget(tvSqlWisp);
        connect(rdoCommandWisp, &QRadioButton::toggled, this,
                &OruExecWindowController::onToggleWisp);
        onToggleWisp();
    }

    /* The log option exists for every style but is hidden where it does not
     * apply (Run); the request then never carries a log path. */
    auto* options = new QGroupBox(this);
    OruI18n_SetTitleKey(options, "wndExec.lblOptions");
    vwOptions = options;
    auto* optionsLayout = new QVBoxLayout(options);
    cbxEnableLog = new QCheckBox(options);
    OruI18n_SetTitleKey(cbxEnableLog, "wndExec.lblLogPath");
    auto* logRow = new QHBoxLayout();
    txtLogPath = Field(options, "txtLogPath", "wndExec.cueLogPath");
    btnBrowseLog = Button(options, "wndExec.btnLogPath");
    btnBrowseLog->setProperty(ORU_I18N_ACTION, true);
    logRow->addWidget(txtLogPath, 1);
    logRow->addWidget(btnBrowseLog);
    optionsLayout->addWidget(cbxEnableLog);
    optionsLayout->addLayout(logRow);
    connect(cbxEnableLog, &QCheckBox::toggled, this, &OruExecWindowController::onEnableLog);
    connect(btnBrowseLog, &QPushButton::clicked, this, &OruExecWindowController::onBrowseLog);
    onEnableLog(false);
    root->addWidget(options);
    options->setVisible(showLog_);

    auto* buttons = new QHBoxLayout();
    btnCancel = Button(this, "btnCancel");
    btnExecute = Button(this, "wndExec.btnExecute");
    btnExecute->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnExecute);
    root->addLayout(buttons);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(btnExecute, &QPushButton::clicked, this, &OruExecWindowController::onExecute);
    OruWindow_FitTitle(this);
}

void OruExecWindowController::runSheet()
{
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    open();
}

bool OruExecWindowController::loadScriptFile(const QString& path)
{
    std::string text;
    const int result = OruExecWindow_ReadScript(Utf8(path), &text);
    if (result < 0 || text.empty())
    {
        Warn(this, "wndExec.msgFileInvalid", kWarnOk);
        return false;
    }
    if (result == 0 && OruMessageWindow_MessageBox(
                           this, Text("wndExec.msgFileWillBeTruncated").toUtf8().constData(),
                           nullptr, kWarnYesNo) != ORU_MB_YES)
        return false;
    scriptEditor()->setPlainText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    return true;
}

void OruExecWindowController::onBrowseScript()
{
    const QString path = OruExecWindow_SelectSourceFile(this);
    if (!path.isEmpty())
        (void)loadScriptFile(path);
}

void OruExecWindowController::onBrowseLog()
{
    const QString path = OruExecWindow_SelectSourceFile(this);
    if (!path.isEmpty())
        showLogPath(path);
}

void OruExecWindowController::showLogPath(const QString& path)
{
    txtLogPath->setText(path);
    /* The user sees the whole path the output goes to. */
    OruLineEdit_FitText(txtLogPath, kOruPathFieldMaxWidth);
}

void OruExecWindowController::onEnableLog(bool on)
{
    txtLogPath->setEnabled(on);
    btnBrowseLog->setEnabled(on);
    /* The suggested path shows where the output will go; the file itself
     * is made only when the output arrives. */
    if (on && txtLogPath->text().isEmpty())
    {
        std::string path;
        if (OruExecWindow_DefaultLogPath(&path) == 1)
            showLogPath(QString::fromStdString(path));
    }
}

void OruExecWindowController::onToggleWisp()
{
    const bool command = rdoCommandWisp->isChecked();
    txtCommandWisp->setEnabled(command);
    tvSqlWisp->setReadOnly(command);
    tvSqlWisp->setTextInteractionFlags(command ? Qt::NoTextInteraction : Qt::TextEditorInteraction);
}

OruExecWindowInput OruExecWindowController::input() const
{
    OruExecWindowInput in;
    if (txtCommand)
        in.command = Utf8(txtCommand->text());
    if (txtFilename)
    {
        in.filename = Utf8(txtFilename->text());
        in.arguments = Utf8(txtArguments->text());
        in.directory = Utf8(txtDirectory->text());
    }
    if (scriptEditor())
        in.script = Utf8(scriptEditor()->toPlainText());
    if (rdoCommandWisp)
    {
        in.wispSql = rdoSqlWisp->isChecked();
        if (in.wispSql)
            in.script = Utf8(tvSqlWisp->toPlainText());
        else
            in.command = Utf8(txtCommandWisp->text());
    }
    in.logEnabled = showLog_ && cbxEnableLog->isChecked();
    in.logPath = Utf8(txtLogPath->text());
    return in;
}

void OruExecWindowController::onExecute()
{
    OruExecParams params{};
    std::string command;
    /* The channel refuses an empty command, an unknown style and a failed
     * send; the window stays open for correction. */
    if (OruExecWindow_BuildParams(style_, input(), &params, &command) != 1 || !channel_ ||
        OruExecChannelEx_Execute(channel_, &params, nullptr) != 1)
    {
        Warn(this, "wndExec.msgExecFailure", kErrorOk);
        return;
    }
    done(1);
}

} // namespace quor::app
