/*
 * The application delegate (app_delegate.h).
 */
#include "platform/linux/app/app_delegate.h"
#include "platform/linux/app/main_menu.h"
#include "platform/linux/app/session_manager.h"
#include "platform/linux/app/session_manager_prompts.h"
#include "platform/linux/app/session_window.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "core/app.h"
#include "core/automation.h"
#include "core/binary_repo.h"
#include "core/command_line.h"
#include "directory/link_service.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "core/version.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/sharee_ex.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/oauth_window.h"
#include "platform/linux/app/options_window.h"
#include "platform/linux/app/password_manager.h"
#include "platform/linux/app/singleton.h"
#include "platform/linux/app/status_item.h"
#include "platform/linux/app/update_check.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/resource_archive.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "rtc/network.h"
#include "analytics/analytics.h"
#include "utils/guid.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"

#define TAG "AppDelegate"

namespace
{

/* Logs the timed application event ("start" or "stop"). */
void LogApplicationEvent(const char* typeEx, const GUID* id, bool start)
{
    OruAnalyticsParameterList* list = OruAnalyticsParameterList_New();
    if (!list)
        return;
    if (OruAnalyticsParameterList_AddString(list, nullptr, "event_type", "application") >= 0 &&
        OruAnalyticsParameterList_AddString(list, nullptr, "event_type_ex", typeEx) >= 0)
    {
        const int logged = start ? OruAnalytics_LogStartParameters("user_events", list, id)
                                 : OruAnalytics_LogStopParameters("user_events", list, id);
        if (logged < 0)
            ORU_WLOG_DBG(TAG, "the application %s event was not recorded", typeEx);
    }
    OruAnalyticsParameterList_Free(list);
}

} // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() = default;

bool AppDelegate::isLaunchUrl(const char* text) { return text && qstrnicmp(text, "quor:", 5) == 0; }

QStringList AppDelegate::createURLEventArgs(const QString& argv0, const QString& url)
{
    return QStringList{argv0, url};
}

void AppDelegate::applicationWillFinishLaunching()
{
    QObject::connect(&OruSingleton::sharedInstance(), &OruSingleton::activateRequested, this,
                     &AppDelegate::setAppToForeground);
}

