/*
 * The channel-host process (see channel_host_process.h).
 */
#include "platform/linux/app/channel_host_process.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "channel/channel.h"
#include "channel/channel_host.h"
#include "channel/channel_hosting.h"
#include "core/app.h"
#include "core/binary_repo.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "service/channel_host_control/server.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#define TAG "OruChannelHost"

namespace
{

int gSignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    /* Nothing else is safe here. */
    ssize_t written = write(gSignalPipe[1], &byte, 1);
    (void)written;
}

/* The proxy table behind channel-host control; context is the host. */
void Quit(OruChannelHostProxy*)
{
    OruGui_Post([] { QCoreApplication::quit(); });
}

void Show(OruChannelHostProxy* proxy, const char* name, void (*OruChannelHostWindows::*slot)(void*))
{
    auto* host = static_cast<OruChannelHost*>(proxy->context);
    OruChannelHostWindows_Post(OruChannelHost_GetChannelByName(host, name), slot, name);
}

void ShowFileTransfers(OruChannelHostProxy* proxy)
{
    Show(proxy, ORU_CHANNEL_NAME_FILE_TRANSFER, &OruChannelHostWindows::ShowFileTransfers);
}

void SendFile(OruChannelHostProxy* proxy)
{
    Show(proxy, ORU_CHANNEL_NAME_FILE_TRANSFER, &OruChannelHostWindows::SendFile);
}

void ShowChatWindow(OruChannelHostProxy* proxy)
{
    Show(proxy, ORU_CHANNEL_NAME_CHAT, &OruChannelHostWindows::ShowChatWindow);
}

struct HostDeleter
{
    void operator()(OruChannelHost* host) const { OruChannelHost_Free(host); }
};

struct ServerDeleter
{
    void operator()(OruChannelHostControlServer* server) const
    {
        OruChannelHostControlServer_Free(server);
    }
};

bool InstallSignals()
{
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

namespace
{

/* The package repository's content server comes from the user's settings,
 * as in the application (the exec channel's object fetches its tool from
 * there). */
void ConfigurePackages()
{
    OruApp* app = OruApp_Get();
    if (!app)
        return;
    OruSettings* settings = OruSettings_New(0, nullptr);
    if (settings && OruSettings_LoadFile(settings, OruApp_GetConfigFile(app)) >= 0 &&
        !OruBinaryRepo_SetBaseUrl(OruSettings_GetPackageBaseUrl(settings)))
        ORU_WLOG_WARN(TAG, "the package base URL is too long; the built-in one stays");
    OruSettings_Free(settings);
    OruApp_Release();
}

} // namespace

bool OruChannelHostProcess_IsRequested(int argc, char** argv)
{
    return argc >= 2 && argv[1] && strcmp(argv[1], "channel-host") == 0;
}

int OruChannelHostProcess_Run(int argc, char** argv)
{
    /* The host ends with the session process that started it. */
    const pid_t parent = getppid();
    (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent || argc < 3 || !argv[2] || !argv[2][0])
        return 1;
    const char* controlUrl = argv[2];
    OruChannelHosting_Install();
    ConfigurePackages();

    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Quor Oru"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (!InstallSignals())
        ORU_WLOG_WARN(TAG, "signals will not reach the tear-down");

    std::unique_ptr<OruChannelHost, HostDeleter> host(OruChannelHost_New(nullptr, controlUrl));
    if (!host || OruChannelHost_Start(host.get()) != 1)
        return 1;
    void* frontEnd = OruPlatform_ChannelHostNew(nullptr, host.get());
    if (!frontEnd)
        (void)OruChannelHost_LoadServerEntries(host.get());

    OruChannelHostProxy proxy = {nullptr,  nullptr,        Quit,      ShowFileTransfers,
                                 SendFile, ShowChatWindow, host.get()};
    std::unique_ptr<OruChannelHostControlServer, ServerDeleter> control(
        OruChannelHostControlServer_New(&proxy));
    if (!control || OruChannelHostControlServer_Listen(control.get()) != 1)
        ORU_WLOG_WARN(TAG, "Channel-host control is not available");

    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application,
                     [] { QCoreApplication::quit(); });
    /* Without its control connection the host has no session to serve. */
    QTimer watch;
    HANDLE lost = OruChannelHost_GetDisconnectEvent(host.get());
    QObject::connect(&watch, &QTimer::timeout, &application,
                     [lost]
                     {
                         if (oru_event_is_set(lost))
                         {
                             ORU_WLOG_INFO(TAG, "The control connection is gone; ending");
                             QCoreApplication::quit();
                         }
                     });
    watch.start(100);
    const int status = QApplication::exec();
    /* The channels close below on the host's threads: nothing of theirs may
     * wait for a GUI thread that no longer runs. */
    OruGui_SetQuitting(true);
    watch.stop();
    control.reset();
    host.reset();
    OruChannelHost_FreePlatformObject(frontEnd);
    return status;
}
