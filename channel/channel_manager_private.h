/*
 * The layout of the channel manager record: the one declaration shared by
 * every module that works on the manager's fields (the manager's own files,
 * the out-of-process hosting code, the channel proxies and the tests).
 * Everyone else goes through channel_manager.h.
 *
 * The registration and open records are the objects behind the interface's
 * init and open handles (OruChannelInitHandle, OruChannelOpenHandle).
 *
 * Unlocked fields. The manager takes no lock (channel_manager.h), so every
 * field here is read and written without one. Three kinds of thread touch
 * them:
 *   owner    the session's thread that creates, loads, negotiates, routes
 *            and terminates: the set-up thread, then the receive thread.
 *            The session hands the manager from one to the other (the
 *            receive thread's start, or the frame it is given), so the two
 *            never run manager code together and that hand-over orders
 *            them;
 *   channel  a channel's own worker, calling Write, Call, Read, IsEnabled,
 *            CanEnable or GetChannelHost with its open handle;
 *   ui       the user interface: LocalSendIrp (and Call through the local
 *            channel's SendAccessResponse), GetLocalHandle, GetChannelState.
 * Each field names who writes it, who reads it, and which of these orders
 * the write before the read:
 *   [fixed]    written while the manager is created, before any other
 *              thread is given it; read-only afterwards.
 *   [set-up]   written by the owner before Load; channel workers start
 *              later (at EVENT_START), so thread start orders it.
 *   [publish]  written before a release store that the reader loads first:
 *              a table count (initCount, openCount) or init->open.
 *   [join]     a channel starts its workers at EVENT_START and joins them
 *              while handling EVENT_STOP or EVENT_CLOSE; Open's writes are
 *              ordered by the thread start, what Terminate clears after
 *              the channels closed by the join.
 *   [gate]     a channel's calls on its open handle (Write, Call, Read,
 *              IsEnabled, CanEnable) run inside the record's call gate
 *              (calls below); Close shuts the gate and waits for the calls
 *              in flight before it clears the record, so its writes follow
 *              their reads, and a call that finds the gate shut reads
 *              nothing and answers -1. A channel that calls Close before
 *              it joins its workers is therefore safe as well.
 *   [deliver]  the receive thread runs a channel's handler for received
 *              data inside the record's delivery gate (deliveries below);
 *              Close, and Terminate before it stops and closes a channel,
 *              shut that gate and wait for a delivery in flight on another
 *              thread before anything is cleared or freed. A handler that
 *              closes its own channel does not wait for itself: its
 *              delivery reads nothing of the record once the handler
 *              returns.
 *   [detach]   the user interface stops calling the manager before the
 *              session terminates it (its windows detach from the session
 *              first, on the GUI thread, which the session waits for), so
 *              Terminate's clearing never meets a ui read.
 *   [atomic]   std::atomic: any thread, each value on its own.
 *   [owner]    written and read by the owner only.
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
#include "utils/call_gate.h"
#include "utils/callback.h"

struct OruChannelOpenRecord;

/* One registration (the object behind an OruChannelInitHandle). */
struct OruChannelInitRecord
{
    void* context;              /* [owner] */
    OruChannelManager* manager; /* owner at Init, never cleared; [publish] for ui, channel */
    std::atomic<OruChannelOpenRecord*> open; /* none until opened; [atomic], the publish of Open */
    std::atomic<int32_t> index; /* position in its table; -1 = free or dropped; owner, [atomic] */
    /* Owner at Init, never changed after (a dropped registration keeps it
     * for readers still comparing); [publish] for every reader. */
    char name[ORU_CHANNEL_NAME_SIZE];
    uint32_t flags; /* owner at Init [publish], cleared at Uninit; ui reads it [detach] */
    uint8_t local;  /* ORU_CHANNEL_FLAG_LOCAL, kept apart; owner at Init, never cleared [publish] */
    OruChannelInitEventFn initEvent; /* [owner] */
    uint32_t keepStopped;            /* 0 or 1; [owner] */
};

/* One opening (the object behind an OruChannelOpenHandle). A closed record
 * keeps state Final and loses everything else. context, manager, init and
 * openEvent are written by the owner at Open and cleared at Close; the
 * channel's workers read them [join] and [gate], the receive thread's
 * deliveries [deliver], the ui [publish] through init->open, then
 * [detach]. */
