/*
 * quor-headless-sharer: the sharing side's listening server over the
 * headless screen back end (tests/headless), for end-to-end tests and the
 * benchmark; never installed. It reads the settings file of the data folder
 * (QUOR_DATA_DIR moves it), takes the application's command-line options
 * (source-host, source-port, source-user, source-pass, encryption ...) and
 * logs to standard error. Its own option "--grant-prompts" registers prompt
 * handlers that answer yes, so a scripted viewer can use prompt for
 * permission; "--screen WxH" sizes the main surface (96 x 64 otherwise). SRP checks SourceUser and
 * SourcePass; SRD checks the system credentials through PAM (service "PamService").
 *
 * Standard output, one line each: "PID <pid>", then "PORT <port>" once
 * listening, "ATTACH", "ACTIVE", "DETACH", "TERMINATED"; answers to the
 * commands on standard input: "pattern <seed>" repaints the screen
 * ("PATTERN <seed>"), "motion on|off" repaints it before every update tick
 * (full motion) or stops doing so ("MOTION on|off"), "inputs <tag>" gives "INPUTS <tag> <count>",
 * "sessions <tag>" gives "SESSIONS <tag> <pending> <live>", "places <tag>"
 * "PLACES <tag> <places held>" (pending sessions neither Active nor ended
 * nor given up), "attached <tag>" "ATTACHED <tag> 1" while the server has
 * a session attached (a new viewer is asked to take over), else 0, "quit"
 * (or the
 * end of input, or SIGTERM) stops the server and ends the program.
 *
 * With a directory URL on its command line ("-kiln-url", and KilnEnabled
 * not off in its settings) it also starts the
 * process-default directory client with the server attached, so viewers
 * reach it by its directory id: "KILN <id>" once connected (again after a
 * reconnect); "kiln-stop" stops the client ("KILN stopped"). "invite <tag>"
 * makes an invitation for that id at the link service of the settings
 * ("LinkServiceUrl", or the option "--link-service URL") and holds it:
 * "INVITE <tag> <link>", or "INVITE <tag> failed <code>". A viewer signing
 * in over SRP as "inv+" and the held invitation's id must know its
 * password; any other user name must be SourceUser with SourcePass.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <winpr/wlog.h>

#include "auth/auth.h"
#include "auth/pfp.h"
#include "core/app.h"
#include "directory/invitation.h"
#include "directory/kiln.h"
#include "directory/link_service.h"
#include "directory/kiln_session.h"
#include "core/command_line.h"
#include "core/platform.h"
#include "session/arrivals.h"
#include "session/server.h"
#include "session/sharer.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "platform/linux/lib/shared/pam_logon.h"
#include "rtc/network.h"
#include "service/system_host/server.h"
#include "tests/headless/system_headless.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "tests/sharer_host_ops.h"

namespace
{

constexpr char kGrantOption[] = "--grant-prompts";
constexpr char kScreenOption[] = "--screen";
constexpr char kLinkServiceOption[] = "--link-service";

/* How often the main loop looks at its input (and repaints in full
 * motion), in ms: faster than the 30 updates a second. */
constexpr int kTickMs = 15;

std::atomic<bool> gQuit{false};

void OnSignal(int) { gQuit.store(true); }

struct Program
{
    OruSettings* settings = nullptr;
    OruServer* server = nullptr;
    OruKiln* kiln = nullptr;
    bool grantPrompts = false;
    unsigned screenWidth = 0;
    unsigned screenHeight = 0;
    const char* linkService = nullptr; /* "--link-service" */
    bool motion = false;
    uint32_t seed = 0;
    /* live, ended, attached, stopping: held for short calls only, never
     * across a call into the server or a session's stop. */
    std::mutex lock;
    std::set<OruSharer*> live;
    std::vector<OruSharer*> ended;
    /* The session this program attached last, until it is ended here, its
     * "Terminated" comes or the server detaches it ("OnSharerDetach", which
     * the server calls before it hands a failed session to its reaper):
     * while it is set under the lock, the session is not freed. */
    OruSharer* attached = nullptr;
    /* Sessions another thread is stopping: not freed until that is over. */
    std::vector<OruSharer*> stopping;
    /* The viewers that asked for the machine, in their order, and the one
     * on its way from its ASSOCIATE to Active, until it has ended, been
     * detached by the server or freed (each of which ends its arrival
     * under the lock, so it always points at a live session). */
    OruArrivals arrivals;
};