std::vector<char*> AppDelegate::argumentVector()
{
    argumentStorage_.clear();
    for (const QString& arg : arguments_)
        argumentStorage_.push_back(arg.toStdString());
    std::vector<char*> argv;
    for (std::string& arg : argumentStorage_)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

void AppDelegate::applicationDidFinishLaunching(int argc, char** argv)
{
    arguments_.clear();
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i])
            arguments_.append(QString::fromUtf8(argv[i]));

    /* 1. The application object. */
    oruApp_ = OruApp_Get();
    appTaken_ = true;
    if (!oruApp_)
        return failLaunch(ORU_LAUNCH_NO_APP);

    /* 2. The settings: command line, then the file, then the command line
     * again so that it wins for this run. */
    std::vector<char*> args = argumentVector();
    oruSettings_ = OruSettings_New(static_cast<int>(args.size()) - 1, args.data());
    if (!oruSettings_)
        return failLaunch(ORU_LAUNCH_NO_SETTINGS);
    if (OruSettings_LoadFile(oruSettings_, OruApp_GetConfigFile(oruApp_)) < 0)
        ORU_WLOG_DBG(TAG, "no settings file loaded");
    if (OruSettings_ParseCommandLineArguments(oruSettings_, static_cast<int>(args.size()) - 1,
                                              args.data()) < 0)
        ORU_WLOG_DBG(TAG, "the command line was not applied");
    /* The invitation link service and page come from the settings. */
    OruLinkService_Configure(oruSettings_);
    /* So does the package repository's content server. */
    if (!OruBinaryRepo_SetBaseUrl(OruSettings_GetPackageBaseUrl(oruSettings_)))
        ORU_WLOG_WARN(TAG, "the package base URL is too long; the built-in one stays");

    /* 3. Logging. */
    if (OruLog_Init(OruSettings_GetLoggingLevel(oruSettings_),
                    OruSettings_GetLoggingFilter(oruSettings_), OruApp_GetLogPath(oruApp_),
                    OruApp_GetLogFile(oruApp_)) < 0)
        ORU_WLOG_WARN(TAG, "the service layer's logging did not start");
    ORU_WLOG_INFO(TAG, "version %s starts", OruVersion_GetString());
    /* The branding files are read off the GUI thread from here on, while
     * the launch goes on; step 7 takes what was read. */
    {
        const char* systemPath = OruApp_GetSystemPath(oruApp_);
        const char* dataPath = OruApp_GetDataPath(oruApp_);
        try
        {
            branding_ =
                std::async(std::launch::async, [system = std::string(systemPath ? systemPath : ""),
                                                data = std::string(dataPath ? dataPath : "")]
                           { return readBranding(system, data, ORU_BRANDING_CPU_MILLIS); });
        }
        catch (const std::system_error&)
        {
            ORU_WLOG_WARN(TAG, "no thread to read branding: it is read at step 7");
        }
    }

    /* 4. The automation holder; its service runs only when the settings
     * enable it. */
    automation_ = OruAutomation_New();
    if (automation_ && OruSettings_GetAutomationEnabled(oruSettings_) &&
        OruAutomation_Start(automation_) < 0)
        ORU_WLOG_WARN(TAG, "the automation service did not start");

    /* 5. The network layer. */
    networkStarted_ = OruTransport_WSAStartup() == 0;

    /* 6. Languages. */
    OruI18n* i18n = OruI18n_Get(FALSE);
    if (!i18n)
        return failLaunch(ORU_LAUNCH_NO_I18N);
    i18nTaken_ = true;
    /* Init answers -1 also when the chosen language is "en" itself, so the
     * chain is judged by what it holds. */
    if (OruI18n_SetLanguage(i18n, OruSettings_GetLanguage(oruSettings_)) < 0 ||
        OruI18n_SetLanguagePath(i18n, OruApp_GetLanguagePath(oruApp_)) < 0 ||
        (OruI18n_Init(i18n) < 0 && OruI18n_GetLanguageCount(i18n) < 1))
        ORU_WLOG_WARN(TAG, "no language could be loaded");

    /* 7. Branding resources; a missing archive leaves the defaults. */
    takeBranding();

    /* 8. A URL given before launch: automated mode with {argv0, url}. */
    if (launchUrl_.isEmpty())
        for (int i = 1; i < arguments_.size(); ++i)
            if (isLaunchUrl(arguments_[i].toUtf8().constData()))
            {
                launchUrl_ = arguments_[i];
                break;
            }
    if (!launchUrl_.isEmpty())
    {
        OruSettings_SetAutomatedMode(oruSettings_, TRUE);
        arguments_ = createURLEventArgs(arguments_.value(0), launchUrl_);
    }

    /* 9. The password manager takes the vault and puts its master password
     * in the Secret Service before anything opens it. */
    passwordManagerTaken_ = true;
    if (!OruPasswordManager::sharedInstance().setKeyFileKey(
            OruSettings_GetStringOption(oruSettings_, "VaultKeyFileKey")))
        ORU_WLOG_WARN(TAG, "the vault key file keeps its default key");

    /* 10. One instance per user and data folder. */
    OruSingleton& singleton = OruSingleton::sharedInstance();
    args = argumentVector();
    singleton.initialise(static_cast<int>(args.size()) - 1, args.data());
    if (!singleton.lock(QString::fromUtf8(OruApp_GetDataPath(oruApp_))))
    {
        if (OruSettings_GetAutomatedMode(oruSettings_))
            singleton.connect();
        else
            singleton.activate();
        handedOver_ = true;
        ORU_WLOG_INFO(TAG, "another instance runs: handed over");
        close();
        return;
    }

    /* 11. Usage analytics. */
    if (OruAnalytics_Init(oruSettings_) < 0)
        ORU_WLOG_DBG(TAG, "analytics did not start");
    analyticsTaken_ = true;
    if (OruGuid_Generate(&analyticSessionId_))
        LogApplicationEvent("start", &analyticSessionId_, true);

    /* 13. The main window. */
    mainWindow_ = new OruMainWindowController(oruSettings_);
    singleton.setDelegate(mainWindow_);
    /* The session manager runs the viewer's connections. */
    sessionPrompts_ = new quor::app::OruSessionWindowPrompts();
    sessionManager_ = new quor::app::OruSessionManager(sessionPrompts_);
    sessionPrompts_->SetManager(sessionManager_);
    OruShareeEx_SetChannelOps(ORU_SHAREE_EX_EXEC, OruExecChannelEx_ShareeOps());
    quor::app::OruSessionWindowController::Install(sessionPrompts_);
    mainWindow_->setSessionManager(sessionManager_);
    /* Automation's terminate: the quit without its question. */
    mainWindow_->setTerminateHandler(
        [this]
        {
            setTerminateSilent(true);
            close();
        });
    quitInputs_.sessionsActive = [this]
    { return sessionManager_ && sessionManager_->SessionsActive(); };
    /* The main window answers whether a viewer is attached. */
    quitInputs_.hasAttachedSharer = [this]
    { return mainWindow_ && mainWindow_->hasAttachedSharer(); };
    /* The tray icon, when a tray host exists: closing the window then
     * hides it; without one (now) closing quits. */
    statusItem_ = new OruStatusItem(
        mainWindow_, [this] { close(); }, this);
    statusItem_->setPreferencesAction([this] { (void)preferences(); });
    const bool tray = statusItem_->setupStatusItem();
    mainWindow_->setTrayQuery([this] { return statusItem_ && statusItem_->trayAvailable(); });
    statusItem_->installApplicationMenu(mainWindow_->menuBar());
    QObject::connect(mainWindow_, &OruMainWindowController::closeRequested, this,
                     [this]
                     {
                         if (closeQuits(statusItem_->trayAvailable()))
                             close();
                         else
                             mainWindow_->hide();
                     });
    /* The tray went away while the window was hidden: the window is the
     * way in again (and, in a session, the sign of it). */
    QObject::connect(
        statusItem_, &OruStatusItem::trayAvailabilityChanged, this,
        [this](bool available)
        {
            const bool minimisedInSession =
                mainWindow_->isMinimized() && mainWindow_->hasAttachedSharer();
            if (showsWindowOnTrayChange(available, mainWindow_->isVisible(), minimisedInSession))
            {
                /* Not asked for by the user: the focus stays where it is. */
                ORU_WLOG_INFO(TAG, "the tray went away: showing the main window");
                mainWindow_->showWithoutActivation();
            }
        });
    if (showsWindowAtStart(tray, OruSettings_GetShowMainWindowOnLaunch(oruSettings_) != FALSE))
        mainWindow_->showWindow();
    if (OruSettings_GetVersionCheck(oruSettings_))
    {
        const char* host = OruSettings_GetUpdateHost(oruSettings_);
        OruUpdateCheck_Start(host ? host : "");
    }
    if (OruSettings_GetAutomatedMode(oruSettings_))
        singleton.connect();

    didFinishLaunching_ = true;
}

