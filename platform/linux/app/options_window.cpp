#include "platform/linux/app/options_window.h"

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QUrl>
#include <QVariant>
#include <QVBoxLayout>

#include "auth/credentials.h"
#include "channel/transfer_rate.h"
#include "codec/codec.h"
#include "core/app.h"
#include "core/settings.h"
#include "platform/linux/app/oauth_window.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/cert_exception_list.h"
#include "platform/linux/app/credential_store_list.h"
#include "platform/linux/app/launch_at_login.h"
#include "platform/linux/app/options_window_model.h"
#include "platform/linux/lib/shared/custom_views.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/open_url.h"
#include "utils/log_macros.h"
#include "utils/secret.h"

#define TAG "OruOptionsWindow"

namespace quor::app
{

namespace
{

using C = OruOptionsWindowController;

/* How long Show in folder waits for the file manager's answer. */
constexpr int kShowItemsTimeoutMs = 3000;

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

QString Label(const char* key) { return OruI18nHelper::appendColon(Text(key)); }

QComboBox* Popup(QWidget* parent, std::initializer_list<const char*> keys)
{
    auto* popup = new QComboBox(parent);
    for (const char* key : keys)
        popup->addItem(Text(key));
    return popup;
}

QCheckBox* Check(QWidget* parent, const char* key) { return new QCheckBox(Text(key), parent); }

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

/* Check boxes: the option's state, or its opposite for the "Disable"
 * options shown as "enable" boxes. The three options whose change needs a
 * restart are stored through their own setters. */
struct CheckBinding
{
    QCheckBox* C::*control;
    const char* name;
    bool inverted;
    void (*restartSetter)(OruSettings*, BOOL);
};

const CheckBinding kChecks[] = {
    {&C::chkAutomaticallyLaunchApplicationOnUserLogon, "AutoLaunchOnUserLogon", false, nullptr},
    {&C::chkShowMainWindowOnApplicationLaunch, "ShowMainWindowOnLaunch", false, nullptr},
    {&C::chkAllowConnectingWithoutPassword, "AllowNoPassword", false, nullptr},
    {&C::chkEnableQuorKiln, "KilnEnabled", false, nullptr},
    {&C::chkAnalyticsEnabled, "AnalyticsEnabled", false, &OruSettings_SetAnalyticsEnabled},
    {&C::chkEnableChatLog, "ChatLogEnabled", false, nullptr},
    {&C::chkEnableWallpaper, "DisableWallpaper", true, nullptr},
    {&C::chkEnableFullWindowDrag, "DisableFullWindowDrag", true, nullptr},
    {&C::chkEnableAnimateMenus, "DisableMenuAnimations", true, nullptr},
    {&C::chkRecordingEnabled, "RecordingEnabled", false, nullptr},
};

/* Popups: the item shown for the settings and the settings for an item. */
struct PopupBinding
{
    QComboBox* C::*control;
    int (*load)(const OruSettings*);
    void (*store)(OruSettings*, int item);
};

const PopupBinding kPopups[] = {
    {&C::mnuLanguages, [](const OruSettings* s) { return OruSettings_GetLanguageId(s) - 1; },
     [](OruSettings* s, int item) { OruSettings_SetLanguageId(s, item + 1); }},
    {&C::mnuControlModes, [](const OruSettings* s) { return int(OruSettings_GetControlMode(s)); },
     [](OruSettings* s, int item) { OruSettings_SetControlMode(s, item); }},
    {&C::cbPasswordLength,
     [](const OruSettings* s)
     { return OruOptions_PasswordLengthItem(OruSettings_GetGeneratedPasswordLength(s)); },
     [](OruSettings* s, int item)
     { (void)OruSettings_SetGeneratedPasswordLength(s, OruOptions_PasswordLengthForItem(item)); }},
    {&C::cbCharacterSet,
     [](const OruSettings* s) { return int(OruSettings_GetGeneratedPasswordCharSet(s)); },
     [](OruSettings* s, int item) { (void)OruSettings_SetGeneratedPasswordCharSet(s, item); }},
    {&C::cbPasswordType,
     [](const OruSettings* s) { return int(OruSettings_GetPersonalPasswordType(s)); },
     [](OruSettings* s, int item) { (void)OruSettings_SetPersonalPasswordType(s, item); }},
    {&C::cbPreferredLoginSessionType,
     [](const OruSettings* s) { return int(OruSettings_GetPreferredLoginSessionType(s)); },
     [](OruSettings* s, int item) { (void)OruSettings_SetPreferredLoginSessionType(s, item); }},
    {&C::cbLoggingLevel, [](const OruSettings* s) { return int(OruSettings_GetLoggingLevel(s)); },
     [](OruSettings* s, int item) { OruSettings_SetLoggingLevel(s, item); }},
    {&C::cbQualityMode, [](const OruSettings* s) { return OruSettings_GetQualityMode(s) - 1; },
     [](OruSettings* s, int item) { (void)OruSettings_SetQualityMode(s, item + 1); }},
    {&C::cbPreferredCodec,
     [](const OruSettings* s)
     { return OruOptions_CodecItemForValue(OruSettings_GetPreferredCodecId(s)); },
     [](OruSettings* s, int item)
     { (void)OruSettings_SetPreferredCodecId(s, OruOptions_CodecValueForItem(item)); }},
};

/* Text fields shown when the option has a value and stored as typed. */
struct TextBinding
{
    QLineEdit* C::*control;
    const char* name;
};

const TextBinding kTexts[] = {
    {&C::txtFriendlyName, "FriendlyName"},
    {&C::txtQuorKilnUrl, "KilnUrl"},
    {&C::txtLoggingFilter, "LoggingFilter"},
};

const char* const kAccessOptions[] = {"AccessControl.Viewing",   "AccessControl.Interact",
                                      "AccessControl.Clipboard", "AccessControl.FileTransfer",
                                      "AccessControl.Exec",      "AccessControl.Chat"};
const char* const kAccessLabels[] = {"accessControl.txtViewing",    "accessControl.txtInteract",
                                     "accessControl.txtClipboard",  "accessControl.txtFileTransfer",
                                     "accessControl.txtRemoteExec", "accessControl.txtChat"};

const char* const kRecordingFrameRate = "RecordingFrameRate";
const char* const kRecordingVideoQuality = "RecordingVideoQuality";

/* What a control shows, compared at OK with what it showed once loaded. */
QVariant Shown(const QWidget* control)
{
    if (const auto* field = qobject_cast<const QLineEdit*>(control))
        return field->text();
    if (const auto* box = qobject_cast<const QCheckBox*>(control))
        return box->isChecked();
    if (const auto* popup = qobject_cast<const QComboBox*>(control))
        return popup->currentIndex();
    if (const auto* slider = qobject_cast<const QSlider*>(control))
        return slider->value();
    if (const auto* path = qobject_cast<const OruPathControl*>(control))
        return QString::fromStdString(path->path());
    return {};
}

void SetSliderRange(QSlider* slider, const char* option)
{
    int32_t minimum = 0;
    int32_t maximum = 0;
    if (OruSettings_GetOptionMinMaxValues(option, &minimum, &maximum) == 1)
        slider->setRange(minimum, maximum);
}

} // namespace

OruPathControl::OruPathControl(QWidget* parent) : QWidget(parent)
{
    field_ = new QLineEdit(this);
    field_->setReadOnly(true);
    browse_ = new QPushButton(OruI18nHelper::appendEllipses(Text("wndOptions.btnBrowse")), this);
    open_ = new QPushButton(Text("wndOptions.btnOpenFolder"), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field_, 1);
    layout->addWidget(browse_);
    layout->addWidget(open_);
    connect(browse_, &QPushButton::clicked, this,
            [this]
            {
                const QString chosen =
                    QFileDialog::getExistingDirectory(this, QString(), field_->text());
                if (!chosen.isEmpty())
                    field_->setText(chosen);
            });
    connect(open_, &QPushButton::clicked, this,
            [this]
            {
                if (field_->text().isEmpty())
                    return;
                const QByteArray url =
                    QUrl::fromLocalFile(field_->text()).toString(QUrl::FullyEncoded).toUtf8();
                (void)OruGui_OpenUrl(url.constData());
            });
}

std::string OruPathControl::path() const { return Utf8(field_->text()); }

void OruPathControl::setPath(const char* path)
{
    if (!path)
        return;
    field_->setText(QString::fromUtf8(path));
    /* The whole path shows, not just its tail; the window widens for it. */
    OruLineEdit_FitText(field_, kOruPathFieldMaxWidth);
}

const std::array<const char*, C::kGroupCount>& OruOptionsWindowController::groupTitleKeys()
{
    static const std::array<const char*, kGroupCount> keys = {
        "wndOptions.general.tabName",       "wndOptions.security.tabName",
        "wndOptions.connectivity.tabName",  "wndOptions.advanced.tabName",
        "wndOptions.performance.tabName",   "wndOptions.recording.tabName",
        "wndOptions.accessControl.tabName", "wndOptions.certificates.tabName",
        "wndOptions.credentials.tabName"};
    return keys;
}

OruOptionsWindowController::OruOptionsWindowController(OruSettings* settings, QWidget* parent)
    : QDialog(parent), settings_(settings)
{
    app_ = OruApp_Get();
    OruSettings_EditEnter(settings_);
    setModal(true);
    const QByteArray product = Text("quor.productName").toUtf8();
    setWindowTitle(OruI18nHelper::stringWithFormat("wndOptions.title", product.constData()));

    pageList_ = new QListWidget(this);
    for (const char* key : groupTitleKeys())
        pageList_->addItem(Text(key));
    pageList_->setFixedWidth(pageList_->sizeHintForColumn(0) + 24);
    pages_ = new QStackedWidget(this);
    certificatesViewController = new OruCertificatesListViewController(this);
    credentialsViewController = new OruCredentialsListViewController(this);
    for (QWidget* page : {makeGeneralPage(), makeSecurityPage(), makeConnectivityPage(),
                          makeAdvancedPage(), makePerformancePage(), makeRecordingPage(),
                          makeAccessPage(), static_cast<QWidget*>(certificatesViewController),
                          static_cast<QWidget*>(credentialsViewController)})
        pages_->addWidget(page);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Text("btnOK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Text("btnCancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &C::onOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &C::onCancel);
    auto* body = new QHBoxLayout();
    body->addWidget(pageList_);
    body->addWidget(pages_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);

    loadSettings();
    /* The sign-in status asks the directory only while it is switched on. */
    oauthStatusViewController->setDirectoryEnabled(chkEnableQuorKiln->isChecked(),
                                                   txtQuorKilnUrl->text());
    connect(chkEnableQuorKiln, &QCheckBox::toggled, this,
            [this](bool on)
            { oauthStatusViewController->setDirectoryEnabled(on, txtQuorKilnUrl->text()); });
    connect(pageList_, &QListWidget::currentRowChanged, this,
            [this](int row)
            {
                if (row < 0 || (!selectionChanging_ && row == currentPage()))
                    return;
                if (selectionChanging_)
                {
                    /* A switch is running: the click is refused. */
                    QSignalBlocker block(pageList_);
                    pageList_->setCurrentRow(pendingPage_);
                    return;
                }
                changeTabToTabAtIndex(row);
            });
    changeTabToTabAtIndex(0);
}

OruOptionsWindowController::~OruOptionsWindowController()
{
    oauthStatusViewController->stop();
    if (app_)
        OruApp_Release();
}

QWidget* OruOptionsWindowController::makeGeneralPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    txtFriendlyName = new QLineEdit(page);
    mnuLanguages = Popup(page, {"language.en", "language.fr", "language.de", "language.it",
                                "language.pl", "language.zh-CN", "language.zh-TW"});
    mnuControlModes = Popup(page, {"wndOptions.general.lblControlModeAll",
                                   "wndOptions.general.lblControlModeClientOnly",
                                   "wndOptions.general.lblControlModeServerOnly"});
    chkAutomaticallyLaunchApplicationOnUserLogon = Check(page, "wndOptions.general.chkAutoLaunch");
    chkShowMainWindowOnApplicationLaunch = Check(page, "wndOptions.general.chkShowMainWindow");
    form->addRow(Label("wndOptions.general.lblFriendlyName"), txtFriendlyName);
    form->addRow(Label("wndOptions.general.lblLanguage"), mnuLanguages);
    form->addRow(Label("wndOptions.general.lblControlMode"), mnuControlModes);
    form->addRow(chkAutomaticallyLaunchApplicationOnUserLogon);
    form->addRow(chkShowMainWindowOnApplicationLaunch);
    return page;
}