struct OruChannelOpenRecord
{
    void* context;
    std::atomic<uint32_t> state; /* OruChannelState; owner writes, any thread reads [atomic] */
    OruChannelManager* manager;
    OruChannelInitRecord* init;
    std::atomic<int32_t> channelId; /* -1 = none; owner writes, channel and owner read [atomic] */
    uint8_t deliverIrp;             /* ORU_CHANNEL_FLAG_IRP; [owner] */
    uint8_t readable;               /* ORU_CHANNEL_FLAG_READABLE; owner, channel reads [gate] */
    uint8_t peerMayClose;           /* ORU_CHANNEL_FLAG_PEER_MAY_CLOSE; [owner] */
    OruChannelOpenEventFn openEvent;
    /* The gate of the channel's calls, shut by Close. [atomic] */
    OruCallGate calls;
    /* The gate of the deliveries of received data to the channel's
     * handler, shut by Close and by Terminate. [atomic] */
    OruCallGate deliveries;
};

/* The channel table or the local table. Records are taken in order and
 * never reused. */
struct OruChannelTable
{
    /* Owner stores them with release after the record is filled; readers
     * load them with acquire before reading records below them. */
    std::atomic<uint32_t> initCount;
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
    ORU_CHANNEL_MANAGER table;   /* first: the manager pointer is the table pointer; [fixed] */
    std::atomic<uint32_t> state; /* negotiation state; owner writes, any thread reads [atomic] */
    /* Registered by the owner before Load [set-up]; read by the owner and,
     * for "Write", by the channels' workers. */
    OruCallback callbacks[ORU_CHANNEL_MANAGER_CALLBACK_COUNT + 1];
    uint32_t channelsStateOnOpen;    /* [set-up], then [owner] */
    uint8_t sharer;                  /* [fixed] */
    uint8_t outOfProcess;            /* [fixed] */
    OruAccessControl* accessControl; /* [fixed]; channel reads it (IsEnabled, CanEnable) */
    uint32_t nextChannelId;          /* [owner] */
    uint32_t nextLocalId;            /* [owner] */
    OruChannelTable channels;
    OruChannelTable locals;
    /* The out-of-process fields below are [owner]: created with the
     * manager, cleared by Terminate and Free, and used by the
     * out-of-process code that the owner calls. */
    void** controlChannelCell;   /* out of process: holds the listening control channel */
    OruArrayList* proxies;       /* out-of-process sharer: the channel proxies */
    std::atomic<uint8_t> loaded; /* [atomic] */
    HANDLE initBeginEvent;       /* out-of-process sharer, manual reset */
    HANDLE initFinishEvent;      /* out-of-process sharer, manual reset */
    const char* hostName;        /* the shared host name; one reference; [fixed] */
    void* platformChannelHost;   /* [owner] */
    /* Owner sets it in Load, before any channel starts, and clears it in
     * Terminate after every channel was stopped and closed; channel reads
     * it through GetChannelHost [join]. */
    OruChannelHost* channelHost;
    /* Kept by the default StartChannelHost callback with its watcher
     * (channel_hosting.cpp); [owner], read by the watcher it started. */
    struct OruChannelHostProcess* hostProcess;
    char* ownerName; /* [fixed] */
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

/* Delivery of received data to an open record's handler: the record as
 * `open` when its delivery gate let the call in and it is still open (the
 * caller then runs the handler and lets the scope end), NULL otherwise. */
class OruChannelDelivery
{
public:
    explicit OruChannelDelivery(OruChannelOpenRecord* record);
    ~OruChannelDelivery();
    OruChannelDelivery(const OruChannelDelivery&) = delete;
    OruChannelDelivery& operator=(const OruChannelDelivery&) = delete;

    OruChannelOpenRecord* get() const { return open_; }

private:
    OruChannelOpenRecord* open_;
    OruChannelOpenRecord* outer_; /* the delivery this thread was running before */
};

/* Shuts an open record's delivery gate and waits for a delivery in flight
 * on another thread; one this thread is running (a handler closing its own
 * channel) goes on. */
void OruChannelManager_ShutDeliveries(OruChannelOpenRecord* open);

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