int AppDelegate::initBranding(OruSettings* settings)
{
    OruApp* app = OruApp_Get();
    std::unique_ptr<OruResourceArchive> archive;
    if (app)
    {
        const char* system = OruApp_GetSystemPath(app);
        const char* data = OruApp_GetDataPath(app);
        archive = readBranding(system ? system : "", data ? data : "", ORU_BRANDING_CPU_MILLIS);
    }
    OruApp_Release();
    if (!archive)
        return -1;
    applyBranding(settings, *archive);
    return 1;
}

std::unique_ptr<OruResourceArchive>
AppDelegate::readBranding(const std::string& system, const std::string& data, uint32_t cpuMillis)
{
    uint32_t left = cpuMillis;
    for (const std::string* folder : {&system, &data})
    {
        if (folder->empty())
            continue;
        if (left == 0)
        {
            ORU_WLOG_WARN(TAG,
                          "the branding file of %s is not read: the %u ms of processor time "
                          "allowed for reading branding are spent",
                          folder->c_str(), cpuMillis);
            break;
        }
        auto archive = std::make_unique<OruResourceArchive>(left);
        const int loaded = archive->loadArchiveFromDirectory(folder->c_str());
        left -= std::min(left, archive->cpuSpent());
        if (loaded == 1)
            return archive;
    }
    return nullptr;
}

