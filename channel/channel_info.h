/*
 * Channel info: answers in which state (OruChannelState) the channel of a
 * given name is, for the user interface and the session engine. Live mode
 * reads a session's channel manager each time it is asked; cache mode keeps
 * its own table from channel name to state, which its owner fills (the
 * service connection stores the states that the service process reports).
 * The log tag is "OruChannelInfo".
 *
 * Threads: the cache takes its own lock for every add and lookup, so one
 * thread may fill it while others read it. A live channel info takes no
 * lock; the manager's channel states are atomic, and a reader may see a
 * state that is about to change.
 *
 * Results: OruChannelInfo_SetChannelState gives 1 when stored and 0 when
 * refused.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"
#include "channel/channel_manager.h"

typedef struct oru_channel_info OruChannelInfo;

#define ORU_CHANNEL_INFO_MODE_LIVE 0
#define ORU_CHANNEL_INFO_MODE_CACHE 1

/* A live channel info reading manager (borrowed; it must outlive the
 * channel info). NULL when memory is short. */
ORU_MUST_CHECK OruChannelInfo* OruChannelInfo_New(OruChannelManager* manager);

/* A cache-mode channel info with an empty table; NULL when memory is
 * short. */
ORU_MUST_CHECK OruChannelInfo* OruChannelInfo_NewCache(void);

/* Frees the table and its name copies, then the record; the manager is
 * left alone. NULL does nothing. */
void OruChannelInfo_Free(OruChannelInfo* info);

/* The state of the named channel: the cached value, or the manager's
 * (OruChannelManager_GetChannelState); 7 "InvalidChannel" when unknown or
 * for a NULL argument. */
uint32_t OruChannelInfo_GetChannelState(OruChannelInfo* info, const char* name);

/* Cache mode: stores state under name (replacing an earlier one) after the
 * debug line "Updating channel state in cache: %s - %s"; 1, or 0 when the
 * table refused the pair. Live mode: the error "Setting channel state is
 * only supported when using the internal cache." and 0. */
ORU_MUST_CHECK int OruChannelInfo_SetChannelState(OruChannelInfo* info, const char* name,
                                                  uint32_t state);