Program gProgram;
std::mutex gOutputLock;
/* Held while the server's attachment changes hands (an arriving session's
 * worker attaches it, the main thread detaches an ended one), so that the
 * two never meet half way. Never taken with Program::lock held. */
std::mutex gHandoverLock;

void Say(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gOutputLock);
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

/* ---- One session's owner ---- */

struct SessionOwner
{
    Program* program;
    OruSharer* session;
};

/* session's arrival is over (it ended or is gone): the next viewer may go.
 * Under Program::lock. */
void ArrivalOverLocked(Program* program, OruSharer* session)
{
    OruArrivals_Over(&program->arrivals, session);
}

void OnFree(void* context)
{
    auto* owner = static_cast<SessionOwner*>(context);
    {
        std::lock_guard<std::mutex> guard(owner->program->lock);
        owner->program->live.erase(owner->session);
        ArrivalOverLocked(owner->program, owner->session);
    }
    delete owner;
}

int GrantPfp(void*, OruPfp*, const ORU_PFP_REQUEST*) { return 1; }

/* The round start: SRP checks the configured account, prompt for
 * permission is answered yes, SRD goes to PAM. */
int OnServerBegin(void* context)
{
    auto* auth = static_cast<OruAuth*>(context);
    const OruSettings* settings = gProgram.settings;
    switch (OruAuth_GetType(auth))
    {
    case ORU_AUTH_TYPE_SRP:
    {
        /* The password follows once the viewer's user name is known
         * (OnServerAuthenticating). */
        if (!OruSettings_GetSourceUsername(settings) || !OruSettings_GetSourcePassword(settings))
            return -1;
        return OruAuth_Init(auth) == 1 ? 1 : -1;
    }
    case ORU_AUTH_TYPE_PFP:
        if (!gProgram.grantPrompts || OruAuth_Init(auth) != 1)
            return -1;
        return OruPfp_RegisterCallback(OruAuth_GetPfp(auth), "OnPfpNegotiate",
                                       OruCallback_Proc(&GrantPfp), nullptr)
                   ? 1
                   : -1;
    case ORU_AUTH_TYPE_SRD:
        if (OruAuth_Init(auth) < 1 || !OruAuth_GetSrd(auth))
            return -1;
        return OruSrd_RegisterCallback(OruAuth_GetSrd(auth), "OnLogon",
                                       OruCallback_Proc(&OruPamLogon_OnLogon),
                                       const_cast<char*>(OruPamLogon_GetService(gProgram.settings)))
                   ? 1
                   : -1;
    default:
        return -1;
    }
}

/* The viewer's SRP user name is known: the password rule picks the
 * invitation's password or SourcePass; a user name that is neither the
 * invitation's nor SourceUser is put back to SourceUser, which the SRP
 * server then refuses as a mismatch. */
int OnServerAuthenticating(void* context)
{
    auto* auth = static_cast<OruAuth*>(context);
    const OruSettings* settings = gProgram.settings;
    const char* user = OruSettings_GetSourceUsername(settings);
    const char* viewer = OruAuth_GetUsername(auth);
    char password[256] = {};
    const int chosen = OruInvitation_SelectSrpPassword(
        viewer, OruSettings_GetSourcePassword(settings), password, sizeof(password));
    bool ok = chosen >= 0 && OruAuth_SetPassword(auth, password);
    if (ok && chosen == 0 && user && (!viewer || strcmp(viewer, user) != 0))
        ok = OruAuth_SetUsername(auth, user);
    memset(password, 0, sizeof(password));
    return ok ? 1 : -1;
}

void OnNegotiate(void*, _ORU_NEGOTIATE_MSG* msg)
{
    const OruSettings* settings = gProgram.settings;
    msg->count = 0;
    if (OruSettings_GetAllowPersonalPassword(settings))
        msg->types[msg->count++] = ORU_AUTH_TYPE_SRP;
    if (OruSettings_GetAllowNoPassword(settings) && gProgram.grantPrompts)
        msg->types[msg->count++] = ORU_AUTH_TYPE_PFP;
    if (OruSettings_GetAllowSystemAuth(settings))
        msg->types[msg->count++] = ORU_AUTH_TYPE_SRD;
}