void AppDelegate::takeBranding()
{
    OruResource::sharedInstance().initialise();
    if (!branding_.valid())
    {
        if (initBranding(oruSettings_) < 0)
            ORU_WLOG_DBG(TAG, "no branding archive");
        brandingArrived(nullptr);
        return;
    }
    /* A quick read is applied before the first window; a slow one (a busy
     * machine, a large file) after it, so that the window never waits for
     * more than this. */
    constexpr auto kWait = std::chrono::milliseconds(1000);
    if (branding_.wait_for(kWait) == std::future_status::ready)
    {
        brandingArrived(branding_.get());
        return;
    }
    ORU_WLOG_INFO(TAG, "the branding file is still being read: the default look shows until then");
    brandingArrived(nullptr);
    auto* poll = new QTimer(this);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, this,
                     [this, poll]
                     {
                         if (branding_.wait_for(std::chrono::seconds(0)) !=
                             std::future_status::ready)
                             return;
                         poll->stop();
                         poll->deleteLater();
                         brandingArrived(branding_.get());
                     });
    poll->start();
}

void AppDelegate::brandingArrived(std::unique_ptr<OruResourceArchive> archive)
{
    if (archive)
    {
        applyBranding(oruSettings_, *archive);
        ORU_WLOG_INFO(TAG, "branding applied");
    }
    quor::app::OruI18nReadyNotification::center().post();
    QApplication::setWindowIcon(OruResource::sharedInstance().icon());
    if (mainWindow_)
        mainWindow_->refreshBranding();
    if (statusItem_)
        statusItem_->refreshIcon();
}

int AppDelegate::loadBranding(OruSettings* settings, const char* folder)
{
    OruResourceArchive archive;
    if (archive.loadArchiveFromDirectory(folder) != 1)
        return -1;
    applyBranding(settings, archive);
    return 1;
}

void AppDelegate::applyBranding(OruSettings* settings, const OruResourceArchive& archive)
{
    OruResource::sharedInstance().updateResources(archive);
    const char* language = settings ? OruSettings_GetLanguage(settings) : nullptr;
    /* Each insertion goes first, so the last one wins. */
    (void)loadBrandingLanguage(archive, "en");
    if (language && strcmp(language, "en") != 0)
        (void)loadBrandingLanguage(archive, language);
    (void)loadBrandingLanguage(archive, nullptr);
}

int AppDelegate::loadBrandingLanguage(const OruResourceArchive& archive, const char* language)
{
    std::string text;
    const int length = language ? archive.getLanguage(language, &text) : archive.getStrings(&text);
    if (length < 1)
        return -1;
    char name[64] = {};
    if (OruI18n_Format(name, sizeof(name), "%s-branding", language ? language : "defaults") < 0)
        return -1;
    OruI18n* i18n = OruI18n_Get(FALSE);
    if (!i18n)
        return -1;
    const int inserted = OruI18n_InsertLanguage(i18n, name, text.c_str());
    OruI18n_Release();
    if (inserted < 0)
    {
        ORU_WLOG_WARN(TAG, "the branding texts %s were skipped", name);
        return -1;
    }
    return 1;
}

void AppDelegate::failLaunch(int code)
{
    char text[128] = {};
    if (OruI18n_Format(text, sizeof(text), "An error occured during intialization (%d)", code) < 0)
        text[0] = '\0';
    ORU_WLOG_ERR(TAG, "%s", text);
    QMessageBox alert;
    alert.setIcon(QMessageBox::Critical);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(QString());
    alert.setInformativeText(QString::fromUtf8(text));
    alert.setStandardButtons(QMessageBox::Ok);
    alert.exec();
    close();
}

bool AppDelegate::applicationShouldTerminate()
{
    const bool sharer = quitInputs_.hasAttachedSharer && quitInputs_.hasAttachedSharer();
    const bool sessions = quitInputs_.sessionsActive && quitInputs_.sessionsActive();
    if ((!sharer && !sessions) || terminateSilent_)
        return true;
    /* The question says that the application quits: closing the main window
     * without a tray quits it just as its Quit items do. */
    const QByteArray product = OruI18nHelper::localisedString("quor.productName").toUtf8();
    const QByteArray text =
        OruI18nHelper::stringWithFormat("wndMain.msgCloseAll", product.constData()).toUtf8();
    return OruMessageWindow_MessageBox(nullptr, text.constData(), nullptr, 0x31) != ORU_MB_CANCEL;
}

