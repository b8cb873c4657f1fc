/*
 * The entry tables through which channel entry functions are found by
 * channel name (one table for the viewing side, one for the sharing side),
 * and the process-wide shared host name that each channel manager holds a
 * reference to. The channel manager, the channel host and the channel
 * proxies call these on the session threads; the tables are constant and
 * the host name's use count is kept under a lock of its own.
 */
#pragma once

#include <cstdint>

#include "channel/channel.h"

/* One row of an entry table; a table ends with a row whose entry is NULL. */
typedef struct _ORU_CHANNEL_ENTRY
{
    const char* name;
    OruChannelEntryFn entry;
    uint32_t flags; /* ORU_CHANNEL_FLAG_LOCAL for the local channel, else 0 */
} ORU_CHANNEL_ENTRY;

/* The client table (server 0) or the server table (server non-zero), in
 * loading order. Static; never NULL. */
const ORU_CHANNEL_ENTRY* OruChannel_GetEntryTable(int server);

/* The entry function named name (compared exactly) in the server table
 * (server non-zero) or the client table; NULL when absent or name is NULL. */
OruChannelEntryFn OruChannel_GetEntryByName(const char* name, int server);

/* The size of the shared host name's buffer and its text. */
#define ORU_CHANNEL_HOST_NAME_SIZE 512
#define ORU_CHANNEL_HOST_NAME "QuorHost"

/* The shared host name, created on first use; counts one use. NULL when it
 * cannot be allocated. The text stays valid until the last release. */
const char* OruChannelHostName_Get(void);

/* Counts one use down (never below 0) and frees the text at 0. */
void OruChannelHostName_Release(void);

/* The current use count (for tests and diagnostics). */
uint32_t OruChannelHostName_GetUseCount(void);