QWidget* OruOptionsWindowController::makeSecurityPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    txtPassword = new QLineEdit(page);
    btnRefreshPassword = new QPushButton(Text("wndOptions.security.btnRefreshPassword"), page);
    chkAllowConnectingWithoutPassword = Check(page, "wndOptions.security.chkAllowNoPassword");
    cbPasswordLength = new QComboBox(page);
    for (int item = 0; OruOptions_PasswordLengthForItem(item) <= 32; ++item)
        cbPasswordLength->addItem(QString::number(OruOptions_PasswordLengthForItem(item)));
    cbCharacterSet = Popup(page, {"wndOptions.security.lblCharSetDigits",
                                  "wndOptions.security.lblCharSetAlphanumeric"});
    cbPasswordType = Popup(page, {"wndOptions.security.lblPasswordTypeGenerated",
                                  "wndOptions.security.lblPasswordTypeCustom"});
    auto* passwordRow = new QHBoxLayout();
    passwordRow->addWidget(txtPassword, 1);
    passwordRow->addWidget(btnRefreshPassword);
    form->addRow(Label("wndOptions.security.lblPasswordType"), cbPasswordType);
    form->addRow(Label("wndOptions.security.lblPassword"), passwordRow);
    form->addRow(Label("wndOptions.security.lblPasswordLength"), cbPasswordLength);
    form->addRow(Label("wndOptions.security.lblCharacterSet"), cbCharacterSet);
    form->addRow(chkAllowConnectingWithoutPassword);
    connect(btnRefreshPassword, &QPushButton::clicked, this, &C::generatePassword);
    for (QComboBox* popup : {cbPasswordLength, cbCharacterSet, cbPasswordType})
        connect(popup, &QComboBox::activated, this, &C::generatePassword);
    return page;
}