int AppDelegate::preferences()
{
    if (optionsWindow_)
        return -1;
    /* What the settings held before, to tell whether the window stored
     * anything: OK without a change leaves the file as it is (or absent),
     * also when other changes wait to be written (the password generated
     * at start-up is written at exit). */
    OruSettings* before = OruSettings_Clone(oruSettings_);
    quor::app::OruOptionsWindowController window(oruSettings_, mainWindow_);
    optionsWindow_ = &window;
    const int result = window.exec();
    optionsWindow_ = nullptr;
    if (result == 1)
    {
        if (mainWindow_)
            mainWindow_->setPassword();
        const char* file = oruApp_ ? OruApp_GetConfigFile(oruApp_) : nullptr;
        if ((!before || !OruSettings_SameOptions(before, oruSettings_)) &&
            (!file || OruSettings_WriteFile(oruSettings_, file) != 1))
            ORU_WLOG_ERR(TAG, "the settings could not be written");
    }
    OruSettings_Free(before);
    /* Also after Cancel: a sign-in or sign-out done in the window counts. */
    const bool userChanged = window.oauthStatusViewController &&
                             window.oauthStatusViewController->quorUserChanged() != 0;
    /* The directory client follows the settings: started, reconnected or
     * stopped. */
    if (mainWindow_)
        mainWindow_->applyKilnSettings(userChanged);
    return result;
}

void AppDelegate::close()
{
    QTimer::singleShot(0, this,
                       [this]
                       {
                           if (quitting_ || !applicationShouldTerminate())
                               return;
                           quitting_ = true;
                           /* exit, not quit: quit first asks every window to close, and the
                            * main window's close asks this delegate. */
                           QCoreApplication::exit(0);
                       });
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    OruGui_SetQuitting(true);
    /* After SetQuitting, so that a request blocked in the main window's
     * slots returns and the service can stop. */
    OruAutomation_Free(automation_);
    automation_ = nullptr;
    /* 2. The password manager lets go of the vault. */
    if (passwordManagerTaken_)
        OruPasswordManager::sharedInstance().setCredStore(nullptr);
    if (!handedOver_)
        OruSingleton::sharedInstance().release();
    /* The main window stops the server and ends the attached viewer; it
     * borrows the settings, so it goes first. Handlers waiting for the GUI
     * thread were released by the quitting flag. */
    delete statusItem_;
    statusItem_ = nullptr;
    if (mainWindow_)
    {
        OruSingleton::sharedInstance().setDelegate(nullptr);
        mainWindow_->setSessionManager(nullptr);
        delete mainWindow_;
        mainWindow_ = nullptr;
    }
    /* Cancels a connection under way and frees the viewer's sessions on
     * its own queue; waiting prompts were released by the quitting flag. */
    delete sessionManager_;
    sessionManager_ = nullptr;
    delete sessionPrompts_;
    sessionPrompts_ = nullptr;

    /* A second instance that only handed over leaves the settings file to
     * the running one. */
    if (oruSettings_)
    {
        if (oruApp_ && !handedOver_ &&
            OruSettings_WriteFile(oruSettings_, OruApp_GetConfigFile(oruApp_)) < 0)
            ORU_WLOG_ERR(TAG, "the settings could not be written");
        OruSettings_Free(oruSettings_);
        oruSettings_ = nullptr;
    }
    if (appTaken_)
    {
        /* OruApp_Get counts a user also when it fails. */
        OruApp_Release();
        oruApp_ = nullptr;
        appTaken_ = false;
    }
    if (analyticsTaken_)
        LogApplicationEvent("stop", &analyticSessionId_, false);
    if (i18nTaken_)
        OruI18n_Release();
    if (analyticsTaken_)
        OruAnalytics_Release();
    OruLog_Uninit();
}

void AppDelegate::setAppToForeground()
{
    if (mainWindow_)
        mainWindow_->showWindow();
}