int GetSystemInfo(OruSharer* session, ORU_SYSTEM_INFO* info, int)
{
    return OruSharer_GetSystemInfo(session, info);
}

void GetAssociateInfo(void*, OruSharer*, _ORU_ASSOCIATE_MSG* msg)
{
    if (OruServer_GetAttachment(gProgram.server))
        msg->value |= 1;
}

/* Ends the session attached before, unless it is keep: closed (which only
 * flags it and sets its stop event) while the lock shows it is not freed
 * yet, and when its threads run, stopped. Sessions whose threads ended but
 * that the main thread has not freed yet still hold the system host's
 * channel, which would refuse the arriving viewer: they are stopped too.
 * While a session is stopped here it is on the stopping list, so the main
 * thread frees it only once that is over. A pending one is left to its
 * worker and the server, which detach and free it. */
void EndAttached(Program* program, OruSharer* keep)
{
    std::vector<OruSharer*> stop;
    {
        std::lock_guard<std::mutex> guard(program->lock);
        auto listed = [&](const std::vector<OruSharer*>& list, OruSharer* session)
        { return std::find(list.begin(), list.end(), session) != list.end(); };
        OruSharer* previous = program->attached;
        if (previous && previous != keep)
        {
            program->attached = nullptr;
            (void)OruSharer_Close(previous, NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
            if (OruSharer_IsActive(previous) && !OruSharer_IsTerminated(previous) &&
                !listed(program->stopping, previous))
                stop.push_back(previous);
        }
        for (OruSharer* ended : program->ended)
            if (ended != keep && !listed(program->stopping, ended) && !listed(stop, ended))
                stop.push_back(ended);
        program->stopping.insert(program->stopping.end(), stop.begin(), stop.end());
    }
    for (OruSharer* session : stop)
        OruSharer_Stop(session, TRUE);
    std::lock_guard<std::mutex> guard(program->lock);
    for (OruSharer* session : stop)
        program->stopping.erase(
            std::find(program->stopping.begin(), program->stopping.end(), session));
}

/* Viewers that ask for the machine are taken one after the other, in the
 * order they asked, as quor-oru takes them (session/arrivals.h), so that
 * the system host, which serves one session at a time, is never asked by
 * two. true when it is session's turn; false when its viewer left while it
 * waited. */
bool WaitForArrival(Program* program, OruSharer* session)
{
    std::unique_lock<std::mutex> guard(program->lock);
    return OruArrivals_Wait(&program->arrivals, guard, session);
}

/* The viewer asks to see the machine: the one attached before is
 * disconnected, this one attaches to the system host. Runs on the arriving
 * session's worker, which the server joins before it drops that session.
 * The session claims its place before it connects to the system host, so
 * that a viewer arriving meanwhile ends it; the connection itself is made
 * outside the handover lock, since it waits until the session ended here
 * lets go of the system host, and the main thread frees ended sessions
 * under that lock. A session ended while it connected gives up. */
int OnAssociateRequest(void*, OruSharer* session, _ORU_ASSOCIATE_MSG*)
{
    if (!WaitForArrival(&gProgram, session))
        return -1;
    {
        std::lock_guard<std::mutex> handover(gHandoverLock);
        EndAttached(&gProgram, session);
        std::lock_guard<std::mutex> guard(gProgram.lock);
        gProgram.attached = session;
    }
    const bool connected = OruSharer_Attach(session) == 1;
    {
        std::lock_guard<std::mutex> handover(gHandoverLock);
        bool kept = false;
        {
            std::lock_guard<std::mutex> guard(gProgram.lock);
            kept = gProgram.attached == session;
            if (kept && !connected)
                gProgram.attached = nullptr;
        }
        if (!connected || !kept)
            return -1;
        OruServer_Attach(gProgram.server, session);
    }
    Say("ATTACH");
    return OruSharer_GetHead(session)->sendAssociateResponse(session, nullptr, nullptr, 0);
}

void Terminated(void* context, OruSharer* session)
{
    auto* program = static_cast<Program*>(context);
    std::lock_guard<std::mutex> guard(program->lock);
    if (program->attached == session)
        program->attached = nullptr;
    ArrivalOverLocked(program, session);
    program->ended.push_back(session);
}

int OnDetach(void* context, OruSharer* session)
{
    auto* program = static_cast<Program*>(context);
    {
        std::lock_guard<std::mutex> guard(program->lock);
        if (program->attached == session)
            program->attached = nullptr;
        ArrivalOverLocked(program, session);
    }
    Say("DETACH");
    return 1;
}

void OnAccept(void* context, OruSharer* session)
{
    auto* program = static_cast<Program*>(context);
    auto* owner = new SessionOwner{program, session};
    {
        std::lock_guard<std::mutex> guard(program->lock);
        program->live.insert(session);
    }
    OruSharer_SetFreeCallback(session, OnFree, owner);
    auto reg = [session](const char* name, OruCallbackProc function, void* ctx)
    {
        if (!OruSharer_RegisterCallback(session, name, function, ctx))
            fprintf(stderr, "cannot register %s\n", name);
    };
    reg("OnServerBegin", OruCallback_Proc(&OnServerBegin), OruSharer_GetAuth(session));
    if (!OruAuth_RegisterCallback(OruSharer_GetAuth(session), "OnServerAuthenticating",
                                  OruCallback_Proc(&OnServerAuthenticating),
                                  OruSharer_GetAuth(session)))
        fprintf(stderr, "cannot register OnServerAuthenticating\n");
    reg("OnNegotiate", OruCallback_Proc(&OnNegotiate), nullptr);
    reg("GetSystemInfo", OruCallback_Proc(&GetSystemInfo), nullptr);
    reg("GetAssociateInfo", OruCallback_Proc(&GetAssociateInfo), nullptr);
    reg("OnAssociateRequest", OruCallback_Proc(&OnAssociateRequest), nullptr);
    reg("Terminated", OruCallback_Proc(&Terminated), program);
}

/* Frees the sessions whose receive thread has ended; one that another
 * thread is still stopping waits for the next call. Main thread. */
void FreeEnded(Program* program)
{
    std::vector<OruSharer*> ended;
    {
        std::lock_guard<std::mutex> guard(program->lock);
        std::vector<OruSharer*> held;
        for (OruSharer* session : program->ended)
        {
            const bool stopping = std::find(program->stopping.begin(), program->stopping.end(),
                                            session) != program->stopping.end();
            (stopping ? held : ended).push_back(session);
        }
        program->ended.swap(held);
    }
    for (OruSharer* session : ended)
    {
        {
            std::lock_guard<std::mutex> handover(gHandoverLock);
            if (OruServer_GetAttachment(program->server) == session)
                OruServer_Attach(program->server, nullptr);
        }
        OruSharer_Free(session);
        Say("TERMINATED");
    }
}

OruSystem* HostSystem(void* host)
{
    return static_cast<quor::system_host::server::SystemHostServer*>(host)->system();
}

/* Makes and holds an invitation for the directory id. Main thread. */
void Invite(Program* program, const std::string& tag)
{
    OruInvitation* invitation = OruInvitation_New();
    const char* id = program->kiln ? OruKiln_GetId(program->kiln) : nullptr;
    const char* url = OruSettings_GetKilnUrl(program->settings);
    int result = invitation && id && url && OruInvitation_SetTargetId(invitation, id) &&
                         OruInvitation_SetKilnUrl(invitation, url)
                     ? OruInvitation_Create(invitation)
                     : -1;
    if (result != 1)
    {
        OruInvitation_Free(invitation);
        Say("INVITE " + tag + " failed " + std::to_string(result));
        return;
    }
    const std::string link = OruInvitation_GetQuorLink(invitation);
    OruInvitation_Hold(invitation);
    Say("INVITE " + tag + " " + link);
}

/* One command line from standard input; false to end. */
bool Command(Program* program, const std::string& line, void* host)
{
    char word[32] = {};
    char tag[64] = {};
    if (sscanf(line.c_str(), "%31s %63s", word, tag) < 1)
        return true;
    const std::string command = word;
    if (command == "quit")
        return false;
    if (command == "kiln-stop")
    {
        if (OruKiln* kiln = program->kiln)
            (void)OruKiln_Stop(kiln);
        Say("KILN stopped");
    }
    if (command == "pattern" && host)
    {
        OruHeadless_SetPattern(HostSystem(host), static_cast<uint32_t>(strtoul(tag, nullptr, 10)));
        Say(std::string("PATTERN ") + tag);
    }
    else if (command == "invite")
        Invite(program, tag);
    else if (command == "motion")
    {
        program->motion = strcmp(tag, "on") == 0;
        Say(std::string("MOTION ") + (program->motion ? "on" : "off"));
    }
    else if (command == "inputs" && host)
        Say(std::string("INPUTS ") + tag + " " +
            std::to_string(OruHeadless_GetInputs(HostSystem(host)).size()));
    else if (command == "sessions")
    {
        size_t live = 0;
        {
            std::lock_guard<std::mutex> guard(program->lock);
            live = program->live.size();
        }
        Say(std::string("SESSIONS ") + tag + " " +
            std::to_string(OruServer_GetClientCount(program->server)) + " " + std::to_string(live));
    }
    else if (command == "places")
        Say(std::string("PLACES ") + tag + " " +
            std::to_string(OruServer_GetPlaceCount(program->server)));
    else if (command == "attached")
        Say(std::string("ATTACHED ") + tag + " " +
            (OruServer_GetAttachment(program->server) ? "1" : "0"));
    return true;
}

void OnKilnState(void*, uint32_t state)
{
    if (state == ORU_KILN_STATE_CONNECTED)
        Say(std::string("KILN ") + OruKiln_GetId(gProgram.kiln));
}

/* Whether the command line names a directory ("-kiln-url URL", in any of
 * the option prefixes the parser takes). */
bool KilnUrlOnCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
    {
        const char* name = argv[i];
        while (*name == '-' || *name == '/')
            name++;
        if (strncmp(name, "kiln-url", 8) == 0 && (name[8] == '\0' || name[8] == ':'))
            return true;
    }
    return false;
}

