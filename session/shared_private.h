/*
 * The layout of the shared session record, for the roles that embed it
 * (the viewing session here, the sharing session later). Not for owners:
 * they reach a session through its public head and its functions.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <winpr/synch.h>

#include "auth/auth.h"
#include "channel/channel_info.h"
#include "channel/channel_manager.h"
#include "core/app.h"
#include "core/capabilities.h"
#include "session/shared.h"
#include "core/settings.h"
#include "rtc/transport.h"
#include "utils/thread_loop.h"

struct oru_shared
{
    uint8_t side = 0;
    std::atomic<int32_t> state{ORU_SHARED_STATE_INITIAL};
    std::atomic<int32_t> closing{ORU_SHARED_CLOSING_UNSET};
    std::atomic<uint32_t> status{0};
    OruAuth* auth = nullptr;
    OruInput* input = nullptr;
    HANDLE stopEvent = nullptr;
    uint32_t timeout = 0;
    /* When set (OruShared_SetReadCancel), ends the wait for the rest of a
     * started frame; the reading thread's own. */
    HANDLE readCancel = nullptr;
    OruSharing* sharing = nullptr;
    OruSettings* settings = nullptr;
    char* certificateFile = nullptr;
    char* privateKeyFile = nullptr;
    CRITICAL_SECTION writeLock{};
    bool writeLockReady = false;
    OruAccessControl* accessControl = nullptr;
    /* Set by the connection step before the session's threads exist, cleared
     * under the write lock when the role frees it. */
    OruTransport* transport = nullptr;
    OruCapabilities* capabilities = nullptr;
    OruSurfaceManager* surfaceManager = nullptr;
    /* Set and cleared under channelManagerLock by the session's own thread,
     * which alone reads it without the lock; another thread (the access
     * control's hook) holds the lock while it calls through it. */
    OruChannelManager* channelManager = nullptr;
    std::mutex channelManagerLock;
    OruChannelInfo* channelInfo = nullptr;
    bool appTaken = false; /* OruApp_Get counted a user, even when it gave NULL */
    /* The session's own threads once Active: the receive thread, started by
     * OruShared_StartRecvThread, starts the send thread. */
    std::thread sendThread;
    std::thread recvThread;
    /* Held while recvThread is assigned: the thread waits for it before it
     * runs, and a joiner on another thread reads recvThread under it, since
     * the session may end (and its owner free it) before the assignment is
     * done. */
    std::mutex recvThreadLock;
    /* Set by the receive thread itself as it starts, cleared as it ends. */
    std::atomic<std::thread::id> recvThreadId{};
    HANDLE recvEnded = nullptr; /* set by the receive thread as it ends */
    /* Set as the receive thread is started; cleared by the role (the viewing
     * session as that thread ends, the sharing session once it is joined). */
    std::atomic<bool> threadsRunning{false};
};

/* The role's transition: logs "TransitionToState: %s -> %s" at debug level
 * under the role's tag ("OruSharee" or "OruSharer"), stores the state and
 * sets the stop event for Final. */
void OruShared_TransitionToState(OruShared* shared, int32_t state);

/* A local close: closing local, the status stored, the stop event set;
 * whether the event could be set. */
bool OruShared_Close(OruShared* shared, uint32_t status);

/* A status the peer reported (STATUS): stored; one of the fatal range (from
 * 0xC0000000) ends the session (Final) and gives -1, any other 1. */
int OruShared_ApplyStatus(OruShared* shared, uint32_t status);

/* NEGOTIATE received in the Negotiate state: read and traced, the peer's
 * flags and authentication types given to auth, then the state
 * Authenticate. 1, or -1 when the body cannot be read. */
int OruShared_RecvNegotiate(OruShared* shared, OruStream* stream);

/* Logs each surface of a received surface list at debug level under the
 * role's tag. */
void OruShared_LogSurfaceList(const OruShared* shared, const ORU_SURFACE_LIST_REQ_MSG* list);

/* Sets threadsRunning and starts the receive thread with `recvMain`, its id
 * in recvThreadId while recvMain runs: 1, or -1 (logged, threadsRunning
 * cleared again) when it cannot start. */
int OruShared_StartRecvThread(OruShared* shared, const std::function<void()>& recvMain);

/* Whether the caller runs on the session's receive thread (inside one of
 * its callbacks). */
bool OruShared_OnRecvThread(const OruShared* shared);

/* OruShared_OnRecvThread for a stop or free, which would have to join that
 * thread: when true, `refusal` is logged as an error under the role's tag. */
bool OruShared_RefusedOnRecvThread(const OruShared* shared, const char* refusal);

/* Sets the stop event and joins the receive thread, if one runs; with
 * `wait`, a thread that has not ended within waitMs (stuck in a read) has
 * the transport disconnected first, which ends it. Not from the receive
 * thread itself. */
void OruShared_JoinRecvThread(OruShared* shared, BOOL wait, uint32_t waitMs);

/* Makes manager the record's channel manager. */
void OruShared_SetChannelManager(OruShared* shared, OruChannelManager* manager);

/* Frees the record's channel info and channel manager; the manager is
 * taken from the record under its lock first, so that a call through it
 * from another thread has ended and later ones find none. */
void OruShared_FreeChannelManager(OruShared* shared);

/* Disconnects and frees the record's transport; the pointer is cleared
 * under the write lock first, so that a concurrent write finds none. */
void OruShared_FreeTransport(OruShared* shared);

/* The receive thread's frame for both roles: starts the role's send thread
 * with `sendMain`, then waits on the transport's handles until the stop
 * event with `loop`, whose handlers, ceiling and context the caller fills
 * (no waiting when the send thread cannot be started); meanwhile the stop
 * event is the read cancel, which ends a wait for the rest of a frame. Then
 * marks the end: closing remote unless a close was already decided, the
 * stop event set. */
void OruShared_RunRecvLoop(OruShared* shared, const std::function<void()>& sendMain,
                           OruThreadLoop* loop);

/* Hands one received frame to its reader: channel data to the channel
 * manager (dropped before Active), a message to `handleMessage` over a
 * stream of its body, other kinds skipped. Then consumes the frame from the
 * transport and warns when the handling failed. Returns the handling's
 * result (-1 when the body cannot be read). */
int OruShared_HandleFrame(
    OruShared* shared, const ORU_MSG_FRAME* frame,
    const std::function<int(const ORU_MSG_FRAME* frame, OruStream* body)>& handleMessage);
