/*
 * The options window: a modal dialog whose page list (general, security,
 * connectivity, advanced, performance, recording, access control,
 * certificates, credentials) switches a stack of pages with a cross-fade.
 * It edits the borrowed settings in place: the constructor loads every
 * control from them and opens the edit (the restart-needed flag is
 * cleared); OK stores every control the user changed (one that shows what
 * it loaded stores nothing), applies launch at login and the
 * pending removals of the certificate and credential lists and ends with
 * 1; Cancel ends with 0 and stores nothing. When the window ends and a
 * stored change needs a restart, an information box says so.
 *
 * Writing the settings file is the caller's work (the delegate's
 * preferences action). Main thread only.
 */
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include <QDialog>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;

typedef struct oru_app OruApp;
typedef struct oru_settings OruSettings;

namespace quor::app
{

class OruCertificatesListViewController;
class OruCredentialsListViewController;
class OruOAuthStatusViewController;

/* A folder shown in a read-only field, with Browse (choose another) and
 * Open (show it in the file manager). */
class OruPathControl : public QWidget
{
    Q_OBJECT

public:
    explicit OruPathControl(QWidget* parent = nullptr);

    /* The folder shown; "" without one. */
    std::string path() const;
    /* Shows path; NULL leaves the control as it is. */
    void setPath(const char* path);

    QLineEdit* field() const { return field_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* openButton() const { return open_; }

private:
    QLineEdit* field_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* open_ = nullptr;
};

class OruOptionsWindowController : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kGroupCount = 9;

    /* settings is borrowed and must outlive the window. */
    explicit OruOptionsWindowController(OruSettings* settings, QWidget* parent = nullptr);
    ~OruOptionsWindowController() override;

    void onOk();
    void onCancel();
    /* A new generated password, or the field made editable for a custom
     * one. */
    void generatePassword();
    void onEnableChatLog();
    /* Selects the log file in a file-manager window, else opens the log
     * folder and says in a box where the log file is. */
    void onShowInFolder();
    void updateRecordingSizeHint();
    /* Cross-fades to page index; refused while a switch runs. */
    void changeTabToTabAtIndex(int index);
    bool selectionChanging() const { return selectionChanging_; }
    /* The page the stack shows. */
    int currentPage() const;

    /* The title key of each page, in list order. */
    static const std::array<const char*, kGroupCount>& groupTitleKeys();

    /* Controls, named after what they edit (tests). */
    QListWidget* pageList() const { return pageList_; }
    QLineEdit* txtFriendlyName = nullptr;
    QComboBox* mnuLanguages = nullptr;
    QComboBox* mnuControlModes = nullptr;
    QCheckBox* chkAutomaticallyLaunchApplicationOnUserLogon = nullptr;
    QCheckBox* chkShowMainWindowOnApplicationLaunch = nullptr;
    QLineEdit* txtPassword = nullptr;
    QCheckBox* chkAllowConnectingWithoutPassword = nullptr;
    QComboBox* cbPasswordLength = nullptr;
    QComboBox* cbCharacterSet = nullptr;
    QComboBox* cbPasswordType = nullptr;
    QPushButton* btnRefreshPassword = nullptr;
    QCheckBox* chkEnableQuorKiln = nullptr;
    QLineEdit* txtQuorKilnUrl = nullptr;
    QLabel* lblQuorKilnUrl = nullptr;
    QLabel* lblQuorKilnUser = nullptr;
    QWidget* vwOAuthStatus = nullptr;
    QComboBox* cbPreferredLoginSessionType = nullptr;
    QLineEdit* txtLoggingFilter = nullptr;
    QComboBox* cbLoggingLevel = nullptr;
    QCheckBox* chkAnalyticsEnabled = nullptr;
    OruPathControl* pathDownloadPath = nullptr;
    QCheckBox* chkEnableChatLog = nullptr;
    OruPathControl* pathChatLogPath = nullptr;
    QPushButton* btnShowInFolder = nullptr;
    QComboBox* cbQualityMode = nullptr;
    QComboBox* cbPreferredCodec = nullptr;
    QCheckBox* chkEnableWallpaper = nullptr;
    QCheckBox* chkEnableFullWindowDrag = nullptr;
    QCheckBox* chkEnableAnimateMenus = nullptr;
    QCheckBox* chkRecordingEnabled = nullptr;
    OruPathControl* pathRecordingPath = nullptr;
    QSlider* sldRecordingFrameRate = nullptr;
    QSlider* sldRecordingVideoQuality = nullptr;
    QLabel* lblRecordingSizeHint = nullptr;
    std::array<QLabel*, 3> lblRecordingFrameRate{};    /* minimum, middle, maximum */
    std::array<QLabel*, 3> lblRecordingVideoQuality{}; /* low, medium, high */
    std::array<QComboBox*, 6> cbAccess{}; /* viewing, interact, clipboard, file transfer,
                                             exec, chat */
    OruCertificatesListViewController* certificatesViewController = nullptr;
    OruCredentialsListViewController* credentialsViewController = nullptr;
    /* The directory sign-in status of the connectivity page. */
    OruOAuthStatusViewController* oauthStatusViewController = nullptr;

protected:
    void done(int result) override;

private:
    QWidget* makeGeneralPage();
    QWidget* makeSecurityPage();
    QWidget* makeConnectivityPage();
    QWidget* makeAdvancedPage();
    QWidget* makePerformancePage();
    QWidget* makeRecordingPage();
    QWidget* makeAccessPage();
    OruPathControl* makePathControl();
    void loadSettings();
    /* Every control that edits an option. */
    std::vector<const QWidget*> editingControls() const;
    /* The control shows something other than what it showed once loaded. */
    bool changed(const QWidget* control) const;
    void storeSettings();
    void applyPasswordType(bool generated);
    void onKilnUrlChanged(const QString& text);
    void finishPageSwitch(int index);

    OruSettings* settings_;
    OruApp* app_ = nullptr;
    QListWidget* pageList_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    bool selectionChanging_ = false;
    int pendingPage_ = 0;
    bool shown_ = false;
    bool ended_ = false;
    /* What each editing control showed once loaded. */
    std::map<const QWidget*, QVariant> loaded_;
};

/* Shows the log file in a file-manager window over the session bus
 * (org.freedesktop.FileManager1 ShowItems); when there is no such service
 * or the file does not exist, opens its folder instead. connection: the
 * name of a bus connection made with QDBusConnection::connectToBus, or
 * NULL for the session bus. 1 when a file manager showed the file, 2 when
 * the folder was handed to the desktop's opener (which may find nothing to
 * open it with), 0 when nothing was opened. */
int OruOptions_ShowInFolder(const std::string& file, const std::string& folder,
                            const char* connection = nullptr);

} // namespace quor::app
