/*
 * The layout of a sharing session and the helpers its files share
 * (sharer.cpp, sharer_threads.cpp). Not for owners.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "session/shared_private.h"
#include "session/sharer.h"

/* Slots of the callback table, in template order. */
enum OruSharerSlot : size_t
{
    ORU_SHARER_CB_ON_CLOSE = 0,
    ORU_SHARER_CB_CHANNEL_OPEN,
    ORU_SHARER_CB_CHANNEL_CLOSE,
    ORU_SHARER_CB_AUTHENTICATE,
    ORU_SHARER_CB_ENUM_SURFACES,
    ORU_SHARER_CB_TERMINATE,
    ORU_SHARER_CB_GET_ASSOCIATE_INFO,
    ORU_SHARER_CB_ON_ASSOCIATE_REQUEST,
    ORU_SHARER_CB_ON_UPDATE_REFRESH,
    ORU_SHARER_CB_ON_UPDATE_SUPPRESS,
    ORU_SHARER_CB_ACTIVATED,
    ORU_SHARER_CB_TERMINATED,
    ORU_SHARER_CB_GET_SYSTEM_INFO,
    ORU_SHARER_CB_START_SYSTEM_HOST,
    ORU_SHARER_CB_STOP_SYSTEM_HOST,
    ORU_SHARER_CB_CM_START_CHANNEL_HOST,
    ORU_SHARER_CB_CM_STOP_CHANNEL_HOST,
    ORU_SHARER_CB_CM_ON_CHANNEL_STATE_CHANGE,
    ORU_SHARER_CB_ON_NEGOTIATE,
    ORU_SHARER_CB_COUNT
};

struct oru_sharer
{
    OruSharerHead head{};
    OruShared shared;
    OruCallback callbacks[ORU_SHARER_CB_COUNT + 1]{};
    std::atomic<bool> associated{false};
    std::atomic<uint16_t> selectedSurfaceId{0};
    HANDLE sendEnded = nullptr; /* set by the send thread as it ends */
    /* Every write of the session fails at once, without a lock, once set. */
    std::atomic<bool> writeDisabled{false};
    std::atomic<bool> active{false};
    std::atomic<bool> terminated{false};
    std::atomic<bool> unattended{false};
    int32_t channelsStateOnOpen = 0;
    /* The graphics-update lock guards paused and wakeSender only; it is
     * never held across a call (request, write or the owner's). While paused
     * the send thread waits on the condition before its next request;
     * wakeSender ends that wait for a stop. */
    std::mutex updateLock;
    std::condition_variable updateCondition;
    bool paused = false;
    bool wakeSender = false;
    uint32_t updateRate = ORU_SHARER_UPDATE_RATE;
    /* The system-host client (OruSharerSystemHostOps), set on the attaching
     * thread before the session's threads exist and freed after they end. */
    void* systemHost = nullptr;
    /* A prompt handler ("OnServerBegin") was registered. */
    bool promptHandler = false;
    /* The thread inside OruSharer_CheckEventHandles, and a start that the
     * ACTIVATE handler asked for, carried out once the frame is consumed. */
    std::atomic<std::thread::id> handlingThread{};
    std::atomic<bool> startDeferred{false};
    /* The step watch of the thread that drives the connection sequence
     * (OruSharer_SetStepWatch); that thread's own. */
    OruSharerHandlingFn handling = nullptr;
    void* handlingContext = nullptr;
    /* Whole frames of the peer handled so far: how its owner tells a peer
     * that goes on from one that has stopped. */
    std::atomic<uint64_t> framesHandled{0};
    /* Who the viewer is as the journal names it (its address, or the way a
     * brokered session came), fixed before the transport is taken. */
    std::string peer;
    /* The journal's stage (OruSharerJournalStage): each line is written once,
     * in order. */
    std::atomic<int> journal{0};
    /* When it became Active, in steady-clock ticks. */
    std::atomic<std::chrono::steady_clock::rep> activeSince{0};
    /* The viewer's TERMINATE came, with this status (receive side only). */
    std::atomic<bool> viewerEnded{false};
    std::atomic<uint32_t> viewerStatus{0};
};

/* The installed system-host table, or NULL. */
const OruSharerSystemHostOps* OruSharer_Ops();

/* The callback in a slot, or NULL when empty. */
inline const OruCallback* OruSharer_Slot(OruSharer* session, size_t slot)
{
    return OruCallback_GetSlot(session->callbacks, slot);
}

/* The role's transition (OruShared_TransitionToState): logs
 * "TransitionToState: %s -> %s" under "OruSharer", stores the state, sets
 * the stop event for Final. */
void OruSharer_TransitionToState(OruSharer* session, int32_t state);

/* The session's writer: -1 at once while write disabled, otherwise
 * OruShared_TransportWrite. Registered as every sub-object's "Write". */
int OruSharer_Write(void* session, const uint8_t* data, size_t length);

/* STATUS with the session's status; -1 while write disabled. */
int OruSharer_SendStatus(OruSharer* session);

/* Frees the channel info and the channel manager. */
void OruSharer_FreeChannelManager(OruSharer* session);

/* The INPUT handler of the Active state: 1, or -1 for a short body. */
int OruSharer_RecvInput(OruSharer* session, OruStream* stream);

/* Launches the receive thread (which launches the send thread): 1 or -1. */
int OruSharer_LaunchThreads(OruSharer* session);

/* ---- The journal (sharer_journal.cpp) ----
 *
 * The one writer of the INFO lines that tell, for every way a viewer comes
 * in (TCP, TLS, WebSocket, a session brokered by the directory), who
 * connected, how its authentication ended and when and how its session
 * ended. Each is written once, in this order; any thread. */
enum OruSharerJournalStage : int
{
    ORU_SHARER_JOURNAL_NONE = 0,
    ORU_SHARER_JOURNAL_CONNECTED,
    ORU_SHARER_JOURNAL_ACTIVE,
    ORU_SHARER_JOURNAL_ENDED
};

/* The transport has been taken: "a viewer connects from <who> over <way>". */
void OruSharer_JournalConnected(OruSharer* session);

/* The session becomes Active, before "Activated" may start its threads:
 * "the viewer from <who> is authenticated: its session starts". */
void OruSharer_JournalActive(OruSharer* session);

/* The session is over (its receive thread ends, or it is freed without
 * one): how authentication failed for a session that never became Active,
 * else how long it ran and who ended it. */
void OruSharer_JournalEnded(OruSharer* session);

/* Installs the system host's notification hooks (core/platform.h). */
void OruSharer_InstallHostHooks();