QWidget* OruOptionsWindowController::makeConnectivityPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    const QByteArray kiln = Text("quor.productNameKiln").toUtf8();
    chkEnableQuorKiln =
        new QCheckBox(OruI18nHelper::stringWithFormat("wndOptions.connectivity.chkQuorKilnEnabled",
                                                      kiln.constData()),
                      page);
    lblQuorKilnUrl = new QLabel(
        OruI18nHelper::stringWithFormat("wndOptions.connectivity.lblQuorKilnUrl", kiln.constData()),
        page);
    lblQuorKilnUser = new QLabel(OruI18nHelper::stringWithFormat(
                                     "wndOptions.connectivity.lblQuorKilnUser", kiln.constData()),
                                 page);
    txtQuorKilnUrl = new QLineEdit(page);
    vwOAuthStatus = new QWidget(page);
    auto* statusLayout = new QHBoxLayout(vwOAuthStatus);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    oauthStatusViewController = new quor::app::OruOAuthStatusViewController(vwOAuthStatus);
    statusLayout->addWidget(oauthStatusViewController);
    form->addRow(chkEnableQuorKiln);
    form->addRow(lblQuorKilnUrl, txtQuorKilnUrl);
    form->addRow(lblQuorKilnUser, vwOAuthStatus);
    connect(txtQuorKilnUrl, &QLineEdit::textEdited, this, &C::onKilnUrlChanged);
    return page;
}

