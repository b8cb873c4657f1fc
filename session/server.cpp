/*
 * The sharing side's listener: certificate, listeners, classification of
 * accepted connections, the pending sessions' connection sequence and the
 * attachment. The server thread and each pending session's worker run the
 * loop of utils/thread_loop.h (the server thread over a wait set it rebuilds
 * after every pass); classification runs on the accept queue's threads and
 * failed sessions are freed on the reaper thread.
 */
#include "session/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <winpr/synch.h>

#include "auth/auth.h"
#include "core/app.h"
#include "core/platform.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "rtc/accept_queue.h"
#include "rtc/bio.h"
#include "rtc/listener.h"
#include "rtc/socket.h"
#include "rtc/url.h"
#include "rtc/zib_host_server.h"
#include "utils/cert_maker.h"
#include "utils/event.h"
#include "utils/file.h"
#include "utils/file_access.h"
#include "utils/log_macros.h"
#include "utils/log_throttle.h"
#include "utils/memory.h"
#include "utils/system_name.h"
#include "utils/test_hooks.h"
#include "utils/thread_loop.h"

#define TAG "OruServer"

static_assert(ORU_SERVER_PENDING_FRAME_BUDGET <= 9u * 1024u * 1024u,
              "the pending sessions' frames stay within a few MiB together");

