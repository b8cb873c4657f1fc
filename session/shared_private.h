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
};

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
 * into `sendThread`, then waits on the transport's handles until the stop
 * event with `loop`, whose handlers, ceiling and context the caller fills.
 * Returns without waiting when the send thread cannot be started. */
void OruShared_RunRecvLoop(OruShared* shared, std::thread& sendThread,
                           const std::function<void()>& sendMain, OruThreadLoop* loop);

/* Hands one received frame to its reader: channel data to the channel
 * manager (dropped before Active), a message to `handleMessage` over a
 * stream of its body, other kinds skipped. Then consumes the frame from the
 * transport and warns when the handling failed. Returns the handling's
 * result (-1 when the body cannot be read). */
int OruShared_HandleFrame(
    OruShared* shared, const ORU_MSG_FRAME* frame,
    const std::function<int(const ORU_MSG_FRAME* frame, OruStream* body)>& handleMessage);
