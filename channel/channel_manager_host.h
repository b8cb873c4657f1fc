/*
 * The seam between the channel manager and the modules that host channels
 * away from it: the in-process channel host of a sharing session, and the
 * channel proxies, control channel and channel-host process of a sharing
 * session in unattended mode. Those modules fill one table of functions and
 * install it once, before the first session is created; the manager calls
 * through it on its own threads (see channel_manager.h).
 *
 * Without an installed table (or with an empty in-process group) an
 * in-process sharer loads the server entries straight into its manager's
 * interface table, as the in-process host would, and an out-of-process
 * sharer cannot load (its start step fails).
 *
 * Installing the table is one atomic store; any thread may read it.
 */
#pragma once

#include <cstdint>

#include "channel/channel.h"
#include "channel/channel_manager.h"

struct OruChannelManagerHostOps
{
    /* ---- In-process sharer ---- */
    /* Creates the channel host bound to the manager (url NULL in process);
     * NULL fails the manager's start step. */
    OruChannelHost* (*HostNew)(OruChannelManager* manager, const char* url);
    /* Frees the host at teardown. */
    void (*HostFree)(OruChannelHost* host);
    /* Frees the platform's object returned by OruPlatform_ChannelHostNew,
     * through the free function it carries. */
    void (*PlatformHostFree)(void* platformHost);
    /* Tell the host that a channel opened, started or closed (name, open
     * context; Open also the open-handle output). Results are ignored. */
    int (*HostOpenChannel)(OruChannelHost* host, const char* name, void* context,
                           OruChannelOpenHandle* openHandle);
    int (*HostStartChannel)(OruChannelHost* host, const char* name, void* context);
    int (*HostCloseChannel)(OruChannelHost* host, const char* name, void* context);
    /* The user interface's object of the named channel that the host keeps
     * (the local channel's lookup of the file-transfer and chat channels);
     * NULL when the host has none. */
    void* (*HostGetChannelByName)(OruChannelHost* host, const char* name);

    /* ---- Out-of-process sharer ---- */
    /* Creates one proxy per channel into the manager's proxy list (each
     * registers itself in the manager); result ignored. */
    int (*LoadProxies)(OruChannelManager* manager);
    /* The out-of-process start step after the state became 1: control
     * channel, proxy listeners, the "StartChannelHost" callback and the wait
     * for the host. < 0 fails the load; otherwise the manager marks itself
     * loaded. */
    int (*StartOutOfProcess)(OruChannelManager* manager);
    /* The local handle that the proxy of a proxy registration holds. */
    void* (*GetProxyLocalHandle)(OruChannelManager* manager, OruChannelInitHandle registration);
    /* Stops and frees the control channel held in the control-channel cell. */
    void (*FreeControlChannel)(void* controlChannel);
    /* Frees one proxy of the proxy list. */
    void (*FreeProxy)(void* proxy);
    /* Restarts the channel-host process and replays the channel states. */
    void (*RestartChannelHost)(OruChannelManager* manager);

    /* ---- Added slots (NULL: nothing) ---- */
    /* In process, when no platform object took the host: loads the server
     * entries through the host. */
    int (*HostLoadServerEntries)(OruChannelHost* host);
    /* Out of process, first step of teardown: nothing restarts the host any
     * more (a watcher of the host process is stopped). */
    void (*BeginTeardown)(OruChannelManager* manager);
};

/* Installs the table (NULL removes it). The table must outlive every
 * manager; pass a static one. */
void OruChannelManager_SetHostOps(const OruChannelManagerHostOps* ops);

/* The installed table, or NULL. */
const OruChannelManagerHostOps* OruChannelManager_GetHostOps(void);
