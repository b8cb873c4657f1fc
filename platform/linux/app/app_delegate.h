/*
 * The application delegate: brings the core up in a fixed order at launch,
 * decides with the single-instance object whether this process stays,
 * creates and shows the main window, asks before quitting while something
 * is shared or viewed, and takes the core down in a fixed order at the end.
 *
 * Launch (applicationDidFinishLaunching):
 *   1 application object (-1001)   2 settings, file, command line again (-1002)
 *   3 logging, version line; the branding files start being read
 *     off the GUI thread           4 automation holder (started only
 *                                    when the settings enable it)
 *   5 network start-up
 *   6 i18n with the settings' language (-1003)
 *   7 branding resources and ready notification: the branding read
 *     started at 3 is waited for at most 1 s more; when it is not ready
 *     by then the first window shows the default look, and the branding
 *     is applied (resources, texts, the main window's banner and icons)
 *     once it is
 *   8 a "quor:" URL given before launch: automated mode, arguments {argv0, url}
 *   10 single instance: a second instance hands over (274 in automated mode,
 *      else 273) and closes without writing settings
 *   11 analytics start event       13 main window
 * A failure of step 1, 2 or 6 shows the alert "An error occured during
 * intialization (%d)" with its code and closes through the normal
 * tear-down.
 *
 * Tear-down (applicationWillTerminate): automation holder stopped and
 * freed, settings written (not in a second
 * instance) and freed, application object released, analytics stop event,
 * i18n and analytics released, logging shut down.
 *
 * Threads: GUI thread only.
 */
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include <winpr/wtypes.h>

typedef struct oru_app OruApp;
typedef struct oru_settings OruSettings;
typedef struct oru_automation OruAutomation;
class OruMainWindowController;
class OruResourceArchive;
class OruStatusItem;
namespace quor::app
{
class OruOptionsWindowController;
class OruSessionManager;
class OruSessionWindowPrompts;
} // namespace quor::app

/* Failure codes of the launch steps. */
#define ORU_LAUNCH_NO_APP (-1001)
#define ORU_LAUNCH_NO_SETTINGS (-1002)
#define ORU_LAUNCH_NO_I18N (-1003)

/* The two inputs of the quit question: whether a sharer session is attached
 * to the main window and whether viewer sessions are open. Windows that own
 * sessions install them; unset inputs count as false. */
struct OruQuitInputs
{
    std::function<bool()> hasAttachedSharer;
    std::function<bool()> sessionsActive;
};

class AppDelegate : public QObject
{
    Q_OBJECT

public:
    AppDelegate();
    ~AppDelegate() override;

    /* True when text is a URL of the "quor" scheme (any letter case). */
    static bool isLaunchUrl(const char* text);

    /* {argv0, url}. */
    static QStringList createURLEventArgs(const QString& argv0, const QString& url);

    void applicationWillFinishLaunching();
    /* The launch sequence; argc/argv: the process's arguments. */
    void applicationDidFinishLaunching(int argc, char** argv);
    /* True when quitting may go on (asks when something is active). */
    bool applicationShouldTerminate();
    /* The tear-down sequence; runs once. */
    void applicationWillTerminate();

    /* The preferences action: runs the options window modally (nothing
     * while one is open); on OK the main window shows the password anew and
     * the settings are written to the user's configuration file. The
     * window's result: 1 OK, 0 cancelled, -1 already open. */
    int preferences();
    quor::app::OruOptionsWindowController* optionsWindow() const { return optionsWindow_; }

    /* Shows the main window and activates it. */
    void setAppToForeground();
    /* Quits on the next turn of the event loop, through
     * applicationShouldTerminate. */
    void close();

