/*
 * The process entry of quor-oru: registers the platform entries the core
 * looks up by name ("OruSystem", "OruChannelHost" and the three system-host
 * server entries) and the tables the lower libraries call up through (directory client,
 * zip archives, channel hosting) before any QApplication exists, then runs
 * the application, whose delegate starts everything else. `quor-oru
 * channel-host <control-url>` runs the channel-host process instead
 * (channel_host_process.h). SIGTERM and SIGINT reach the same tear-down as a
 * quit from the window: the handler writes to a pipe that the event loop
 * watches. After the tear-down the process ends at once (std::quick_exit),
 * so no static destructor runs under threads of the core still alive.
 * When the X server goes away, Qt ends the process with exit(1) right after
 * warning about its broken connection; the warning ends it at once instead
 * (OnQtMessage), with the same status, for the same reason.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>

#include <xcb/xcb.h>

#include "channel/channel_hosting.h"
#include "platform/linux/app/chat_channel_ex.h"
#include "directory/kiln_ops.h"
#include "directory/kiln_session.h"
#include "directory/service_ops.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "channel/config_server.h"
#include "core/command_line.h"
#include "core/config.h"
#include "core/log.h"
#include "core/platform.h"
#include "platform/linux/app/app_delegate.h"
#include "platform/linux/app/channel_host_ex.h"
#include "platform/linux/app/channel_host_process.h"
#include "platform/linux/app/config_helper.h"
#include "platform/linux/app/file_transfer_channel_ex.h"
#include "platform/linux/app/file_transfer_window.h"
#include "platform/linux/app/sharee_ex.h"
#include "platform/linux/app/system_clipboard_qt.h"
#include "platform/linux/app/system_host_ops.h"
#include "platform/linux/app/viewer_journal.h"
#include "platform/linux/lib/sharer/system_x11.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "rtc/network.h"
#include "service/automation.h"
#include "service/logging.h"
#include "service/service_link.h"
#include "service/sharee_manager.h"
#include "service/system_host/server.h"
#include "service/zip.h"
#include "session/sharer.h"
#include "utils/archive.h"
#include "utils/log_macros.h"
#include "utils/string.h"

#define TAG "QuorOru"

namespace
{

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    /* Nothing else is safe here; a full pipe already holds a request. */
    ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;
}

/* The system-host server entries, with exactly the signatures the core's
 * table declares. */
void* HostServerNew(BOOL inProcess) { return OruSystemHostServer_New(inProcess); }

int HostServerListen(void* server)
{
    return OruSystemHostServer_Listen(static_cast<OruSystemHostServer*>(server));
}

void HostServerFree(void* server)
{
    OruSystemHostServer_Free(static_cast<OruSystemHostServer*>(server));
}

/* What the local channel's and the host process's show requests do. */
const OruChannelHostWindows kChannelHostWindows = {
    .ShowFileTransfers = OruFileTransferWindow_Show,
    .SendFile = OruFileTransferWindow_SendFile,
    .ShowChatWindow = OruChatChannelEx_ShowObject,
    .LoadFileTransfers = OruFileTransferWindow_Load,
};

bool RegisterPlatform()
{
    OruChatChannelEx_Install();
    OruChannelHostWindows_Set(&kChannelHostWindows);
    OruShareeEx_SetChannelOps(ORU_SHAREE_EX_FILE_TRANSFER, OruFileTransferChannelEx_ShareeOps());
    return OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, OruPlatform_Proc(OruSystemEx_New)) ==
               1 &&
           OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST,
                                OruPlatform_Proc(OruChannelHostEx_New)) == 1 &&
           OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW,
                                OruPlatform_Proc(HostServerNew)) == 1 &&
           OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN,
                                OruPlatform_Proc(HostServerListen)) == 1 &&
           OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE,
                                OruPlatform_Proc(HostServerFree)) == 1;
}

/* Qt's X connection, once the application has one; read by any thread. */
std::atomic<xcb_connection_t*> g_xcbConnection{nullptr};
QtMessageHandler g_previousMessageHandler = nullptr;

/* Every Qt message, on the thread that wrote it: passed on, and when Qt's
 * X connection has broken the process ends here. Qt would next call exit(),
 * whose static destructors and exit handlers would run under the threads
 * of the core (sessions, capture, servers) still using what they destroy. */
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
    xcb_connection_t* connection = g_xcbConnection.load();
    if (type == QtDebugMsg || type == QtInfoMsg || !connection ||
        xcb_connection_has_error(connection) == 0)
        return;
    ORU_WLOG_ERR(TAG, "the connection to the X server is lost: quor-oru ends");
    /* The sessions shared this display: their end lines, which their own
     * threads would have written, are written now. */
    (void)OruSharer_JournalEndAll("the display of this machine was lost");
    (void)quor::app::OruViewerJournal_EndAll("the display of this machine was lost");
    std::fflush(nullptr);
    std::quick_exit(1);
}

void WatchXConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    g_xcbConnection = x11->connection();
    g_previousMessageHandler = qInstallMessageHandler(OnQtMessage);
}

bool InstallSignalPipe()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    /* The console log is read line by line by whoever started us. */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    /* The command-line tools run before any QApplication. The configuration
     * tool ends with 1 when it refused its command line or its operation
     * failed (what it printed says why), else with 0. */
    if (argc >= 2 && OruString_Equals(argv[1], "config"))
    {
        OruConfig_SetListen(OruConfigListen_Run);
        OruConfig* config = OruConfig_New(TRUE, argc, argv, 2);
        const int result = config ? OruConfig_Process(config, TRUE) : -1;
        OruConfig_Free(config);
        std::fflush(nullptr);
        std::quick_exit(result < 0 ? 1 : 0);
    }
    if (argc >= 2 && OruString_Equals(argv[1], "install"))
    {
        for (int i = 2; i < argc; i++)
        {
            if (OruString_Equals(argv[i], "--help") || OruString_Equals(argv[i], "-h") ||
                OruString_Equals(argv[i], "help"))
            {
                std::printf("Usage: quor-oru install\n"
                            "Links this program as %s, so that \"quor-oru config\" works from "
                            "a terminal.\n",
                            OruConfigHelper::defaultLinkPath().c_str());
                std::fflush(nullptr);
                std::quick_exit(0);
            }
        }
        (void)OruConfigHelper::sharedInstance().install(false);
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    /* --help and --version answer without a window system. */
    if (!OruChannelHostProcess_IsRequested(argc, argv) &&
        OruCommandLine_PrintRequested(argc, argv, stdout) == 1)
    {
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    /* A mistyped option gets the usage and status 2, also without a display:
     * nothing of the window system has started yet. */
    if (!OruChannelHostProcess_IsRequested(argc, argv))
    {
        const int usageError = OruCommandLine_CheckArguments(argc, argv, stderr);
        if (usageError != 0)
        {
            std::fflush(nullptr);
            std::quick_exit(usageError);
        }
    }
    if (!RegisterPlatform())
        return EXIT_FAILURE;
    OruSharer_SetSystemHostOps(&quor::app::SystemHostOps());
    OruKiln_SetOps(&quor::app::KilnServiceOps());
    OruKilnSession_InstallShareeOps();
    OruArchive_SetZipOps(Zip_GetArchiveOps());
    OruZipWriter_SetOps(Zip_GetWriterOps());
    OruLog_SetServiceInit(Logging_Init);
    /* The viewer-session registry and the automation service, which the
     * session engine and the delegate's automation holder reach from below. */
    OruSharee_SetManagerOps(ShareeManager_GetOps());
    OruAutomation_SetOps(Automation_GetOps());
    OruChannelHosting_Install();
    OruQtClipboard_InstallViewerOps();
    /* The link to a background service: the service layer's clients and the
     * directory client's snapshot and OAuth texts. */
    OruService_SetClientOps(ServiceLink_GetOps());
    OruService_SetDirectoryOps(&OruDirectory_ServiceOps());
    /* `quor-oru channel-host <control-url>`: an unattended session's channels. */
    if (OruChannelHostProcess_IsRequested(argc, argv))
    {
        const int hostStatus = OruChannelHostProcess_Run(argc, argv);
        std::fflush(nullptr);
        std::quick_exit(hostStatus);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quor Oru"));
    QApplication::setDesktopFileName(QStringLiteral("quor-oru"));
    QApplication::setQuitOnLastWindowClosed(false);
    WatchXConnection();

    AppDelegate delegate;
    if (!InstallSignalPipe())
        ORU_WLOG_WARN(TAG, "signals will not reach the tear-down");
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &delegate,
                     [&delegate]
                     {
                         char drained[16];
                         while (read(g_signalPipe[0], drained, sizeof(drained)) > 0)
                         {
                         }
                         /* A signal asks nobody: it quits like a silent terminate. */
                         delegate.setTerminateSilent(true);
                         delegate.close();
                     });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });

    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching(argc, argv);
    const int status = QApplication::exec();

    delegate.applicationWillTerminate();
    OruTransport_WSACleanup();
    std::fflush(nullptr);
    std::quick_exit(status);
}
