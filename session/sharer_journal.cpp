/*
 * The sharing session's journal: the three INFO lines that tell the
 * sharer's user who connected, that it authenticated and when and how the
 * session ended, whatever way the viewer came in (the server's listeners,
 * the directory's relay or host candidates, the service). The session calls
 * it as it takes its transport, becomes Active and ends; the stage in the
 * session keeps each line to one, in order, whichever thread gets there.
 * The Active sessions are also listed process-wide, so that a process that
 * must end at once can still write their end lines
 * (OruSharer_JournalEndAll); a session leaves the list, under its lock,
 * before it can be freed.
 *
 * Anyone can open connections that never authenticate, as fast as they
 * like: those are written at debug level only, and counted, also those the
 * server refuses before a session takes them (OruSharer_JournalRefused);
 * one INFO line a minute sums them up (how many, from how many addresses,
 * how many failed a password). A session that authenticated gets its lines, the
 * one that it connected written when it authenticated.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "core/status.h"
#include "rtc/bio.h"
#include "session/sharer_private.h"
#include "utils/log_macros.h"
#include "utils/log_throttle.h"

#define TAG "OruSharer"

namespace
{

/* The way the bytes come: the layers of the transport's chain. */
const char* WayOf(OruTransport* transport)
{
    const bool tls = OruTransport_GetBio(transport, ORU_BIO_TYPE_TLS) != nullptr;
    if (OruTransport_GetBio(transport, ORU_BIO_TYPE_WEBSOCKET))
        return tls ? "WebSocket and TLS" : "WebSocket";
    return tls ? "TLS" : "TCP";
}

const char* Who(const OruSharer* session)
{
    return session->peer.empty() ? "an unknown address" : session->peer.c_str();
}

/* The connections that ended before they authenticated, marked when a
 * password of theirs failed. */
OruLogTally g_unauthenticated(std::chrono::seconds(60));

void WriteConnected(OruSharer* session)
{
    ORU_WLOG_INFO(TAG, "a viewer connects from %s over %s", Who(session),
                  WayOf(session->shared.transport));
}

/* Moves the stage from one step to the next; false when another thread did,
 * or the session is not at from. */
bool Advance(OruSharer* session, int from, int to)
{
    return session->journal.compare_exchange_strong(from, to);
}

/* The Active sessions that have not written their end line; the lock
 * guards the list and every move to or from the Active stage. */
std::mutex& ActiveLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<OruSharer*>& Active()
{
    static std::vector<OruSharer*> sessions;
    return sessions;
}

/* How long the session has been Active, in seconds. */
double Lasted(const OruSharer* session)
{
    const std::chrono::steady_clock::time_point since{
        std::chrono::steady_clock::duration(session->activeSince.load())};
    const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - since;
    return lasted.count();
}

/* Who ended an Active session, and with which status, in words (its value
 * when it has none), nothing for 0 (no reason given). */
void HowEnded(OruSharer* session, char* text, size_t size)
{
    uint32_t status = 0;
    const char* who = "the connection was lost";
    switch (OruSharer_EndedBy(session, &status))
    {
    case ORU_SHARER_ENDED_HERE:
        who = "this side closed it";
        break;
    case ORU_SHARER_ENDED_BY_VIEWER:
        who = session->viewerEnded.load() ? "the viewer ended it" : "the viewer's status ended it";
        break;
    case ORU_SHARER_ENDED_LOST:
        break;
    }
    if (status == 0)
        snprintf(text, size, "%s", who);
    else if (status == NSTATUS_DISCONNECT_BY_USER && session->viewerEnded.load())
        snprintf(text, size, "%s (its user closed the session)", who);
    else
    {
        char words[64];
        OruStatus_GetWords(status, words, sizeof(words));
        snprintf(text, size, "%s (%s)", who, words);
    }
}

} // namespace

OruSharerEndedBy OruSharer_EndedBy(OruSharer* session, uint32_t* status)
{
    OruSharerEndedBy by = ORU_SHARER_ENDED_LOST;
    uint32_t with = 0;
    if (!session)
    {
        if (status)
            *status = 0;
        return by;
    }
    const OruShared* shared = &session->shared;
    if (shared->closing.load() != ORU_SHARED_CLOSING_REMOTE)
    {
        by = ORU_SHARER_ENDED_HERE;
        with = shared->status.load();
    }
    else if (session->viewerEnded.load())
    {
        by = ORU_SHARER_ENDED_BY_VIEWER;
        with = session->viewerStatus.load();
    }
    else if (shared->state.load() == ORU_SHARED_STATE_FINAL)
    {
        by = ORU_SHARER_ENDED_BY_VIEWER;
        with = shared->status.load();
    }
    if (status)
        *status = with;
    return by;
}

