/*
 * The layout of a viewing session and the helpers its files share
 * (sharee.cpp, sharee_connect.cpp, sharee_threads.cpp). Not for owners.
 */
#pragma once

#include <atomic>

#include "codec/codec.h"
#include "codec/recorder.h"
#include "session/shared_private.h"
#include "session/sharee.h"

/* Slots of the callback table, in template order. */
enum OruShareeSlot : size_t
{
    ORU_SHAREE_CB_GRAPHICS_UPDATE = 0,
    ORU_SHAREE_CB_CLOSE,
    ORU_SHAREE_CB_CHANNEL_OPEN,
    ORU_SHAREE_CB_CHANNEL_START,
    ORU_SHAREE_CB_CHANNEL_CLOSE,
    ORU_SHAREE_CB_AUTHENTICATE,
    ORU_SHAREE_CB_VERIFY_CERTIFICATE,
    ORU_SHAREE_CB_IS_CONNECTION_LOOPBACK,
    ORU_SHAREE_CB_ON_SURFACE_LIST_REQ,
    ORU_SHAREE_CB_ON_SURFACE_LIST_RSP,
    ORU_SHAREE_CB_ON_ASSOCIATE_INFO,
    ORU_SHAREE_CB_ON_ASSOCIATE_RESPONSE,
    ORU_SHAREE_CB_ON_SYSTEM_INFO_RSP,
    ORU_SHAREE_CB_ACTIVATED,
    ORU_SHAREE_CB_TERMINATED,
    ORU_SHAREE_CB_COUNT
};

struct oru_sharee
{
    OruShareeHead head{};
    OruShared shared;
    uint32_t surfaceWidth = 0;
    uint32_t surfaceHeight = 0;
    GUID sessionId{};
    OruCodec* decoder = nullptr;
    OruCallback callbacks[ORU_SHAREE_CB_COUNT + 1]{};
    std::atomic<bool> associated{false};
    uint32_t inputInterval = ORU_SHAREE_INPUT_INTERVAL;
    OruRecorder* recorder = nullptr;
    /* The recorder belongs to the receive thread while it runs (the record's
     * threadsRunning): the owner's start and stop are left in
     * recordingWanted (1 start, 0 stop, -1 none) for that thread to apply;
     * recording is what the owner last asked. */
    std::atomic<int> recordingWanted{-1};
    std::atomic<bool> recording{false};
    char connectUrl[ORU_SHAREE_CONNECT_URL_SIZE]{};
    uint64_t startTime = 0;
    uint16_t peerVersion[3]{};
    uint32_t connectDuration = 0;
    uint32_t kilnServerVersion = 0;
    uint32_t kilnVersion = 0;
    uint32_t zibVersion = 0;
};

/* The role's one transition (OruShared_TransitionToState): logs
 * "TransitionToState: %s -> %s" at debug level under "OruSharee", stores
 * the state and sets the stop event for Final. */
void OruSharee_TransitionToState(OruSharee* session, int32_t state);

/* HANDSHAKE (version 20.1.7, build 0, flags 0, status 0), traced; then the
 * state Handshake. The send result (-1 when it could not be sent). */
int OruSharee_SendHandshake(OruSharee* session);

/* The callback in a slot, or NULL when empty. */
inline const OruCallback* OruSharee_Slot(OruSharee* session, size_t slot)
{
    return OruCallback_GetSlot(session->callbacks, slot);
}

/* Creates the channel manager and its channel info when there are none,
 * registers the forwarders and loads the channels: TRUE, or FALSE with
 * nothing left made. */
BOOL OruSharee_CreateChannelManager(OruSharee* session);
void OruSharee_FreeChannelManager(OruSharee* session);

/* Receive thread (or the owner while no thread runs): applies a start or
 * stop of the recording that the owner asked for. */
void OruSharee_ApplyRecording(OruSharee* session);