namespace
{

using Clock = std::chrono::steady_clock;

/* A pending session's fixed limit of `fixed` ms, or the test program's
 * (`test`, utils/test_hooks.h; 0 for none), for the tests that fill every
 * pending place: their sessions hold their places however slowly a loaded
 * machine opens them all. Read once per limit. */
std::chrono::milliseconds PendingLimit(uint32_t fixed, uint32_t (*test)())
{
    const uint32_t chosen = test ? test() : 0;
    return std::chrono::milliseconds(chosen ? chosen : fixed);
}

/* ORU_SERVER_PENDING_TIMEOUT and ORU_SERVER_PENDING_IDLE, or the test's. */
std::chrono::milliseconds PendingTimeout()
{
    static const std::chrono::milliseconds limit =
        PendingLimit(ORU_SERVER_PENDING_TIMEOUT, OruTestHook_PendingTimeoutMs);
    return limit;
}
std::chrono::milliseconds PendingIdle()
{
    static const std::chrono::milliseconds limit =
        PendingLimit(ORU_SERVER_PENDING_IDLE, OruTestHook_PendingIdleMs);
    return limit;
}

enum ServerSlot : size_t
{
    SLOT_ON_ACCEPT = 0,
    SLOT_ON_RETURN,
    SLOT_ON_SHARER_ATTACH,
    SLOT_ON_SHARER_DETACH,
    SLOT_COUNT
};

const OruCallback kCallbackTemplate[] = {
    {"OnAccept", nullptr, nullptr},       {"OnReturn", nullptr, nullptr},
    {"OnSharerAttach", nullptr, nullptr}, {"OnSharerDetach", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};
static_assert(sizeof(kCallbackTemplate) / sizeof(kCallbackTemplate[0]) == SLOT_COUNT + 1,
              "one template entry per slot");

/* One session on the client list: the worker that runs its connection
 * sequence until Active, and how that ended. */
struct Pending
{
    OruServer* server = nullptr;
    OruSharer* session = nullptr;
    Clock::time_point since;
    /* Worker only: the frames handled when last looked, and when that
     * count last moved (or the session was taken). */
    uint64_t frames = 0;
    Clock::time_point lastFrame;
    /* Worker only: where the connection sequence stood when last looked
     * (the session's state, its authentication's state and failed
     * attempts); a change is a step forward. */
    int32_t stepState = -1;
    uint32_t stepAuth = 0;
    uint32_t stepAttempts = 0;
    /* When the session last stepped forward (or was taken), for the server
     * thread, which picks the longest-idle session when it gives a place
     * to another address; and whether the sharer's own side works on its
     * step now (a whole frame being handled: a prompt for the sharer's
     * user, a system login, a password check), when its place is not given
     * away. Waiting for the peer's bytes, between frames or inside one, is
     * idle time. stepLock makes the start of such work and the giving away
     * of the place exclude each other. */
    std::atomic<Clock::rep> lastStepTicks{0};
    std::atomic<bool> stepping{false};
    std::mutex stepLock;
    /* Worker only: when the session was first seen with its ASSOCIATE
     * answered. */
    std::optional<Clock::time_point> associated;
    uint32_t failures = 0;   /* worker only: failed attempts counted so far */
    bool taken = false;      /* worker only: the password check that runs took one of the budget */
    HANDLE cancel = nullptr; /* set to stop the worker */
    HANDLE done = nullptr;   /* the server's: set when the worker ends */
    std::thread worker;
    std::atomic<int> outcome{0}; /* 0 running, 1 Active, -1 failed or too late */
    /* The session turned Active (its viewer's ACTIVATE is being handled):
     * it holds no place from then on, before its worker records the
     * outcome once the activation is over. */
    std::atomic<bool> activated{false};
    std::atomic<bool> finished{false}; /* the worker has ended (set before done) */
    bool detached = false;             /* under the list lock: the owner took it off */
    std::string source;                /* the peer's address, set before the worker starts; empty
                                          for a brokered session */
    std::string guesser;               /* whom its failed passwords count for: the source, "viewer
                                          <id>" for a brokered session, empty for no one */
};

} // namespace

struct oru_server
{
    OruCallback callbacks[SLOT_COUNT + 1]{};
    OruApp* app = nullptr;
    std::atomic<bool> closed{false};
    std::atomic<uint32_t> closeStatus{0};
    std::atomic<bool> unattended{false};
    OruCert* cert = nullptr; /* owner's thread (Start, Free) */
    std::thread thread;
    HANDLE stopEvent = nullptr;
    OruSettings* settings = nullptr;
    std::mutex clientLock;
    std::vector<std::unique_ptr<Pending>> clients;
    HANDLE workerDone = nullptr; /* set while a worker has ended */
    std::mutex listenerLock;
    std::vector<OruListener*> listeners;
    OruListenFailure listenFailure{}; /* under listenerLock: the last opening's */
    /* Serialises opening the listeners between the owner and the server
     * thread's tries; listenRetry is set while opening failed and nothing
     * listens, nextListenTry is the server thread's own. */
    std::mutex openLock;
    std::atomic<bool> listenRetry{false};
    Clock::time_point nextListenTry{};
    std::string certFile;
    std::string keyFile;
    std::mutex attachLock;
    OruSharer* attached = nullptr;
    void* systemHostServer = nullptr;
    /* Server thread only, between Start and Stop. */
    OruAcceptQueue* queue = nullptr;
    OruThreadLoop loop{};
    HANDLE waitSet[ORU_SERVER_MAX_HANDLES]{};
    bool heldConnections = false; /* since memory was last given back */
    /* The reaper: frees failed sessions off the server thread. */
    std::thread reaper;
    HANDLE reaperStop = nullptr;
    HANDLE reaperWork = nullptr;
    std::mutex reapLock;
    std::vector<std::pair<OruSharer*, std::string>> reapList; /* under reapLock, with sources */
    bool reaping = false;                                     /* under reapLock: the reaper runs */
    /* Sessions handed to the reaper and not freed yet; they count against
     * the pending budget, since they hold their descriptors until then. */
    std::atomic<size_t> unreaped{0};
    /* Reaper thread only: sessions whose final TERMINATE is out, each
     * freed (with its source) once its disconnect pause is over. */
    struct Closing
    {
        OruSharer* session;
        std::string source;
        Clock::time_point due;
    };
    std::vector<Closing> closing;
    OruThreadLoop reaperLoop{};
    /* The rules of places, guessers and the budget of wrong passwords. */
    OruAdmission* admission = nullptr;
    /* Under reapLock: the failed sessions of each address not freed yet
     * (closing after their TERMINATE, or about to). */
    std::unordered_map<std::string, size_t> unreapedFrom;
};

namespace
{

const OruCallback* Slot(OruServer* server, size_t slot)
{
    return OruCallback_GetSlot(server->callbacks, slot);
}

int CallDetach(OruServer* server, OruSharer* session)
{
    const OruCallback* entry = Slot(server, SLOT_ON_SHARER_DETACH);
    return entry ? OruCallback_Function<OruServerOnDetachFn>(entry)(entry->context, session) : 0;
}

/* ---- Reaper ----
 *
 * A failed session leaves in two steps: its final TERMINATE is sent as soon
 * as the reaper takes it, and it is freed (descriptors and all) once the
 * disconnect pause has passed. The pauses of many sessions run side by side,
 * so a burst of failures is released within one pause rather than one pause
 * after another. A session that was Active once is freed whole (its threads
 * stop first). */

void FreeSession(OruServer* server, OruSharer* session, const std::string& source)
{
    OruSharer_Free(session);
    server->unreaped.fetch_sub(1);
    if (source.empty())
        return;
    std::lock_guard<std::mutex> guard(server->reapLock);
    const auto it = server->unreapedFrom.find(source);
    if (it != server->unreapedFrom.end() && --it->second == 0)
        server->unreapedFrom.erase(it);
}

/* Takes the new sessions and frees those whose pause is over; the wait
 * until the next one is due becomes the loop's ceiling. Reaper thread. */
BOOL ReaperPass(OruServer* server)
{
    std::vector<std::pair<OruSharer*, std::string>> taken;
    {
        std::lock_guard<std::mutex> guard(server->reapLock);
        taken.swap(server->reapList);
        oru_event_reset(server->reaperWork);
    }
    const Clock::time_point now = Clock::now();
    for (auto& [session, source] : taken)
    {
        /* Past ORU_SERVER_MAX_CLOSING sessions in their pause, a failed
         * session is freed as soon as its TERMINATE is out, so that failures
         * from many addresses cannot pile up descriptors. */
        if (OruSharer_IsActive(session) || OruSharer_Terminate(session) <= 0 ||
            server->closing.size() >= ORU_SERVER_MAX_CLOSING)
        {
            FreeSession(server, session, source);
            continue;
        }
        try
        {
            server->closing.push_back(
                {session, source, now + std::chrono::milliseconds(ORU_SHARER_DISCONNECT_DELAY)});
        }
        catch (const std::bad_alloc&)
        {
            FreeSession(server, session, source);
        }
    }
    auto& closing = server->closing;
    const auto due = std::stable_partition(closing.begin(), closing.end(),
                                           [now](const auto& entry) { return entry.due > now; });
    for (auto it = due; it != closing.end(); ++it)
        FreeSession(server, it->session, it->source);
    closing.erase(due, closing.end());
    uint32_t ceiling = 0;
    if (!closing.empty())
    {
        const auto next =
            std::min_element(closing.begin(), closing.end(),
                             [](const auto& a, const auto& b) { return a.due < b.due; });
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next->due - now).count();
        ceiling = static_cast<uint32_t>(std::max<long long>(1, wait));
    }
    server->reaperLoop.timeoutMs = ceiling;
    return TRUE;
}

BOOL ReaperWork(void* context, uint32_t) { return ReaperPass(static_cast<OruServer*>(context)); }
BOOL ReaperTimeout(void* context) { return ReaperPass(static_cast<OruServer*>(context)); }

void ReaperThread(OruServer* server)
{
    server->reaperLoop = OruThreadLoop{};
    server->reaperLoop.stopEvent = server->reaperStop;
    server->reaperLoop.handles = &server->reaperWork;
    server->reaperLoop.handleCount = 1;
    server->reaperLoop.onHandle = ReaperWork;
    server->reaperLoop.onTimeout = ReaperTimeout;
    server->reaperLoop.context = server;
    (void)OruThreadLoop_Run(&server->reaperLoop);
}

/* Frees what the reaper still holds: its TERMINATEs are out, nothing more
 * is waited for. After the reaper has ended. */
void FreeReaped(OruServer* server)
{
    for (const auto& entry : server->closing)
        FreeSession(server, entry.session, entry.source);
    server->closing.clear();
    std::vector<std::pair<OruSharer*, std::string>> sessions;
    {
        std::lock_guard<std::mutex> guard(server->reapLock);
        sessions.swap(server->reapList);
    }
    for (const auto& [session, source] : sessions)
        FreeSession(server, session, source);
}

/* Hands a session from source to the reaper; frees it here when the reaper
 * is gone. Until it is freed it counts against its source's share. */
void Reap(OruServer* server, OruSharer* session, const std::string& source)
{
    server->unreaped.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(server->reapLock);
        try
        {
            if (!source.empty())
                server->unreapedFrom[source]++;
        }
        catch (const std::bad_alloc&)
        {
        }
        if (server->reaping)
        {
            try
            {
                server->reapList.emplace_back(session, source);
                oru_event_set(server->reaperWork);
                return;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
    }
    FreeSession(server, session, source);
}

/* Failed sessions from source not freed yet. */
size_t UnreapedFrom(OruServer* server, const std::string& source)
{
    std::lock_guard<std::mutex> guard(server->reapLock);
    const auto it = server->unreapedFrom.find(source);
    return it == server->unreapedFrom.end() ? 0 : it->second;
}

/* ---- Password guessing ---- */

/* The peer address of a classified connection, empty when unknown. */
std::string SourceOf(OruAcceptor* acceptor)
{
    char text[64] = {};
    return OruBio_PeerText(OruAcceptor_GetBio(acceptor), text, sizeof(text)) ? text : "";
}

/* A source as the log names it. */
const char* Shown(const std::string& source)
{
    return source.empty() ? "the relay" : source.c_str();
}

/* ---- Sessions ---- */

int EnumSurfacesProc(void* context, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    return OruSharer_EnumSurfaces(static_cast<OruSharer*>(context), surfaces, capacity);
}

/* "Activated": starts the session's threads once the ACTIVATE frame has
 * been consumed; the server thread takes it off the list right after. */
int ActivatedProc(void*, OruSharer* session)
{
    /* The gate's record belongs to the worker, which lets the session go
     * now (the step watch went as the session activated). */
    OruAuth_SetProofGate(OruSharer_GetAuth(session), nullptr, nullptr);
    return OruSharer_Start(session);
}

/* Paths, unattended mode, "EnumSurfaces", "Activated". */
bool Prepare(OruServer* server, OruSharer* session)
{
    OruSharer_SetUnattendedMode(session, server->unattended.load() ? TRUE : FALSE);
    return OruSharer_SetCertificateFile(session, server->certFile.c_str()) &&
           OruSharer_SetPrivateKeyFile(session, server->keyFile.c_str()) &&
           OruSharer_RegisterCallback(session, "EnumSurfaces", OruCallback_Proc(&EnumSurfacesProc),
                                      session) &&
           OruSharer_RegisterCallback(session, "Activated", OruCallback_Proc(&ActivatedProc),
                                      server);
}

void CallOnAccept(OruServer* server, OruSharer* session)
{
    if (const OruCallback* entry = Slot(server, SLOT_ON_ACCEPT))
        OruCallback_Function<OruServerOnAcceptFn>(entry)(entry->context, session);
}

/* Puts session on the client list with its source and starts its worker,
 * its failed passwords counted for guesser: 1, -1 when the list is full or
 * a step fails. */
int AttachPending(OruServer* server, OruSharer* session, const std::string& source,
                  const std::string& guesser);

/* A pending session that holds a place: not taken off by its owner,
 * neither Active nor ended nor given up. Under the list lock. */
bool HoldsPlace(const Pending& p)
{
    return !p.detached && p.outcome.load() == 0 && !p.activated.load();
}

/* The places held on the client list, and those held by source. Under the
 * list lock. */
size_t PlacesLocked(OruServer* server, const std::string& source, size_t* fromSource)
{
    size_t places = 0;
    *fromSource = 0;
    for (const std::unique_ptr<Pending>& p : server->clients)
    {
        if (!HoldsPlace(*p))
            continue;
        places++;
        *fromSource += p->source == source ? 1 : 0;
    }
    return places;
}

/* The client list is full: the admission rules pick the place that gives
 * way to a connection from source (OruAdmission_PlaceToFree); its session
 * gives its place up (its worker ends it and the server thread drops it).
 * true when a place was freed so. */
bool TakeFairPlace(OruServer* server, const std::string& source)
{
    std::lock_guard<std::mutex> guard(server->clientLock);
    /* Sessions that gave their place up stay on the list until the server
     * thread has taken them off: a bound on them keeps a storm of such
     * changes from growing it without end. */
    if (server->clients.size() >= ORU_SERVER_MAX_LISTED)
        return false;
    std::vector<Pending*> holders;
    std::vector<OruAdmissionPlace> places;
    try
    {
        for (const std::unique_ptr<Pending>& p : server->clients)
        {
            if (!HoldsPlace(*p))
                continue;
            holders.push_back(p.get());
            places.push_back({p->source,
                              Clock::time_point(Clock::duration(p->lastStepTicks.load())),
                              p->stepping.load()});
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const ptrdiff_t at = OruAdmission_PlaceToFree(server->admission, places, source);
    if (at < 0)
        return false;
    Pending* taken = holders[static_cast<size_t>(at)];
    /* Its own side may have started to work on a frame since it was
     * weighed: then it stays. Otherwise its worker handles no frame more
     * (StepHandling) and a wait for the rest of one ends at the cancel. */
    std::lock_guard<std::mutex> stepGuard(taken->stepLock);
    if (taken->stepping.load())
        return false;
    int running = 0;
    if (!taken->outcome.compare_exchange_strong(running, -1))
        return false;
    ORU_WLOG_DBG(TAG, "the pending sessions are full: one from %s gives its place to %s",
                 Shown(taken->source), Shown(source));
    oru_event_set(taken->cancel);
    return true;
}

/* A connection refused because the sessions are full: one warning per
 * period says so. */
OruLogThrottle g_fullWarning(std::chrono::seconds(10));

/* Failed TLS handshakes of accepted connections, summed up once a minute
 * (WriteSummaries). */
OruLogTally g_tlsFailures(std::chrono::seconds(60));

/* The INFO lines that sum up what peers may repeat at will: failed TLS
 * handshakes, and connections that ended before they authenticated. Server
 * thread, each pass. */
void WriteSummaries()
{
    OruLogTally::Sum sum;
    if (g_tlsFailures.Due(&sum))
    {
        ORU_WLOG_INFO(TAG, "%llu TLS handshakes from %s%zu address%s failed in the last %lld s",
                      static_cast<unsigned long long>(sum.events), sum.more ? "at least " : "",
                      sum.addresses, sum.addresses == 1 ? "" : "es",
                      static_cast<long long>(sum.over.count()));
    }
    OruSharer_JournalSummary();
}

void WarnFull(const std::string& source)
{
    uint64_t skipped = 0;
    if (g_fullWarning.Due(&skipped))
    {
        ORU_WLOG_WARN(TAG,
                      "too many pending sessions, connection from %s refused (%llu more refused "
                      "since the last such warning)",
                      Shown(source), static_cast<unsigned long long>(skipped));
    }
}

/* A classified acceptor becomes a pending session: 1, 0 when refused
 * (the budget is spent, the session's accept failed), -1 when no session
 * can be made for want of resources (the caller backs off). */
int AddSession(OruServer* server, OruAcceptor* acceptor)
{
    const std::string source = SourceOf(acceptor);
    /* Counted in the summary of refusals (from: NULL when the address is
     * unknown). */
    const auto refuse = [acceptor](const char* from)
    {
        OruSharer_JournalRefused(from);
        OruAcceptor_Free(acceptor);
        return 0;
    };
    /* A peer whose address cannot be read (it reset the connection while
     * it was classified) is not taken for a brokered session, which has no
     * address: nothing could hold it to the rules of its address. */
    if (source.empty())
    {
        ORU_WLOG_DBG(TAG, "connection refused: its peer address cannot be read");
        return refuse(nullptr);
    }
    size_t fromSource = 0;
    size_t places = 0;
    {
        std::lock_guard<std::mutex> guard(server->clientLock);
        places = PlacesLocked(server, source, &fromSource);
    }
    /* Failed sessions in their disconnect pause count against their own
     * address only. */
    if (fromSource + UnreapedFrom(server, source) >= ORU_SERVER_PENDING_PER_SOURCE)
    {
        /* Debug level: one address may make many of these. */
        ORU_WLOG_DBG(TAG, "connection from %s refused: its share of pending sessions is taken",
                     source.c_str());
        return refuse(source.c_str());
    }
    const int64_t wait = OruAdmission_WaitLeft(server->admission, source);
    if (wait > 0)
    {
        /* Debug level: a guesser can make many of these, and the warning
         * that set the wait has been logged already. */
        ORU_WLOG_DBG(TAG, "connection from %s refused: too many failed authentications, %d ms left",
                     source.c_str(), static_cast<int>(wait));
        return refuse(source.c_str());
    }
    if (places >= ORU_SERVER_MAX_PENDING && !TakeFairPlace(server, source))
    {
        WarnFull(source);
        return refuse(source.c_str());
    }
    OruSharer* session = OruSharer_New(server->settings);
    if (!session || !Prepare(server, session))
    {
        ORU_WLOG_WARN(TAG, "no session can be made, connection refused");
        OruAcceptor_Free(acceptor);
        OruSharer_Free(session);
        return -1;
    }
    /* The journal names the address the rules above counted. */
    OruSharer_SetPeer(session, source.c_str());
    const int accepted = OruSharer_Accept(session, acceptor);
    if (accepted < 0)
    {
        ORU_WLOG_ERR(TAG, "server accept: %d", accepted);
        OruSharer_JournalRefused(source.c_str());
        Reap(server, session, source);
        return 0;
    }
    CallOnAccept(server, session);
    if (AttachPending(server, session, source, source) != 1)
    {
        WarnFull(source);
        (void)CallDetach(server, session);
        Reap(server, session, source);
    }
    return 1;
}

/* The attached session, no longer attached: any (expected NULL) or only
 * expected; NULL when there was none or another. Whether it is the one is
 * decided and undone under one lock: a viewer attached in between is
 * never the one taken. */
OruSharer* TakeAttachment(OruServer* server, OruSharer* expected)
{
    std::lock_guard<std::mutex> guard(server->attachLock);
    OruSharer* attached = server->attached;
    if (!attached || (expected && attached != expected))
        return nullptr;
    server->attached = nullptr;
    return attached;
}

/* Removes a failed (or timed-out) pending session: detaches it and hands
 * it to the reaper. Its system-host client is closed before its owner
 * hears of it, so that the viewer after it finds the system host free. */
void DropSession(OruServer* server, OruSharer* session, const std::string& source)
{
    if (!server->unattended.load())
        (void)TakeAttachment(server, session);
    (void)OruSharer_Release(session);
    (void)CallDetach(server, session);
    Reap(server, session, source);
}

/* ---- Pending sessions ----
 *
 * Each pending session has a worker of its own that runs the connection
 * sequence (OruSharer_CheckEventHandles, one frame per wake-up) until the
 * session is Active, fails or runs out of time, so that a slow peer, a
 * prompt waiting for the user or a slow credential check holds up no other
 * session. The worker only reads its session; the server thread joins it and
 * decides what becomes of the session. */

/* The session's password checks go through the admission rules: a unit of
 * the budget is taken when a whole proof is in hand and about to be
 * checked, never before (no unit is held while the worker waits for the
 * rest of a frame, a prompt or the peer), and is spent or given back as
 * soon as the check is done. A proof arriving while the guesser waits, or
 * while the budget is out and it never logged in, is refused unchecked
 * (no retry), so the session ends instead of holding a place. Worker
 * thread, inside the session's step. */
uint32_t ProofGate(void* context, uint32_t event)
{
    auto* pending = static_cast<Pending*>(context);
    OruAdmission* admission = pending->server->admission;
    if (event == ORU_AUTH_PROOF_ARRIVED)
        return OruAdmission_TakeCheck(admission, pending->guesser, &pending->taken);
    OruAdmission_Checked(admission, pending->guesser, event == ORU_AUTH_PROOF_WRONG,
                         pending->taken);
    pending->taken = false;
    return 0;
}

/* Counts the failed attempts of the step that ran for its guesser (its
 * wait grows); the budget was settled by the check itself. */
void CountFailures(Pending* pending)
{
    const uint32_t failures = OruAuth_GetNumAttempts(OruSharer_GetAuth(pending->session));
    if (OruSharer_IsActive(pending->session) || failures <= pending->failures)
        return;
    OruAdmission_RecordFailures(pending->server->admission, pending->guesser,
                                failures - pending->failures, true);
    pending->failures = failures;
}

/* An address (or brokered viewer) in its guessing wait holds no place:
 * each of its pending sessions is answered with the failure (when it is
 * authenticating) and ended at once. true when the session was ended so. */
bool EndGuesser(Pending* pending)
{
    if (OruAdmission_WaitLeft(pending->server->admission, pending->guesser) <= 0)
        return false;
    if (OruSharer_GetState(pending->session) == ORU_SHARED_STATE_AUTHENTICATE)
        (void)OruAuth_Refuse(OruSharer_GetAuth(pending->session), NSTATUS_AUTH_FAILURE);
    pending->outcome.store(-1);
    return true;
}

/* The worker's step watch (OruSharer_SetStepWatch): the place is marked
 * while the session handles a whole frame; a place already given away
 * handles none; a session that turns Active leaves its place at once.
 * Worker thread. */
bool StepHandling(void* context, OruSharerStep step)
{
    auto* pending = static_cast<Pending*>(context);
    if (step == ORU_SHARER_STEP_ACTIVE)
    {
        pending->activated.store(true);
        return true;
    }
    std::lock_guard<std::mutex> guard(pending->stepLock);
    if (step == ORU_SHARER_STEP_BEGIN && pending->outcome.load() != 0)
        return false;
    pending->stepping.store(step == ORU_SHARER_STEP_BEGIN);
    return true;
}

BOOL PendingStep(void* context)
{
    auto* pending = static_cast<Pending*>(context);
    if (EndGuesser(pending))
        return FALSE;
    const int result = OruSharer_CheckEventHandles(pending->session);
    /* Active through this worker: the session is its owner's from now on,
     * however soon it ends, and is not looked at again here. */
    if (result == ORU_SHARER_ACTIVATED)
    {
        pending->outcome.store(1);
        return FALSE;
    }
    /* Failed attempts count at once, not when the connection ends. */
    CountFailures(pending);
    const Clock::time_point now = Clock::now();
    const uint64_t frames = OruSharer_GetFramesHandled(pending->session);
    if (frames != pending->frames)
    {
        pending->frames = frames;
        pending->lastFrame = now;
    }
    const int32_t state = OruSharer_GetState(pending->session);
    const uint32_t authState = OruAuth_GetState(OruSharer_GetAuth(pending->session));
    const uint32_t failures = OruAuth_GetNumAttempts(OruSharer_GetAuth(pending->session));
    if (state != pending->stepState || authState != pending->stepAuth ||
        failures != pending->stepAttempts)
    {
        pending->stepState = state;
        pending->stepAuth = authState;
        pending->stepAttempts = failures;
        pending->lastStepTicks.store(now.time_since_epoch().count());
    }
    /* A session handed back after it ended (its owner's "Terminated") was
     * Active once: it has failed now, so that it is detached and freed. */
    if (OruSharer_IsActive(pending->session) && !OruSharer_IsTerminated(pending->session))
        pending->outcome.store(1);
    /* Gave its place to another address (the server thread set -1). */
    else if (pending->outcome.load() != 0)
        return FALSE;
    /* A session that ended in Final (a refused prompt, the last failed
     * password) has nothing more to say: it goes now, not at the timeout. */
    else if (result < 0 || OruSharer_GetState(pending->session) == ORU_SHARED_STATE_FINAL ||
             now - pending->since > PendingTimeout())
        pending->outcome.store(-1);
    else if (now - pending->lastFrame > PendingIdle())
    {
        ORU_WLOG_DBG(TAG, "pending session from %s dropped: nothing from its peer in time",
                     pending->source.c_str());
        pending->outcome.store(-1);
    }
    /* Its ASSOCIATE was answered, so it holds the system host that the
     * next viewer waits for: it has the idle limit from then on to go
     * Active, whatever it sends meanwhile. */
    else if (OruSharer_IsAssociated(pending->session) &&
             now - pending->associated.value_or(now) > PendingIdle())
    {
        ORU_WLOG_INFO(TAG,
                      "the session of the viewer from %s ends: not Active in time after "
                      "it was let in",
                      Shown(pending->source));
        pending->outcome.store(-1);
    }
    if (OruSharer_IsAssociated(pending->session) && !pending->associated)
        pending->associated = now;
    return pending->outcome.load() == 0 ? TRUE : FALSE;
}

BOOL PendingHandle(void* context, uint32_t) { return PendingStep(context); }

void PendingThread(Pending* pending)
{
    HANDLE handles[ORU_TRANSPORT_MAX_HANDLES];
    const int count = OruSharer_GetEventHandles(pending->session, handles);
    OruThreadLoop loop{};
    loop.stopEvent = pending->cancel;
    loop.handles = handles;
    loop.handleCount = count > 0 ? static_cast<uint32_t>(count) : 0;
    loop.onHandle = PendingHandle;
    loop.timeoutMs = ORU_SERVER_WAIT;
    loop.onTimeout = PendingStep;
    loop.context = pending;
    OruAuth* auth = OruSharer_GetAuth(pending->session);
    OruAuth_SetProofGate(auth, ProofGate, pending);
    /* Taking the place (TakeFairPlace) sets the cancel, which also ends a
     * wait for the rest of a frame. */
    OruSharer_SetStepWatch(pending->session, StepHandling, pending, pending->cancel);
    /* Bytes may have come with the connection already. */
    if (PendingStep(pending))
        (void)OruThreadLoop_Run(&loop);
    /* An Active session is its owner's (the gate went in "Activated", the
     * watch as it activated). */
    if (pending->outcome.load() != 1)
    {
        OruAuth_SetProofGate(auth, nullptr, nullptr);
        OruSharer_SetStepWatch(pending->session, nullptr, nullptr, nullptr);
    }
    pending->finished.store(true);
    oru_event_set(pending->done);
}

/* Stops and joins the worker (when it runs) and closes its event. */
void EndWorker(Pending* pending)
{
    if (pending->worker.joinable())
    {
        oru_event_set(pending->cancel);
        pending->worker.join();
    }
    if (pending->cancel)
        oru_event_close(pending->cancel);
    pending->cancel = nullptr;
}

/* ---- Certificate ---- */

std::string MachineName()
{
    for (int kind :
         {ORU_COMPUTER_NAME_PHYSICAL_DNS_FULLY_QUALIFIED, ORU_COMPUTER_NAME_PHYSICAL_NETBIOS})
    {
        char name[256] = {};
        uint32_t size = sizeof(name);
        if (GetComputerNameExX(kind, name, &size) && name[0])
            return std::string(name, strnlen(name, sizeof(name)));
    }
    return "";
}

bool MakeCertificate(OruServer* server, const std::string& name)
{
    const char* argv[] = {"quorcert", "create",        "-live",   "-self-signed", "-cn",
                          nullptr,    "-organization", "Ostrivo", "-years",       "5"};
    argv[5] = name.c_str();
    OruMakeCert* maker = OruMakeCert_New(static_cast<int>(sizeof(argv) / sizeof(argv[0])), argv);
    bool ok = maker && OruMakeCert_Process(maker) &&
              OruMakeCert_SetOutputFileName(maker, "QuorOru") &&
              OruMakeCert_WriteCertificateFile(maker, server->certFile.c_str()) &&
              OruMakeCert_WritePrivateKeyFile(maker, server->keyFile.c_str());
    OruMakeCert_Free(maker);
    /* The maker creates the key file owner-only; make sure of it whatever
     * was there before, and never leave a key readable by others. */
    if (ok && OruFile_RestrictAccess(server->keyFile.c_str()) != 1)
    {
        (void)remove(server->keyFile.c_str());
        ok = false;
    }
    return ok;
}

/* ---- Server thread ---- */

/* Opens the listeners at the settings' address and port, without waiting
 * for the network; with openLock held. The number of listeners then. */
size_t OpenListenersLocked(OruServer* server)
{
    OruListener* opened[ORU_LISTENER_MAX] = {};
    const char* host = OruSettings_GetSourceHostname(server->settings);
    const uint32_t flags = OruSettings_GetEncryptionEnabled(server->settings) ? 1u : 0u;
    const int port = OruSettings_GetSourcePort(server->settings);
    OruListenFailure failure{};
    const int count = OruListener_OpenAll(host, port, flags, opened, ORU_LISTENER_MAX, &failure);
    std::lock_guard<std::mutex> guard(server->listenerLock);
    server->listenFailure = failure;
    for (int i = 0; i < count; i++)
    {
        try
        {
            server->listeners.push_back(opened[i]);
        }
        catch (const std::bad_alloc&)
        {
            OruListener_Free(opened[i]);
        }
    }
    return server->listeners.size();
}

/* A port another program held at start may be free now: while nothing
 * listens after a failed opening, open again every ORU_SERVER_LISTEN_RETRY
 * ms (the server thread's pass comes at least every ORU_SERVER_WAIT ms). */
void RetryListeners(OruServer* server)
{
    if (!server->listenRetry.load())
        return;
    const auto now = Clock::now();
    /* The failed opening was just now: the first try one period later. */
    if (server->nextListenTry == Clock::time_point{})
        server->nextListenTry = now + std::chrono::milliseconds(ORU_SERVER_LISTEN_RETRY);
    if (now < server->nextListenTry)
        return;
    server->nextListenTry = now + std::chrono::milliseconds(ORU_SERVER_LISTEN_RETRY);
    std::lock_guard<std::mutex> guard(server->openLock);
    if (!server->listenRetry.load())
        return;
    if (OpenListenersLocked(server) == 0)
        return;
    server->listenRetry = false;
    ORU_WLOG_INFO(TAG, "listening at port %d", OruServer_GetListenerPort(server));
}

/* The allocator keeps what connections freed for later ones, so an attack
 * that filled every place would leave its memory resident: once nothing is
 * classified, pending or being freed any more after something was, the
 * freed memory goes back to the system. Server thread. */
void GiveBackMemory(OruServer* server)
{
    size_t held = OruAcceptQueue_GetThreadCount(server->queue) + server->unreaped.load();
    {
        std::lock_guard<std::mutex> guard(server->clientLock);
        held += server->clients.size();
    }
    if (held > 0)
        server->heldConnections = true;
    else if (std::exchange(server->heldConnections, false))
        OruMemory_ReleaseFreed();
}

BOOL Pass(OruServer* server)
{
    if (OruServer_CheckEventHandles(server) < 0)
        return FALSE;
    RetryListeners(server);
    GiveBackMemory(server);
    const int count = OruServer_GetEventHandles(server, server->waitSet, ORU_SERVER_MAX_HANDLES);
    /* The loop adds the stop event itself: hand it the rest. */
    server->loop.handles = server->waitSet + 1;
    server->loop.handleCount = count > 1 ? static_cast<uint32_t>(count - 1) : 0;
    return TRUE;
}

BOOL OnHandle(void* context, uint32_t) { return Pass(static_cast<OruServer*>(context)); }
BOOL OnTimeout(void* context) { return Pass(static_cast<OruServer*>(context)); }

void ServerThread(OruServer* server)
{
    server->loop = OruThreadLoop{};
    server->loop.stopEvent = server->stopEvent;
    server->loop.timeoutMs = ORU_SERVER_WAIT;
    server->loop.onHandle = OnHandle;
    server->loop.onTimeout = OnTimeout;
    server->loop.context = server;
    if (Pass(server))
        (void)OruThreadLoop_Run(&server->loop);
    oru_event_set(server->stopEvent);
}

bool OutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int ClassifyProc(void* context, OruAcceptor* acceptor, HANDLE cancel)
{
    return OruServer_Accept(static_cast<OruServer*>(context), acceptor, cancel);
}

} // namespace

OruServer* OruServer_New(OruSettings* settings)
{
    OruServer* server = new (std::nothrow) OruServer;
    if (!server)
        return nullptr;
    server->settings = settings;
    server->stopEvent = oru_event_create(TRUE, FALSE);
    server->reaperStop = oru_event_create(TRUE, FALSE);
    server->reaperWork = oru_event_create(TRUE, FALSE);
    server->workerDone = oru_event_create(TRUE, FALSE);
    server->app = OruApp_Get();
    server->admission = OruAdmission_New();
    if (!OruCallback_Init(server->callbacks, kCallbackTemplate) || !server->stopEvent ||
        !server->reaperStop || !server->reaperWork || !server->workerDone || !server->app ||
        !server->admission)
    {
        OruServer_Free(server);
        return nullptr;
    }
    const char* data = OruApp_GetDataPath(server->app);
    const std::string folder = data ? data : ".";
    server->certFile = folder + "/" + ORU_SERVER_CERT_FILE;
    server->keyFile = folder + "/" + ORU_SERVER_KEY_FILE;
    return server;
}

void OruServer_Free(OruServer* server)
{
    if (!server)
        return;
    (void)OruServer_Stop(server);
    if (server->stopEvent)
        oru_event_close(server->stopEvent);
    if (server->reaperStop)
        oru_event_close(server->reaperStop);
    if (server->reaperWork)
        oru_event_close(server->reaperWork);
    if (server->workerDone)
        oru_event_close(server->workerDone);
    OruAdmission_Free(server->admission);
    if (server->systemHostServer)
        OruPlatform_SystemHostServerFree(nullptr, server->systemHostServer);
    OruCert_Free(server->cert);
    if (server->app)
        OruApp_Release();
    delete server;
}

BOOL OruServer_RegisterCallback(OruServer* server, const char* name, OruCallbackProc function,
                                void* context)
{
    return OruCallback_Register(server ? server->callbacks : nullptr, name, function, context);
}

int OruServer_TlsInit(OruServer* server)
{
    if (!server)
        return -1;
    if (server->cert)
    {
        if (OruCert_ValidKey(server->cert))
            return 1;
        OruCert_Free(server->cert);
        server->cert = nullptr;
    }
    const std::string name = MachineName();
    if (name.empty())
    {
        ORU_WLOG_WARN(TAG, "OruServer_TlsInit: could not get default name!");
        return -1;
    }
    const char* certFile = server->certFile.c_str();
    const char* keyFile = server->keyFile.c_str();
    if (OruFile_Exists(certFile) && OruFile_Exists(keyFile))
    {
        OruCert* existing = OruCert_Load(certFile, keyFile, nullptr);
        if (existing && OruCert_ValidKey(existing))
        {
            server->cert = existing;
            return 1;
        }
        OruCert_Free(existing);
        ORU_WLOG_WARN(TAG, "Existing certificate did not match private key!");
        ORU_WLOG_WARN(TAG, "A new self-signed certificate and private key will be generated");
    }
    if (!MakeCertificate(server, name))
        return -1;
    server->cert = OruCert_Load(certFile, keyFile, nullptr);
    return server->cert ? 1 : -1;
}

int OruServer_Start(OruServer* server)
{
    if (!server)
        return -1;
    if (server->thread.joinable())
        return 1;
    oru_event_reset(server->stopEvent);
    oru_event_reset(server->reaperStop);
    (void)OruServer_TlsInit(server);
    if (!server->unattended.load())
    {
        if (!server->systemHostServer)
            server->systemHostServer = OruPlatform_SystemHostServerNew(nullptr, TRUE);
        if (!server->systemHostServer ||
            OruPlatform_SystemHostServerListen(nullptr, server->systemHostServer) != 1)
        {
            ORU_WLOG_ERR(TAG, "Failed to listen on system host channel");
            return -1;
        }
    }
    server->queue = OruAcceptQueue_New(ClassifyProc, server);
    if (!server->queue)
        return -1;
    /* Without a listener the server still runs the sessions the directory
     * brokers; the owner asks OruServer_GetListenerPort whether it listens. */
    (void)OruServer_OpenListeners(server);
    try
    {
        server->reaper = std::thread(ReaperThread, server);
        {
            std::lock_guard<std::mutex> guard(server->reapLock);
            server->reaping = true;
        }
        server->thread = std::thread(ServerThread, server);
    }
    catch (const std::exception&)
    {
        (void)OruServer_Stop(server);
        return -1;
    }
    return 1;
}

int OruServer_Stop(OruServer* server)
{
    if (!server)
        return 1;
    if (server->thread.joinable())
    {
        oru_event_set(server->stopEvent);
        server->thread.join();
    }
    /* Classification threads end before the sessions they would feed. */
    OruAcceptQueue_Free(server->queue);
    server->queue = nullptr;
    (void)OruServer_CloseListeners(server);
    std::vector<std::unique_ptr<Pending>> clients;
    {
        std::lock_guard<std::mutex> guard(server->clientLock);
        clients.swap(server->clients);
    }
    for (const std::unique_ptr<Pending>& pending : clients)
    {
        EndWorker(pending.get());
        /* An Active session belongs to its owner now. */
        if (pending->detached || pending->outcome.load() == 1)
            continue;
        if (server->closed.load())
            (void)OruSharer_Close(pending->session, server->closeStatus.load());
        OruSharer_Free(pending->session);
    }
    if (server->reaper.joinable())
    {
        {
            /* Reap frees on the caller's thread from now on. */
            std::lock_guard<std::mutex> guard(server->reapLock);
            server->reaping = false;
        }
        oru_event_set(server->reaperStop);
        server->reaper.join();
        FreeReaped(server);
    }
    return 1;
}

void OruServer_Close(OruServer* server, uint32_t status)
{
    if (!server)
        return;
    server->closeStatus.store(status);
    server->closed.store(true);
}

BOOL OruServer_IsUnattendedMode(OruServer* server)
{
    return server && server->unattended.load() ? TRUE : FALSE;
}

void OruServer_SetUnattendedMode(OruServer* server, BOOL unattended)
{
    if (server)
        server->unattended.store(unattended != FALSE);
}

OruSettings* OruServer_GetSettings(OruServer* server)
{
    return server ? server->settings : nullptr;
}

OruCert* OruServer_GetCert(OruServer* server) { return server ? server->cert : nullptr; }

size_t OruServer_GetPlaceCount(OruServer* server)
{
    if (!server)
        return 0;
    std::lock_guard<std::mutex> guard(server->clientLock);
    size_t fromSource = 0;
    return PlacesLocked(server, std::string(), &fromSource);
}

size_t OruServer_GetClientCount(OruServer* server)
{
    if (!server)
        return 0;
    std::lock_guard<std::mutex> guard(server->clientLock);
    return static_cast<size_t>(std::count_if(server->clients.begin(), server->clients.end(),
                                             [](const std::unique_ptr<Pending>& p)
                                             { return !p->detached; }));
}

int OruServer_AcceptClient(OruServer* server, OruSharer* session)
{
    if (!server || !session || !Prepare(server, session))
        return -1;
    CallOnAccept(server, session);
    return 1;
}

int OruServer_AttachClient(OruServer* server, OruSharer* session)
{
    return AttachPending(server, session, "", "");
}

namespace
{

/* Whom a brokered viewer's failed passwords count for; a space keeps a
 * viewer apart from every address text. */
std::string BrokeredGuesser(const char* viewer)
{
    return std::string("viewer ") + (viewer && viewer[0] ? viewer : "unnamed");
}

} // namespace

int OruServer_AttachBrokered(OruServer* server, OruSharer* session, const char* viewer)
{
    try
    {
        return AttachPending(server, session, "", BrokeredGuesser(viewer));
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
}

uint32_t OruServer_RefusesBrokered(OruServer* server, const char* viewer)
{
    if (!server)
        return 0;
    try
    {
        return OruAdmission_RefusalNow(server->admission, BrokeredGuesser(viewer));
    }
    catch (const std::bad_alloc&)
    {
        return NSTATUS_AUTH_FAILURE;
    }
}

namespace
{

int AttachPending(OruServer* server, OruSharer* session, const std::string& source,
                  const std::string& guesser)
{
    if (!server || !session)
        return -1;
    std::lock_guard<std::mutex> guard(server->clientLock);
    size_t fromSource = 0;
    if (PlacesLocked(server, source, &fromSource) >= ORU_SERVER_MAX_PENDING ||
        server->clients.size() >= ORU_SERVER_MAX_LISTED)
        return -1;
    try
    {
        auto pending = std::make_unique<Pending>();
        pending->server = server;
        pending->session = session;
        pending->since = Clock::now();
        pending->lastFrame = pending->since;
        pending->lastStepTicks.store(pending->since.time_since_epoch().count());
        pending->source = source;
        pending->guesser = guesser;
        pending->done = server->workerDone;
        pending->cancel = oru_event_create(TRUE, FALSE);
        if (!pending->cancel)
            return -1;
        Pending* raw = pending.get();
        server->clients.push_back(std::move(pending));
        try
        {
            raw->worker = std::thread(PendingThread, raw);
        }
        catch (const std::exception&)
        {
            oru_event_close(raw->cancel);
            server->clients.pop_back();
            return -1;
        }
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    return 1;
}

} // namespace

int OruServer_DetachClient(OruServer* server, OruSharer* session)
{
    if (!server)
        return -1;
    std::unique_ptr<Pending> taken;
    {
        std::lock_guard<std::mutex> guard(server->clientLock);
        auto it = std::find_if(server->clients.begin(), server->clients.end(),
                               [session](const std::unique_ptr<Pending>& p)
                               { return p->session == session && !p->detached; });
        if (it == server->clients.end())
            return -1;
        if ((*it)->worker.get_id() == std::this_thread::get_id())
        {
            /* From inside the sequence ("Activated"): the worker ends on its
             * own and the server thread drops the record. */
            (*it)->detached = true;
            return 1;
        }
        taken = std::move(*it);
        server->clients.erase(it);
    }
    /* Nothing reads the session once its worker is joined. */
    EndWorker(taken.get());
    return 1;
}

OruSharer* OruServer_GetAttachment(OruServer* server)
{
    if (!server)
        return nullptr;
    if (server->unattended.load())
    {
        ORU_WLOG_ERR(TAG, "Invalid state: OruServer_GetAttachment called in unattended mode");
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(server->attachLock);
    return server->attached;
}

void OruServer_Attach(OruServer* server, OruSharer* session)
{
    if (!server)
        return;
    if (!server->unattended.load())
    {
        OruServer_Detach(server);
        if (!session)
            return;
        std::lock_guard<std::mutex> guard(server->attachLock);
        server->attached = session;
    }
    if (const OruCallback* entry = Slot(server, SLOT_ON_SHARER_ATTACH))
        OruCallback_Function<OruServerOnAttachFn>(entry)(entry->context, session);
}

void OruServer_Detach(OruServer* server)
{
    if (!server)
        return;
    if (server->unattended.load())
    {
        ORU_WLOG_ERR(TAG, "Invalid state: OruServer_Detach called in unattended mode. Use "
                          "OruServer_DetachSpecific instead");
        return;
    }
    if (OruSharer* previous = TakeAttachment(server, nullptr))
        (void)CallDetach(server, previous);
}

void OruServer_DetachIfAttached(OruServer* server, OruSharer* session)
{
    if (!server || !session || server->unattended.load())
        return;
    if (TakeAttachment(server, session))
        (void)CallDetach(server, session);
}

int OruServer_DetachSpecific(OruServer* server, OruSharer* session)
{
    if (!server || !session)
        return -1;
    (void)OruSharer_Detach(session);
    return CallDetach(server, session);
}

int OruServer_GatherHosts(OruServer* server, const char* id, char** text)
{
    if (!server || !id || !text)
        return -1;
    try
    {
        nlohmann::ordered_json document;
        document["id"] = id;
        document["candidates"] = nlohmann::ordered_json::array();
        {
            std::lock_guard<std::mutex> guard(server->listenerLock);
            for (OruListener* listener : server->listeners)
            {
                const char* listenerId = OruListener_GetId(listener);
                const char* address = OruListener_GetAddress(listener);
                const int port = OruListener_GetPort(listener);
                if (!listenerId || !address || port <= 0)
                    continue;
                nlohmann::ordered_json candidate;
                candidate["id"] = listenerId;
                /* An IPv6 listener's address goes in brackets. */
                char hostPort[ORU_URL_HOST_PORT_MAX];
                if (OruUrl_JoinHostPort(hostPort, sizeof(hostPort), address, port) < 0)
                    continue;
                candidate["url"] = std::string("tcp://") + hostPort;
                document["candidates"].push_back(std::move(candidate));
            }
        }
        *text = strdup(document.dump().c_str());
    }
    catch (const std::exception&)
    {
        /* A caller id that is not UTF-8 cannot be written as JSON. */
        return -1;
    }
    return *text ? 1 : -1;
}

BOOL OruServer_IsConnectionLoopback(OruServer* server, const char* address, int port)
{
    if (!server || !address)
        return FALSE;
    std::lock_guard<std::mutex> guard(server->listenerLock);
    for (OruListener* listener : server->listeners)
    {
        const char* own = OruListener_GetAddress(listener);
        if (own && strcmp(own, address) == 0 && OruListener_GetPort(listener) == port)
            return TRUE;
    }
    return FALSE;
}

int OruServer_Accept(OruServer* server, OruAcceptor* acceptor, HANDLE cancel)
{
    if (!server || !acceptor)
        return ORU_SERVER_ACCEPT_NO_ACCEPTOR;
    OruProtoHint hint = OruAcceptor_GetHint(acceptor);
    ORU_WLOG_DBG(TAG, "ProtoHint1: %s", OruProtoHint_GetName(hint));
    const bool encryption = OruAcceptor_GetFlags(acceptor) != 0;
    if (hint == ORU_PROTO_HINT_ZIB)
    {
        /* The relay host server takes the chain and answers the request. */
        (void)quor::zib::HostServer::Accept(acceptor, false);
        return 0;
    }
    if (hint == ORU_PROTO_HINT_TLS)
    {
        OruCert* cert = OruCert_Load(server->certFile.c_str(), server->keyFile.c_str(), nullptr);
        if (!cert)
            return ORU_SERVER_ACCEPT_NO_CERT;
        OruAcceptor_SetCert(acceptor, cert);
        const bool layered = OruAcceptor_TlsInit(acceptor);
        /* The TLS layer keeps its own copy. */
        OruAcceptor_SetCert(acceptor, nullptr);
        OruCert_Free(cert);
        if (!layered)
            return ORU_SERVER_ACCEPT_NO_TLS;
        if (OruAcceptor_TlsAccept(acceptor, 0, cancel) != 1)
        {
            if (!oru_event_is_set(cancel))
                g_tlsFailures.Add(SourceOf(acceptor), false);
            return ORU_SERVER_ACCEPT_TLS_HANDSHAKE;
        }
        if (!OruAcceptor_Detect(acceptor))
            return ORU_SERVER_ACCEPT_TLS_HINT;
        hint = OruAcceptor_GetHint(acceptor);
        ORU_WLOG_DBG(TAG, "ProtoHint2: %s", OruProtoHint_GetName(hint));
    }
    else if (encryption)
    {
        if (hint == ORU_PROTO_HINT_ORU)
            return ORU_SERVER_ACCEPT_PLAIN_SESSION;
        return hint == ORU_PROTO_HINT_HTTP ? ORU_SERVER_ACCEPT_PLAIN_HTTP
                                           : ORU_SERVER_ACCEPT_PLAIN_OTHER;
    }
    if (hint == ORU_PROTO_HINT_HTTP)
    {
        if (!OruAcceptor_WsInit(acceptor))
            return ORU_SERVER_ACCEPT_NO_WEBSOCKET;
        if (OruAcceptor_WsAccept(acceptor) != 1)
            return ORU_SERVER_ACCEPT_WS_HANDSHAKE;
    }
    return 1;
}

int OruServer_GetEventHandles(OruServer* server, HANDLE* handles, size_t capacity)
{
    if (!server || !handles || capacity == 0)
        return 0;
    size_t count = 0;
    handles[count++] = server->stopEvent;
    {
        std::lock_guard<std::mutex> guard(server->listenerLock);
        for (OruListener* listener : server->listeners)
        {
            if (count < capacity && OruListener_GetEvent(listener))
                handles[count++] = OruListener_GetEvent(listener);
        }
    }
    if (count < capacity && OruAcceptQueue_GetEvent(server->queue))
        handles[count++] = OruAcceptQueue_GetEvent(server->queue);
    /* The pending sessions' own handles are their workers' to wait on. */
    if (count < capacity)
        handles[count++] = server->workerDone;
    return static_cast<int>(count);
}

int OruServer_CheckClients(OruServer* server)
{
    if (!server)
        return -1;
    /* Every session that went Active or failed leaves the list at once:
     * failed ones hold no place, so new ones are let in beside them, and
     * taking fewer than end would let the list grow without end while
     * failures come fast (guessers in their wait, strangers refused). */
    std::vector<std::unique_ptr<Pending>> ended;
    {
        std::lock_guard<std::mutex> guard(server->clientLock);
        oru_event_reset(server->workerDone);
        for (auto it = server->clients.begin(); it != server->clients.end();)
        {
            /* Taken off once its worker has ended (a session that gave its
             * place up may be ending a wait on its peer): joining it then
             * holds this thread up no longer than a join does. */
            if ((*it)->outcome.load() == 0 || !(*it)->finished.load())
            {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = server->clients.erase(it);
        }
    }
    WriteSummaries();
    for (const std::unique_ptr<Pending>& pending : ended)
    {
        EndWorker(pending.get());
        /* An Active session may be freed by its owner already: only its
         * guesser is looked at. Failures were counted as they happened; the
         * session's journal tells how each ended. */
        if (pending->outcome.load() == 1)
            OruAdmission_LoggedIn(server->admission, pending->guesser);
        else if (!pending->detached)
        {
            if (OruAuth_GetState(OruSharer_GetAuth(pending->session)) == ORU_AUTH_STATE_SUCCESS)
                OruAdmission_LoggedIn(server->admission, pending->guesser);
            DropSession(server, pending->session, pending->source);
        }
    }
    return 1;
}

int OruServer_CheckListeners(OruServer* server)
{
    if (!server || !server->queue)
        return -1;
    std::vector<OruListener*> listeners;
    {
        std::lock_guard<std::mutex> guard(server->listenerLock);
        listeners = server->listeners;
    }
    bool backOff = false;
    for (OruListener* listener : listeners)
    {
        HANDLE event = OruListener_GetEvent(listener);
        if (!event || oru_wait_single(event, 0) != 0)
            continue;
        /* A connection that accept cannot take for want of descriptors keeps
         * the listener readable: wait a little instead of spinning. */
        if (OruAcceptQueue_Accept(server->queue, listener) == 0 &&
            OutOfDescriptors(OruAcceptQueue_GetLastError(server->queue)))
            backOff = true;
    }
    OruAcceptor* acceptor = nullptr;
    int classified = 0;
    while (OruAcceptQueue_Pop(server->queue, &acceptor, &classified) == 1)
    {
        if (classified == 0)
        {
            /* Handed to the relay host server, which took the chain. */
            OruAcceptor_Free(acceptor);
            continue;
        }
        /* Out of descriptors or memory for the session: the listener stays
         * and tries again after a pause, when failed sessions have gone. */
        if (AddSession(server, acceptor) < 0)
            backOff = true;
    }
    if (backOff)
    {
        ORU_WLOG_WARN(TAG, "out of resources, accepting again in %u ms", ORU_SERVER_ACCEPT_BACKOFF);
        (void)oru_wait_single(server->stopEvent, ORU_SERVER_ACCEPT_BACKOFF);
    }
    return 1;
}

int OruServer_CheckEventHandles(OruServer* server)
{
    if (!server || oru_wait_single(server->stopEvent, 0) == 0)
        return 0;
    (void)OruServer_CheckClients(server);
    return OruServer_CheckListeners(server) < 0 ? -1 : 1;
}

int OruServer_OpenListeners(OruServer* server)
{
    if (!server)
        return -1;
    const char* host = OruSettings_GetSourceHostname(server->settings);
    if (!host || !*host)
    {
        const auto start = Clock::now();
        char found[ORU_MAX_INTERFACES][ORU_INTERFACE_SLOT_SIZE] = {};
        bool timedOut = true;
        while (Clock::now() - start < std::chrono::milliseconds(ORU_SERVER_NETWORK_WAIT))
        {
            if (OruTransport_DetectInterfaces(found) > 0)
            {
                timedOut = false;
                break;
            }
            if (oru_wait_single(server->stopEvent, ORU_SERVER_NETWORK_POLL) == 0)
                break;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (waited > ORU_SERVER_NETWORK_POLL)
            ORU_WLOG_DBG(TAG, "OruServer_WaitForNetwork: %d ms", static_cast<int>(waited));
        if (timedOut)
            ORU_WLOG_WARN(TAG, "waiting for network interfaces has timed out");
    }
    const int port = OruSettings_GetSourcePort(server->settings);
    std::lock_guard<std::mutex> guard(server->openLock);
    if (OpenListenersLocked(server) == 0)
    {
        /* Nothing listens: a direct connection cannot reach this machine
         * until the server thread's next try succeeds. */
        ORU_WLOG_ERR(TAG, "no connection can be accepted: nothing listens at port %d", port);
        server->listenRetry = true;
        return -1;
    }
    server->listenRetry = false;
    return 1;
}

int OruServer_CloseListeners(OruServer* server)
{
    if (!server)
        return -1;
    std::lock_guard<std::mutex> open(server->openLock);
    server->listenRetry = false;
    std::vector<OruListener*> listeners;
    {
        std::lock_guard<std::mutex> guard(server->listenerLock);
        listeners.swap(server->listeners);
    }
    for (OruListener* listener : listeners)
        OruListener_Free(listener);
    return 1;
}

BOOL OruServer_GetListenFailure(OruServer* server, OruListenFailure* failure)
{
    if (!server || !failure)
        return FALSE;
    std::lock_guard<std::mutex> guard(server->listenerLock);
    *failure = server->listenFailure;
    return failure->address[0] != '\0';
}

int OruServer_GetListenerPort(OruServer* server)
{
    if (!server)
        return -1;
    std::lock_guard<std::mutex> guard(server->listenerLock);
    return server->listeners.empty() ? -1 : OruListener_GetPort(server->listeners.front());
}
