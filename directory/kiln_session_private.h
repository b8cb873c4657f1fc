/*
 * The brokered session's record and what its two sides share. Only
 * directory's sources include this.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <winpr/wtypes.h>

#include "directory/kiln_ops.h"
#include "directory/kiln_session.h"

struct OruKilnSession
{
    OruKiln* kiln = nullptr;
    uint32_t key = 0;
    /* Sharer side: created from an initiate, terminated at the directory. */
    bool terminateAtDirectory = false;
    std::atomic<bool> closing{false};
    std::thread thread;
    HANDLE threadEnded = nullptr;
    uint32_t peerId = 0;
    uint32_t version = 0;
    uint32_t zibVersion = 2;
    std::atomic<OruTransport*> transport{nullptr};
    char uuid[ORU_KILN_SESSION_ID_SIZE + 1] = {};
    char peerIdText[ORU_KILN_SESSION_ID_SIZE + 1] = {};
    char* token = nullptr;
    /* Viewer side: the sharer's refusal of the last initiate
     * (ORU_SHAREE_DIRECTORY_REFUSED_*), 0 when none. */
    int refusal = 0;
    /* Sharer side: the viewer the directory vouches for, by whom the server
     * counts the session's failed passwords: its peer id (version 3) or the
     * source its checked session token names (version 2), as
     * OruKilnSession_ViewerKey gives it. */
    std::string viewer;
    ZibAssociation* association = nullptr;
    /* Sharer side: the RPC id that sent the initiate; the later requests of
     * the session are answered only for it (and terminate for the
     * directory). */
    uint32_t sourceId = 0;
    /* Handler steps using the session; the end waits for them. */
    std::mutex useLock;
    std::condition_variable useIdle;
    int uses = 0;
    /* The end's hand-over with the transport's "OnClose", under useLock:
     * the thread that won the end, whether "OnClose" began and is still
     * running, and whether the end is done with the transport (its owner
     * may free it once "OnClose" returns). */
    std::thread::id closer;
    bool closeCalled = false;
    bool closeInside = false;
    bool transportReleased = false;
};

/* Sides of a session for lookups. */
enum class OruKilnSide
{
    Viewer,
    Sharer
};

/* The listed session of that side whose whole id is uuid, with one use
 * counted (OruKilnSession_EndUse ends it); NULL when none or closing. */
OruKilnSession* OruKilnSession_Use(OruKiln* kiln, const char* uuid, OruKilnSide side);
void OruKilnSession_EndUse(OruKilnSession* session);

/* Ends the session once (closing flag): disconnect the transport when
 * asked (then wait until its "OnClose" began, wherever it runs, and touch
 * the transport no more), terminate at the directory, unlist, wait for
 * other uses and a running "OnClose", free. heldUse: the caller holds one
 * use, given up here. FALSE when another end already ran (the caller's use
 * is then still given up). */
BOOL OruKilnSession_End(OruKilnSession* session, bool disconnect, bool heldUse);

/* The longest viewer id a brokered session is taken for, in bytes (a
 * directory id's own limit): a longer one is refused rather than cut to a
 * shorter one that another viewer could hold. */
#define ORU_KILN_VIEWER_ID_MAX 128

/* The key that a brokered session's viewer id (length bytes, NUL bytes
 * included) is counted by, and the form in which the log names it: letters,
 * digits, "-", "_", ".", "@" as they are and every other byte as "%" and two
 * upper-case hex digits, so that ids differing in any byte give different
 * keys and the key is safe to print. Empty (the session is refused) for a
 * NULL or empty id or one above ORU_KILN_VIEWER_ID_MAX bytes. */
std::string OruKilnSession_ViewerKey(const char* id, size_t length);

/* A value that may go into a request header (no CR or LF). */
bool OruKilnSession_IsHeaderSafe(const char* value);
