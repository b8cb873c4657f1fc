/*
 * The front end's extension of a sharing session (`OruSharerEx`): a small
 * record that the accept handler of the main window (sharer_handlers.h)
 * attaches to every accepted session. It holds the core session and the
 * owner (the main window controller), serves as the context of the
 * session's authentication handlers, and has the session's system
 * information answered by the system host. The session frees it through its
 * free hook.
 *
 * Threads: made on the thread that accepted the connection; read by the
 * session's handlers on the threads that run them. The owner word is set
 * once, before any handler is registered.
 */
#pragma once

#include "session/sharer.h"
#include "utils/attributes.h"

struct OruSharerEx
{
    OruSharer* sharer; /* first field: the core session, not owned */
    void* owner;       /* the main window controller */
    /* The PAM service of the SRD round under way, copied from the settings
     * when the round begins: the "OnLogon" handler's context. */
    char pamService[65];
};

/* A zeroed record for sharer, installed as the session's front-end
 * extension (the head's context, with OruSharerEx_Free as its free hook),
 * with "GetSystemInfo" answered by OruSharer_GetSystemInfo. NULL when memory
 * runs out or the callback cannot be registered (nothing is installed
 * then). */
ORU_MUST_CHECK OruSharerEx* OruSharerEx_New(OruSharer* sharer);

/* The core session; NULL for NULL. */
OruSharer* OruSharerEx_GetIface(OruSharerEx* extension);

/* Frees the record; NULL does nothing. */
void OruSharerEx_Free(OruSharerEx* extension);