QWidget* OruOptionsWindowController::makeAdvancedPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    cbPreferredLoginSessionType = Popup(page, {"wndOptions.advanced.lblLoginSessionAuto",
                                               "wndOptions.advanced.lblLoginSessionPhysical",
                                               "wndOptions.advanced.lblLoginSessionVirtual"});
    txtLoggingFilter = new QLineEdit(page);
    cbLoggingLevel = Popup(page, {"loggingLevel.trace", "loggingLevel.debug", "loggingLevel.info",
                                  "loggingLevel.warn", "loggingLevel.error", "loggingLevel.fatal",
                                  "loggingLevel.off"});
    chkAnalyticsEnabled = Check(page, "wndOptions.advanced.chkAnalyticsEnabled");
    pathDownloadPath = new OruPathControl(page);
    chkEnableChatLog = Check(page, "wndOptions.advanced.chkEnableChatLog");
    pathChatLogPath = new OruPathControl(page);
    btnShowInFolder = new QPushButton(Text("wndOptions.advanced.btnShowInFolder"), page);
    auto* logRow = new QHBoxLayout();
    logRow->addWidget(cbLoggingLevel, 1);
    logRow->addWidget(btnShowInFolder);
    form->addRow(Label("wndOptions.advanced.lblLoginSessionType"), cbPreferredLoginSessionType);
    form->addRow(Label("wndOptions.advanced.lblLoggingLevel"), logRow);
    form->addRow(Label("wndOptions.advanced.lblLoggingFilter"), txtLoggingFilter);
    form->addRow(chkAnalyticsEnabled);
    form->addRow(Label("wndOptions.advanced.lblDownloadPath"), pathDownloadPath);
    form->addRow(chkEnableChatLog);
    form->addRow(Label("wndOptions.advanced.lblChatLogPath"), pathChatLogPath);
    connect(chkEnableChatLog, &QCheckBox::toggled, this, &C::onEnableChatLog);
    connect(btnShowInFolder, &QPushButton::clicked, this, &C::onShowInFolder);
    return page;
}