    /* Branding (launch step 7): the first archive of the system folder,
     * else of the data folder, overlays the shared resources and puts its
     * texts first in the language chain: English, then the settings'
     * language when it is not "en", then its default texts, which thus win
     * over every language. 1 when an archive was loaded, else -1. */
    static int initBranding(OruSettings* settings);
    static int loadBranding(OruSettings* settings, const char* folder);
    /* Reads the branding file of system, else of data (any thread), with
     * one processor budget for both: the data folder's reading process
     * gets what the system folder's left of cpuMillis. The archive read,
     * or nullptr when neither folder has one that loads. */
    static std::unique_ptr<OruResourceArchive>
    readBranding(const std::string& system, const std::string& data, uint32_t cpuMillis);
    /* Overlays the archive's resources and texts (GUI thread). */
    static void applyBranding(OruSettings* settings, const OruResourceArchive& archive);
    /* Inserts the archive's texts of language (NULL: its default texts) as
     * "<code>-branding" / "defaults-branding". 1 or -1. */
    static int loadBrandingLanguage(const OruResourceArchive& archive, const char* language);

    /* Whether closing the main window quits: only without a tray host. */
    static bool closeQuits(bool hasTray) { return !hasTray; }
    /* Whether the main window shows at start: as the option says, and
     * always without a tray host, where it is the only way in. */
    static bool showsWindowAtStart(bool hasTray, bool option) { return option || !hasTray; }
    /* Whether the main window shows when the tray host came or went: when
     * it went with the window hidden, which nothing could bring back (a
     * minimised window stays so: the desktop still offers it), or minimised
     * while a viewer's session runs, whose only sign it is then. */
    static bool showsWindowOnTrayChange(bool trayAvailable, bool windowVisible,
                                        bool minimisedInSession)
    {
        return !trayAvailable && (!windowVisible || minimisedInSession);
    }
    OruStatusItem* statusItem() const { return statusItem_; }

    void setQuitInputs(OruQuitInputs inputs) { quitInputs_ = std::move(inputs); }
    void setTerminateSilent(bool silent) { terminateSilent_ = silent; }
    void setLaunchUrl(const QString& url) { launchUrl_ = url; }

    OruApp* oruApp() const { return oruApp_; }
    OruSettings* oruSettings() const { return oruSettings_; }
    OruMainWindowController* mainWindow() const { return mainWindow_; }
    bool didFinishLaunching() const { return didFinishLaunching_; }
    /* True when this process handed over to a running instance. */
    bool handedOver() const { return handedOver_; }
    /* The arguments the launch used (replaced by {argv0, url} for a URL). */
    const QStringList& launchArguments() const { return arguments_; }

private:
    void failLaunch(int code);
    /* Builds argv-style storage from arguments_. */
    std::vector<char*> argumentVector();
    /* Launch step 7: the branding read waited for a bounded time, applied
     * now or, when it is ready later, then (brandingArrived). */
    void takeBranding();
    void brandingArrived(std::unique_ptr<OruResourceArchive> archive);

    OruApp* oruApp_ = nullptr;
    OruSettings* oruSettings_ = nullptr;
    OruMainWindowController* mainWindow_ = nullptr;
    /* The viewer's sessions: their connection queue and windows. */
    quor::app::OruSessionWindowPrompts* sessionPrompts_ = nullptr;
    quor::app::OruSessionManager* sessionManager_ = nullptr;
    OruStatusItem* statusItem_ = nullptr;
    OruAutomation* automation_ = nullptr;
    quor::app::OruOptionsWindowController* optionsWindow_ = nullptr;
    bool appTaken_ = false;
    bool i18nTaken_ = false;
    bool analyticsTaken_ = false;
    bool networkStarted_ = false;
    bool didFinishLaunching_ = false;
    bool handedOver_ = false;
    bool passwordManagerTaken_ = false;
    bool terminated_ = false;
    bool terminateSilent_ = false;
    bool quitting_ = false;
    GUID analyticSessionId_ = {};
    QString launchUrl_;
    QStringList arguments_;
    std::vector<std::string> argumentStorage_;
    OruQuitInputs quitInputs_;
    /* The branding read started at launch step 3. */
    std::future<std::unique_ptr<OruResourceArchive>> branding_;
};
