/*
 * The layout of the channel manager record: the one declaration shared by
 * every module that works on the manager's fields (the manager's own files,
 * the out-of-process hosting code, the channel proxies and the tests).
 * Everyone else goes through channel_manager.h.
 *
 * The registration and open records are the objects behind the interface's
 * init and open handles (OruChannelInitHandle, OruChannelOpenHandle).
 * Threads and locking: see channel_manager.h. Fields that the user
 * interface or channel threads read while the session's threads change them
 * (channel states and ids, the negotiation state, the loaded flag, the
 * record counts, registration indexes and open links) are atomic; a
 * registration's name never changes once its count is published.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <winpr/wtypes.h>

#include "channel/channel.h"
#include "channel/channel_manager.h"
#include "core/access_control.h"
#include "utils/array_list.h"
#include "utils/callback.h"

struct OruChannelOpenRecord;

/* One registration (the object behind an OruChannelInitHandle). */
struct OruChannelInitRecord
{
    void* context;
    OruChannelManager* manager;
    std::atomic<OruChannelOpenRecord*> open; /* none until opened */
    std::atomic<int32_t> index;              /* position in its table; -1 = free or dropped */
    char name[ORU_CHANNEL_NAME_SIZE];
    uint32_t flags;
    uint8_t local; /* ORU_CHANNEL_FLAG_LOCAL, kept apart */
    OruChannelInitEventFn initEvent;
    uint32_t keepStopped; /* 0 or 1 */
};

/* One opening (the object behind an OruChannelOpenHandle). A closed record
 * keeps state Final and loses everything else. */
struct OruChannelOpenRecord
{
    void* context;
    std::atomic<uint32_t> state; /* OruChannelState */
    OruChannelManager* manager;
    OruChannelInitRecord* init;
    std::atomic<int32_t> channelId; /* -1 = none */
    uint8_t deliverIrp;             /* ORU_CHANNEL_FLAG_IRP */
    uint8_t readable;               /* ORU_CHANNEL_FLAG_READABLE */
    uint8_t peerMayClose;           /* ORU_CHANNEL_FLAG_PEER_MAY_CLOSE */
    OruChannelOpenEventFn openEvent;
};

/* The channel table or the local table. Records are taken in order and
 * never reused. */
struct OruChannelTable
{
    std::atomic<uint32_t> initCount; /* published after the record is filled */
    OruChannelInitRecord inits[ORU_CHANNEL_MANAGER_TABLE_SIZE];
    std::atomic<uint32_t> openCount;
    OruChannelOpenRecord opens[ORU_CHANNEL_MANAGER_TABLE_SIZE];
};

/* Positions in the callback table. */
enum OruChannelManagerCallback
{
    ORU_CHANNEL_MANAGER_WRITE,
    ORU_CHANNEL_MANAGER_OPEN,
    ORU_CHANNEL_MANAGER_CLOSE,
    ORU_CHANNEL_MANAGER_START,
    ORU_CHANNEL_MANAGER_STOP,
    ORU_CHANNEL_MANAGER_START_CHANNEL_HOST,
    ORU_CHANNEL_MANAGER_STOP_CHANNEL_HOST,
    ORU_CHANNEL_MANAGER_ON_CHANNEL_STATE_CHANGE,
    ORU_CHANNEL_MANAGER_CALLBACK_COUNT
};

struct oru_channel_manager
{
    ORU_CHANNEL_MANAGER table; /* first: the manager pointer is the table pointer */
    std::atomic<uint32_t> state;
    OruCallback callbacks[ORU_CHANNEL_MANAGER_CALLBACK_COUNT + 1];
    uint32_t channelsStateOnOpen;
    uint8_t sharer;
    uint8_t outOfProcess;
    OruAccessControl* accessControl;
    uint32_t nextChannelId;
    uint32_t nextLocalId;
    OruChannelTable channels;
    OruChannelTable locals;
    void** controlChannelCell; /* out of process: holds the listening control channel */
    OruArrayList* proxies;     /* out-of-process sharer: the channel proxies */
    std::atomic<uint8_t> loaded;
    HANDLE initBeginEvent;  /* out-of-process sharer, manual reset */
    HANDLE initFinishEvent; /* out-of-process sharer, manual reset */
    const char* hostName;   /* the shared host name; one reference */
    void* platformChannelHost;
    OruChannelHost* channelHost;
    HANDLE hostProcess; /* kept by the default StartChannelHost callback */
    char* ownerName;
};

static_assert(std::is_standard_layout_v<oru_channel_manager>,
              "the interface table must be the first member of a standard-layout record");
static_assert(offsetof(oru_channel_manager, table) == 0, "the table comes first");

/* The record behind a handle; NULL for NULL. */
inline OruChannelInitRecord* OruChannelInitRecord_From(OruChannelInitHandle handle)
{
    return reinterpret_cast<OruChannelInitRecord*>(handle);
}
inline OruChannelOpenRecord* OruChannelOpenRecord_From(OruChannelOpenHandle handle)
{
    return reinterpret_cast<OruChannelOpenRecord*>(handle);
}
inline OruChannelInitHandle OruChannelInitRecord_Handle(OruChannelInitRecord* record)
{
    return reinterpret_cast<OruChannelInitHandle>(record);
}
inline OruChannelOpenHandle OruChannelOpenRecord_Handle(OruChannelOpenRecord* record)
{
    return reinterpret_cast<OruChannelOpenHandle>(record);
}

/* The first live registration of that name (exact), or NULL. */
OruChannelInitRecord* OruChannelTable_Find(OruChannelTable* table, const char* name);

/* Steps of loading and receiving, used by the out-of-process code. */
int OruChannelManager_Start(OruChannelManager* manager);
int OruChannelManager_OpenLocalChannel(OruChannelManager* manager, const char* name);
int OruChannelManager_RecvChannelIrpMsg(OruChannelManager* manager, const ORU_MSG_FRAME* frame);

/* Sets an open record's state and fires "OnChannelStateChange", unless it
 * had that state already. */
void OruChannelManager_Notify(OruChannelManager* manager, OruChannelOpenRecord* open,
                              uint32_t state);

/* Stops a started channel: event EVENT_STOP, state stopped, then the
 * "Stop" callback. Nothing for a channel in another state. */
void OruChannelManager_StopStarted(OruChannelManager* manager, OruChannelOpenRecord* open);

/* Starts every channel of table that is open with an id (event
 * EVENT_START, then state started), or moves it to stopped when its
 * registration asks to be kept stopped. */
void OruChannelManager_StartOpenChannels(OruChannelManager* manager, OruChannelTable* table);

/* The callback at a position when it is set, or NULL. */
const OruCallback* OruChannelManager_GetCallback(OruChannelManager* manager,
                                                 OruChannelManagerCallback slot);