QWidget* OruOptionsWindowController::makePerformancePage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    cbQualityMode = Popup(page, {"wndOptions.performance.lblQualityLow",
                                 "wndOptions.performance.lblQualityMedium",
                                 "wndOptions.performance.lblQualityHigh"});
    cbPreferredCodec = Popup(page, {"codec.auto", "codec.jpeg"});
    if (OruCodec_IsSupported(nullptr, 3))
        cbPreferredCodec->addItem(Text("codec.gfwx"));
    chkEnableWallpaper = Check(page, "wndOptions.performance.chkEnableWallpaper");
    chkEnableFullWindowDrag = Check(page, "wndOptions.performance.chkEnableFullWindowDrag");
    chkEnableAnimateMenus = Check(page, "wndOptions.performance.chkEnableAnimateMenus");
    form->addRow(Label("wndOptions.performance.lblQualityMode"), cbQualityMode);
    form->addRow(Label("wndOptions.performance.lblPreferredCodec"), cbPreferredCodec);
    form->addRow(chkEnableWallpaper);
    form->addRow(chkEnableFullWindowDrag);
    form->addRow(chkEnableAnimateMenus);
    return page;
}

QWidget* OruOptionsWindowController::makeRecordingPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    chkRecordingEnabled = Check(page, "wndOptions.recording.chkRecordingEnabled");
    pathRecordingPath = new OruPathControl(page);
    const auto slider = [page](std::array<QLabel*, 3>& labels)
    {
        auto* box = new QWidget(page);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(0, 0, 0, 0);
        auto* control = new QSlider(Qt::Horizontal, box);
        grid->addWidget(control, 0, 0, 1, 3);
        for (int i = 0; i < 3; ++i)
        {
            labels[i] = new QLabel(box);
            grid->addWidget(labels[i], 1, i,
                            i == 0   ? Qt::AlignLeft
                            : i == 1 ? Qt::AlignHCenter
                                     : Qt::AlignRight);
        }
        return std::pair{box, control};
    };
    auto [rateBox, rate] = slider(lblRecordingFrameRate);
    auto [qualityBox, quality] = slider(lblRecordingVideoQuality);
    sldRecordingFrameRate = rate;
    sldRecordingVideoQuality = quality;
    lblRecordingSizeHint = new QLabel(page);
    lblRecordingVideoQuality[0]->setText(Text("wndOptions.recording.lblQualityLow"));
    lblRecordingVideoQuality[1]->setText(Text("wndOptions.recording.lblQualityMedium"));
    lblRecordingVideoQuality[2]->setText(Text("wndOptions.recording.lblQualityHigh"));
    form->addRow(chkRecordingEnabled);
    form->addRow(Label("wndOptions.recording.lblRecordingPath"), pathRecordingPath);
    form->addRow(Label("wndOptions.recording.lblFrameRate"), rateBox);
    form->addRow(Label("wndOptions.recording.lblVideoQuality"), qualityBox);
    form->addRow(lblRecordingSizeHint);
    for (QSlider* control : {rate, quality})
        connect(control, &QSlider::valueChanged, this, &C::updateRecordingSizeHint);
    return page;
}

QWidget* OruOptionsWindowController::makeAccessPage()
{
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    auto* description = new QLabel(Text("wndOptions.accessControl.lblDescription"), page);
    description->setWordWrap(true);
    form->addRow(description);
    for (size_t i = 0; i < cbAccess.size(); ++i)
    {
        cbAccess[i] =
            Popup(page, {"accessControl.allow", "accessControl.confirm", "accessControl.disable"});
        form->addRow(Label(kAccessLabels[i]), cbAccess[i]);
    }
    return page;
}