/* The directory client from the settings, with the server attached: only
 * when the command line names the directory and the settings leave
 * KilnEnabled on, so this test program never reaches the built-in
 * directory host. */
bool StartKiln(Program* program, bool named)
{
    const char* url = OruSettings_GetKilnUrl(program->settings);
    if (!named || !url || !url[0] || !OruSettings_GetKilnEnabled(program->settings))
        return true;
    OruKiln_SetOps(&quor::app::KilnServiceOps());
    OruKilnSession_InstallShareeOps();
    program->kiln = OruKiln_Get(nullptr);
    if (!program->kiln || !OruKiln_RegisterCallback(program->kiln, "KilnClientOnStateChange",
                                                    OruCallback_Proc(&OnKilnState), program))
        return false;
    OruKiln_SetSettings(program->kiln, program->settings);
    OruKiln_SetServer(program->kiln, program->server);
    return OruKiln_Start(program->kiln) == 1;
}

/* The in-process system-host server, kept so that commands can reach the
 * back end. */
void* gHost = nullptr;

void* NewHost(BOOL inProcess)
{
    gHost = OruSystemHostServer_New(inProcess);
    return gHost;
}

void ConsoleToStandardError()
{
    wLog* root = WLog_GetRoot();
    if (!root || !WLog_SetLogAppenderType(root, WLOG_APPENDER_CONSOLE))
        return;
    wLogAppender* appender = WLog_GetLogAppender(root);
    (void)WLog_ConfigureAppender(appender, "outputstream", const_cast<char*>("stderr"));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; i++)
    {
        if (i > 0 && strcmp(argv[i], kGrantOption) == 0)
            gProgram.grantPrompts = true;
        else if (i > 0 && strcmp(argv[i], kScreenOption) == 0 && i + 1 < argc)
        {
            if (sscanf(argv[++i], "%ux%u", &gProgram.screenWidth, &gProgram.screenHeight) != 2)
                gProgram.screenWidth = gProgram.screenHeight = 0;
        }
        else if (i > 0 && strcmp(argv[i], kLinkServiceOption) == 0 && i + 1 < argc)
            gProgram.linkService = argv[++i];
        else
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size() - 1);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    ConsoleToStandardError();

    OruApp* app = OruApp_Get();
    if (!app)
    {
        fprintf(stderr, "no application object\n");
        return 1;
    }
    gProgram.settings = OruSettings_New(count, args.data());
    if (!gProgram.settings)
        return 1;
    const char* file = OruApp_GetConfigFile(app);
    if (file && access(file, F_OK) == 0 && OruSettings_LoadFile(gProgram.settings, file) < 0)
        fprintf(stderr, "cannot read %s\n", file);
    (void)OruSettings_ParseCommandLineArguments(gProgram.settings, count, args.data());
    OruLinkService_Configure(gProgram.settings);
    if (gProgram.linkService)
        OruLinkService_SetBaseUrl(gProgram.linkService);
    if (OruTransport_WSAStartup() != 0)
        return 1;

    if (OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, OruPlatform_Proc(OruHeadless_New)) !=
            1 ||
        OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW,
                             OruPlatform_Proc(NewHost)) != 1 ||
        OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN,
                             OruPlatform_Proc(OruSystemHostServer_Listen)) != 1 ||
        OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE,
                             OruPlatform_Proc(OruSystemHostServer_Free)) != 1)
        return 1;
    OruSharer_SetSystemHostOps(&OruTestSharerHostOps());

    gProgram.server = OruServer_New(gProgram.settings);
    if (!gProgram.server ||
        !OruServer_RegisterCallback(gProgram.server, "OnAccept", OruCallback_Proc(&OnAccept),
                                    &gProgram) ||
        !OruServer_RegisterCallback(gProgram.server, "OnSharerDetach", OruCallback_Proc(&OnDetach),
                                    &gProgram))
        return 1;
    Say("PID " + std::to_string(getpid()));
    if (OruServer_Start(gProgram.server) != 1)
    {
        fprintf(stderr, "the server did not start\n");
        OruServer_Free(gProgram.server);
        return 1;
    }
    if (gHost && gProgram.screenWidth && gProgram.screenHeight)
        OruHeadless_SetMainSize(HostSystem(gHost), static_cast<uint16_t>(gProgram.screenWidth),
                                static_cast<uint16_t>(gProgram.screenHeight));
    Say("PORT " + std::to_string(OruServer_GetListenerPort(gProgram.server)));
    if (!StartKiln(&gProgram, KilnUrlOnCommandLine(count, args.data())))
        fprintf(stderr, "the directory client did not start\n");

    std::string pending;
    bool running = true;
    while (running && !gQuit.load())
    {
        struct pollfd input = {0, POLLIN, 0};
        const int ready = poll(&input, 1, kTickMs);
        if (ready > 0)
        {
            char buffer[512];
            const ssize_t n = read(0, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; running && (end = pending.find('\n')) != std::string::npos;)
            {
                running = Command(&gProgram, pending.substr(0, end), gHost);
                pending.erase(0, end + 1);
            }
        }
        if (gProgram.motion && gHost)
            OruHeadless_SetPattern(HostSystem(gHost), ++gProgram.seed);
        FreeEnded(&gProgram);
    }

    if (gProgram.kiln)
    {
        /* The client's thread may hand sessions to the server: it stops
         * first. */
        (void)OruKiln_Stop(gProgram.kiln);
        OruKiln_SetServer(gProgram.kiln, nullptr);
    }
    (void)OruServer_Stop(gProgram.server);
    std::vector<OruSharer*> live;
    {
        std::lock_guard<std::mutex> guard(gProgram.lock);
        live.assign(gProgram.live.begin(), gProgram.live.end());
    }
    for (OruSharer* session : live)
    {
        (void)OruSharer_Close(session, NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM);
        OruSharer_Stop(session, TRUE);
    }
    FreeEnded(&gProgram);
    {
        std::lock_guard<std::mutex> guard(gProgram.lock);
        live.assign(gProgram.live.begin(), gProgram.live.end());
    }
    for (OruSharer* session : live)
        OruSharer_Free(session);
    OruServer_Free(gProgram.server);
    OruInvitation_Hold(nullptr);
    if (gProgram.kiln)
        OruKiln_Release(gProgram.kiln);
    OruSharer_SetSystemHostOps(nullptr);
    OruSettings_Free(gProgram.settings);
    OruTransport_WSACleanup();
    OruApp_Release();
    return 0;
}
