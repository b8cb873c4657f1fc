/*
 * The front-end extension of one viewer session (OruShareeEx): the objects
 * the viewer makes for the session's channels (clipboard, remote execution,
 * file transfer, chat) and the local server that answers the loop-back
 * question. Its four functions are the session's "ChannelOpen",
 * "ChannelStart", "ChannelClose" and "IsConnectionLoopback" callbacks, which
 * the session manager registers with the extension as their context. The
 * extension is attached to its session (the session's public head) and is
 * freed with it.
 *
 * The channel objects come from a table of constructors that each channel's
 * front end installs once at start-up (OruShareeEx_SetChannelOps); a
 * channel whose front end has no entry gets no object. At most one object
 * exists per channel name; the extension owns it from "ChannelOpen" to
 * "ChannelClose".
 *
 * Threads: the channel callbacks come from the thread that drives the
 * session's channel manager (the connection queue, then the session's
 * receive thread), one at a time; the extension has no lock.
 *
 * Results: OruShareeEx_ChannelOpen 1, or -1 when a constructor failed;
 * ChannelStart and ChannelClose always 1.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "session/server.h"
#include "session/sharee.h"
#include "core/settings.h"
#include "utils/attributes.h"

/* The channels that have a front-end object, and their slot order. */
enum OruShareeExChannel
{
    ORU_SHAREE_EX_CLIPBOARD = 0, /* "OruClipboard" */
    ORU_SHAREE_EX_EXEC,          /* "OruExec" */
    ORU_SHAREE_EX_FILE_TRANSFER, /* "OruFileTransfer" */
    ORU_SHAREE_EX_CHAT,          /* "OruChat" */
    ORU_SHAREE_EX_CHANNEL_COUNT
};

/* The constructor, start and free functions of one channel's front-end
 * object. create gets the channel interface and the session's settings and
 * returns the object or NULL; start may be NULL. */
struct OruShareeExChannelOps
{
    void* (*create)(void* channelIface, OruSettings* settings);
    void (*start)(void* object);
    void (*free)(void* object);
};

/* Installs the functions of one channel (NULL removes them). Once, at
 * start-up, before any session connects; ops must outlive every session. */
void OruShareeEx_SetChannelOps(OruShareeExChannel channel, const OruShareeExChannelOps* ops);

struct OruShareeEx
{
    OruSharee* sharee;
    OruServer* server; /* the local sharing server, or NULL */
    void* clipboard;
    void* exec;
    void* fileTransfer;
    void* chat;
};

/* A new extension attached to session (freed by OruSharee_Free); NULL when
 * memory runs out or the session is NULL. */
ORU_MUST_CHECK OruShareeEx* OruShareeEx_New(OruSharee* session);
/* Frees the record (not its channel objects: "ChannelClose" does that).
 * NULL does nothing. */
void OruShareeEx_Free(OruShareeEx* extension);
OruSharee* OruShareeEx_GetIface(OruShareeEx* extension);

/* The session's callbacks, with the extension as context. */
ORU_MUST_CHECK int OruShareeEx_ChannelOpen(OruShareeEx* extension, const char* name, int32_t unused,
                                           void* channelIface);
int OruShareeEx_ChannelStart(OruShareeEx* extension, const char* name, int32_t unused,
                             void* unusedContext);
int OruShareeEx_ChannelClose(OruShareeEx* extension, const char* name, int32_t unused,
                             void* unusedContext);
BOOL OruShareeEx_IsConnectionLoopback(OruShareeEx* extension, const char* address, int port);

/* Calls use with the channel's object (NULL when it has none) while no
 * open or close of the session's channels can set or clear a slot: an
 * object seen here is freed only after use has returned, so use can hook
 * itself to the object's close (GUI thread; use must not block). */
void OruShareeEx_UseChannelObject(OruShareeEx* extension, OruShareeExChannel channel,
                                  void (*use)(void* object, void* context), void* context);

/* Registers the four callbacks on the extension's session: TRUE when all
 * were taken. */
ORU_MUST_CHECK BOOL OruShareeEx_RegisterCallbacks(OruShareeEx* extension);