void OruOptionsWindowController::loadSettings()
{
    for (const TextBinding& text : kTexts)
    {
        if (const char* value = OruSettings_GetStringOption(settings_, text.name))
            (this->*text.control)->setText(QString::fromUtf8(value));
    }
    if (const char* password = OruSettings_GetPersonalPassword(settings_))
        txtPassword->setText(QString::fromUtf8(password));
    for (const CheckBinding& check : kChecks)
    {
        const bool state = OruSettings_GetBoolOption(settings_, check.name) != FALSE;
        (this->*check.control)->setChecked(state != check.inverted);
    }
    for (const PopupBinding& popup : kPopups)
    {
        QComboBox* control = this->*popup.control;
        const int item = popup.load(settings_);
        control->setCurrentIndex(item >= 0 && item < control->count() ? item : 0);
    }
    for (size_t i = 0; i < cbAccess.size(); ++i)
        cbAccess[i]->setCurrentIndex(
            OruOptions_AccessItemForValue(OruSettings_GetIntOption(settings_, kAccessOptions[i])));

    const char* download = OruSettings_GetFileDownloadPath(settings_);
    pathDownloadPath->setPath(download ? download
                                       : (app_ ? OruApp_GetDownloadPath(app_) : nullptr));
    const char* chatLog = OruSettings_GetChatLogPath(settings_);
    pathChatLogPath->setPath(chatLog ? chatLog : (app_ ? OruApp_GetLogPath(app_) : nullptr));
    const char* recording = OruSettings_GetRecordingPath(settings_);
    const QByteArray temp = QDir::tempPath().toUtf8();
    pathRecordingPath->setPath(recording ? recording : temp.constData());

    applyPasswordType(cbPasswordType->currentIndex() == 0);
    onEnableChatLog();

    SetSliderRange(sldRecordingFrameRate, kRecordingFrameRate);
    SetSliderRange(sldRecordingVideoQuality, kRecordingVideoQuality);
    {
        const QSignalBlocker rate(sldRecordingFrameRate);
        const QSignalBlocker quality(sldRecordingVideoQuality);
        sldRecordingFrameRate->setValue(OruSettings_GetRecordingFrameRate(settings_));
        sldRecordingVideoQuality->setValue(OruSettings_GetRecordingVideoQuality(settings_));
    }
    const std::array<int32_t, 3> fps = OruOptions_FpsLabelValues(sldRecordingFrameRate->minimum(),
                                                                 sldRecordingFrameRate->maximum());
    for (size_t i = 0; i < fps.size(); ++i)
        lblRecordingFrameRate[i]->setText(
            OruI18nHelper::stringWithFormat("wndOptions.recording.lblFps", int(fps[i])));
    updateRecordingSizeHint();

    loaded_.clear();
    for (const QWidget* control : editingControls())
        loaded_.emplace(control, Shown(control));
}

std::vector<const QWidget*> OruOptionsWindowController::editingControls() const
{
    std::vector<const QWidget*> controls = {txtPassword,           pathDownloadPath,
                                            pathChatLogPath,       pathRecordingPath,
                                            sldRecordingFrameRate, sldRecordingVideoQuality};
    for (const TextBinding& text : kTexts)
        controls.push_back(this->*text.control);
    for (const CheckBinding& check : kChecks)
        controls.push_back(this->*check.control);
    for (const PopupBinding& popup : kPopups)
        controls.push_back(this->*popup.control);
    controls.insert(controls.end(), cbAccess.begin(), cbAccess.end());
    return controls;
}

bool OruOptionsWindowController::changed(const QWidget* control) const
{
    const auto found = loaded_.find(control);
    return found == loaded_.end() || Shown(control) != found->second;
}