void OruSharer_JournalConnected(OruSharer* session)
{
    if (!Advance(session, ORU_SHARER_JOURNAL_NONE, ORU_SHARER_JOURNAL_CONNECTED))
        return;
    ORU_WLOG_DBG(TAG, "a viewer connects from %s over %s", Who(session),
                 WayOf(session->shared.transport));
}

void OruSharer_JournalActive(OruSharer* session)
{
    {
        std::lock_guard<std::mutex> guard(ActiveLock());
        if (!Advance(session, ORU_SHARER_JOURNAL_CONNECTED, ORU_SHARER_JOURNAL_ACTIVE))
            return;
        session->activeSince.store(std::chrono::steady_clock::now().time_since_epoch().count());
        try
        {
            Active().push_back(session);
        }
        catch (const std::bad_alloc&)
        {
            /* Only a sudden end of the process would miss its end line. */
        }
    }
    WriteConnected(session);
    ORU_WLOG_INFO(TAG, "the viewer from %s is authenticated: its session starts", Who(session));
}

void OruSharer_JournalSummary()
{
    OruLogTally::Sum sum;
    if (!g_unauthenticated.Due(&sum))
        return;
    ORU_WLOG_INFO(TAG,
                  "%llu connections from %s%zu address%s ended before they authenticated in the "
                  "last %lld s (%llu of them failed to authenticate)",
                  static_cast<unsigned long long>(sum.events), sum.more ? "at least " : "",
                  sum.addresses, sum.addresses == 1 ? "" : "es",
                  static_cast<long long>(sum.over.count()),
                  static_cast<unsigned long long>(sum.marked));
}

void OruSharer_JournalRefused(const char* peer)
{
    try
    {
        g_unauthenticated.Add(peer ? peer : "", false);
    }
    catch (const std::bad_alloc&)
    {
        /* Counted no more than an address the tally cannot hold. */
    }
    OruSharer_JournalSummary();
}

void OruSharer_JournalEnded(OruSharer* session)
{
    int stage = ORU_SHARER_JOURNAL_CONNECTED;
    if (Advance(session, stage, ORU_SHARER_JOURNAL_ENDED))
    {
        /* Never Active: how far authentication got. Only one that
         * authenticated is written at INFO. */
        OruAuth* auth = session->shared.auth;
        const bool authenticated = OruAuth_GetState(auth) == ORU_AUTH_STATE_SUCCESS;
        if (authenticated)
        {
            WriteConnected(session);
            ORU_WLOG_INFO(TAG, "the connection from %s ended before its session started",
                          Who(session));
            return;
        }
        const bool failed = OruAuth_GetNumAttempts(auth) > 0;
        if (failed)
            ORU_WLOG_DBG(TAG, "the viewer from %s failed to authenticate", Who(session));
        else
            ORU_WLOG_DBG(TAG, "the connection from %s ended before its session started",
                         Who(session));
        g_unauthenticated.Add(session->peer, failed);
        OruSharer_JournalSummary();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(ActiveLock());
        auto& active = Active();
        active.erase(std::remove(active.begin(), active.end(), session), active.end());
        if (!Advance(session, ORU_SHARER_JOURNAL_ACTIVE, ORU_SHARER_JOURNAL_ENDED))
            return;
    }
    char how[96] = {};
    HowEnded(session, how, sizeof(how));
    ORU_WLOG_INFO(TAG, "the session with the viewer from %s ended after %.1f s: %s", Who(session),
                  Lasted(session), how);
}

int OruSharer_JournalEndAll(const char* why)
{
    std::lock_guard<std::mutex> guard(ActiveLock());
    int written = 0;
    for (OruSharer* session : Active())
    {
        if (!Advance(session, ORU_SHARER_JOURNAL_ACTIVE, ORU_SHARER_JOURNAL_ENDED))
            continue;
        ORU_WLOG_INFO(TAG, "the session with the viewer from %s ended after %.1f s: %s",
                      Who(session), Lasted(session), why ? why : "the process ended");
        written++;
    }
    Active().clear();
    return written;
}