void OruOptionsWindowController::storeSettings()
{
    /* Only what the user changed is stored: a control still showing what it
     * loaded leaves its option as the file has it (absent, or a value the
     * control cannot show, such as an unknown language or access value). */
    for (const TextBinding& text : kTexts)
    {
        if (!changed(this->*text.control))
            continue;
        const std::string value = Utf8((this->*text.control)->text());
        (void)OruSettings_SetStringOption(settings_, text.name, value.c_str());
    }
    /* An empty field keeps the stored password. */
    if (changed(txtPassword) && !txtPassword->text().isEmpty())
    {
        std::string password = Utf8(txtPassword->text());
        (void)OruSettings_SetPersonalPassword(settings_, password.c_str());
        OruSecret_Wipe(password.data(), password.size());
    }
    for (const CheckBinding& check : kChecks)
    {
        if (!changed(this->*check.control))
            continue;
        const BOOL value = (this->*check.control)->isChecked() != check.inverted ? TRUE : FALSE;
        if (check.restartSetter)
            check.restartSetter(settings_, value);
        else
            (void)OruSettings_SetBoolOption(settings_, check.name, value);
    }
    for (const PopupBinding& popup : kPopups)
    {
        if (changed(this->*popup.control))
            popup.store(settings_, (this->*popup.control)->currentIndex());
    }
    for (size_t i = 0; i < cbAccess.size(); ++i)
    {
        if (changed(cbAccess[i]))
            (void)OruSettings_SetIntOption(
                settings_, kAccessOptions[i],
                OruOptions_AccessValueForItem(cbAccess[i]->currentIndex()));
    }

    /* A folder field that shows the folder used by default is not stored
     * either: the settings keep "none", which follows that folder. */
    const auto storeFolder = [this](const OruPathControl* control, const char* defaultFolder,
                                    const char* name, int (*store)(OruSettings*, const char*))
    {
        const std::string folder = control->path();
        if (changed(control) && !folder.empty() &&
            OruOptions_ShouldStoreFolder(folder, defaultFolder ? defaultFolder : "",
                                         OruSettings_HasValue(settings_, name)))
            (void)store(settings_, folder.c_str());
    };
    storeFolder(pathDownloadPath, app_ ? OruApp_GetDownloadPath(app_) : nullptr, "FileDownloadPath",
                &OruSettings_SetFileDownloadPath);
    storeFolder(pathChatLogPath, app_ ? OruApp_GetLogPath(app_) : nullptr, "ChatLogPath",
                &OruSettings_SetChatLogPath);
    const QByteArray temp = QDir::tempPath().toUtf8();
    storeFolder(pathRecordingPath, temp.constData(), "RecordingPath",
                &OruSettings_SetRecordingPath);
    if (changed(sldRecordingFrameRate))
        (void)OruSettings_SetRecordingFrameRate(settings_, sldRecordingFrameRate->value());
    if (changed(sldRecordingVideoQuality))
        (void)OruSettings_SetRecordingVideoQuality(settings_, sldRecordingVideoQuality->value());
}

void OruOptionsWindowController::onOk()
{
    storeSettings();
    OruLaunchAtLoginController login;
    if (!login.setLaunchAtLogin(chkAutomaticallyLaunchApplicationOnUserLogon->isChecked()))
        ORU_WLOG_WARN(TAG, "the launch-at-login entry could not be changed");
    certificatesViewController->save();
    credentialsViewController->save();
    done(1);
}

void OruOptionsWindowController::onCancel() { done(0); }

void OruOptionsWindowController::done(int result)
{
    /* The window ends once; the restart notice is shown over it before it
     * goes away. */
    if (!ended_)
    {
        ended_ = true;
        if (OruSettings_EditLeave(settings_))
        {
            const QByteArray text = Text("wndOptions.msgRestartApplyChanges").toUtf8();
            (void)OruMessageWindow_MessageBox(this, text.constData(), "", 0x40);
        }
    }
    QDialog::done(result);
}

void OruOptionsWindowController::applyPasswordType(bool generated)
{
    txtPassword->setReadOnly(generated);
    QPalette palette = txtPassword->palette();
    palette.setColor(QPalette::Base, generated ? this->palette().color(QPalette::Window)
                                               : this->palette().color(QPalette::Base));
    txtPassword->setPalette(palette);
    btnRefreshPassword->setVisible(generated);
}

void OruOptionsWindowController::generatePassword()
{
    if (cbPasswordType->currentIndex() != 0)
    {
        applyPasswordType(false);
        return;
    }
    const int length = OruOptions_PasswordLengthForItem(cbPasswordLength->currentIndex());
    std::vector<char> buffer(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    if (OruCredentials_GeneratePassword(buffer.data(), static_cast<size_t>(length),
                                        cbCharacterSet->currentIndex() != 0 ? TRUE : FALSE) == 1)
        txtPassword->setText(QString::fromUtf8(buffer.data()));
    OruSecret_Wipe(buffer.data(), buffer.size());
    applyPasswordType(true);
}

void OruOptionsWindowController::onKilnUrlChanged(const QString& text)
{
    const QString cleaned = QString::fromStdString(OruOptions_CleanUrl(Utf8(text)));
    oauthStatusViewController->setKilnUrl(cleaned);
    if (cleaned == text)
        return;
    const int cursor = txtQuorKilnUrl->cursorPosition();
    txtQuorKilnUrl->setText(cleaned);
    txtQuorKilnUrl->setCursorPosition(std::min<int>(cursor, cleaned.size()));
}

void OruOptionsWindowController::onEnableChatLog()
{
    const bool on = chkEnableChatLog->isChecked();
    pathChatLogPath->browseButton()->setEnabled(on);
    pathChatLogPath->field()->setEnabled(on);
}

void OruOptionsWindowController::onShowInFolder()
{
    if (!app_)
        return;
    const char* file = OruApp_GetLogFile(app_);
    const char* folder = OruApp_GetLogPath(app_);
    if (OruOptions_ShowInFolder(file ? file : "", folder ? folder : "") == 1)
        return;
    /* No file manager showed the file: its folder may have opened, or
     * nothing on the desktop could open it. Either way the user is told
     * where the log is. */
    const std::string where = file && *file ? file : (folder ? folder : "");
    ORU_WLOG_INFO(TAG, "no file manager showed the log file; it is %s",
                  where.empty() ? "not set" : where.c_str());
    const QByteArray text = Text("wndOptions.advanced.lblLogFileIs").toUtf8();
    (void)OruMessageWindow_MessageBox(this, text.constData(), where.c_str(), 0x40);
}

int OruOptions_ShowInFolder(const std::string& file, const std::string& folder,
                            const char* connection)
{
    const QString path = QString::fromStdString(file);
    if (!file.empty() && QFileInfo(path).isFile())
    {
        QDBusConnection bus = connection ? QDBusConnection(QString::fromUtf8(connection))
                                         : QDBusConnection::sessionBus();
        if (bus.isConnected())
        {
            QDBusMessage call = QDBusMessage::createMethodCall(
                "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems");
            call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}
                 << QString();
            const QDBusMessage reply = bus.call(call, QDBus::Block, kShowItemsTimeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage)
                return 1;
            ORU_WLOG_DBG(TAG, "ShowItems failed: %s", reply.errorName().toUtf8().constData());
        }
    }
    if (folder.empty())
        return 0;
    const QByteArray url =
        QUrl::fromLocalFile(QString::fromStdString(folder)).toString(QUrl::FullyEncoded).toUtf8();
    return OruGui_OpenUrl(url.constData()) == 1 ? 2 : 0;
}

void OruOptionsWindowController::updateRecordingSizeHint()
{
    char size[ORU_TRANSFER_SIZE_STRING_SIZE];
    (void)OruFileTransfer_GetSizeString(
        OruOptions_RecordingBytesPerMinute(
            static_cast<uint32_t>(sldRecordingFrameRate->value()),
            static_cast<uint32_t>(sldRecordingVideoQuality->value())),
        size);
    lblRecordingSizeHint->setText(
        OruI18nHelper::stringWithFormat("wndOptions.recording.lblFileSizeHint", size,
                                        int(kOruRecordingHintWidth), int(kOruRecordingHintHeight)));
}

int OruOptionsWindowController::currentPage() const { return shown_ ? pages_->currentIndex() : -1; }

void OruOptionsWindowController::changeTabToTabAtIndex(int index)
{
    if (index < 0 || index >= pages_->count() || selectionChanging_ || index == currentPage())
        return;
    pendingPage_ = index;
    {
        const QSignalBlocker block(pageList_);
        pageList_->setCurrentRow(index);
    }
    if (!shown_)
    {
        /* The first page appears without a fade. */
        shown_ = true;
        finishPageSwitch(index);
        return;
    }
    selectionChanging_ = true;
    QWidget* old = pages_->currentWidget();
    auto* effect = new QGraphicsOpacityEffect(old);
    old->setGraphicsEffect(effect);
    auto* fadeOut = new QPropertyAnimation(effect, "opacity", this);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(0.0);
    connect(fadeOut, &QPropertyAnimation::finished, this,
            [this, old, index]
            {
                old->setGraphicsEffect(nullptr);
                finishPageSwitch(index);
                QWidget* page = pages_->currentWidget();
                auto* fadeIn = new QGraphicsOpacityEffect(page);
                fadeIn->setOpacity(0.0);
                page->setGraphicsEffect(fadeIn);
                auto* animation = new QPropertyAnimation(fadeIn, "opacity", this);
                animation->setStartValue(0.0);
                animation->setEndValue(1.0);
                connect(animation, &QPropertyAnimation::finished, this,
                        [this, page]
                        {
                            page->setGraphicsEffect(nullptr);
                            selectionChanging_ = false;
                        });
                animation->start(QAbstractAnimation::DeleteWhenStopped);
            });
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

void OruOptionsWindowController::finishPageSwitch(int index)
{
    /* Every page counts for the window's size (the stack's hint is the
     * largest page), so the window keeps one size whichever page shows
     * instead of jumping as the user goes through them. */
    pages_->setCurrentIndex(index);
}

} // namespace quor::app
