/*
 * Channel info in live and cache mode (see channel_info.h).
 */
#include "channel/channel_info.h"

#include <cstdint>
#include <new>

#include "channel/channel.h"
#include "utils/hash_table.h"
#include "utils/log_macros.h"

#define TAG "OruChannelInfo"

struct oru_channel_info
{
    uint32_t mode;
    OruChannelManager* manager;
    OruHashTable* cache; /* name copies -> the state number itself */
};

OruChannelInfo* OruChannelInfo_New(OruChannelManager* manager)
{
    OruChannelInfo* info = new (std::nothrow) oru_channel_info{};
    if (!info)
        return nullptr;
    info->mode = ORU_CHANNEL_INFO_MODE_LIVE;
    info->manager = manager;
    return info;
}

OruChannelInfo* OruChannelInfo_NewCache(void)
{
    OruChannelInfo* info = new (std::nothrow) oru_channel_info{};
    if (!info)
        return nullptr;
    info->mode = ORU_CHANNEL_INFO_MODE_CACHE;
    /* State 0 is stored as a NULL value, so NULL values are allowed. */
    info->cache = OruHashTable_New(TRUE, ORU_HASHTABLE_NULL_VALUES);
    if (!info->cache)
    {
        delete info;
        return nullptr;
    }
    OruHashTable_SetHashFunction(info->cache, OruHashTable_StringHash);
    OruHashTable_SetKeyCompareFunction(info->cache, OruHashTable_StringCompare);
    OruHashTable_SetKeyCloneFunction(info->cache, OruHashTable_StringClone);
    OruHashTable_SetKeyFreeFunction(info->cache, OruHashTable_StringFree);
    return info;
}

void OruChannelInfo_Free(OruChannelInfo* info)
{
    if (!info)
        return;
    OruHashTable_Free(info->cache);
    delete info;
}

uint32_t OruChannelInfo_GetChannelState(OruChannelInfo* info, const char* name)
{
    if (!info || !name)
        return ORU_CHANNEL_STATE_INVALID;
    switch (info->mode)
    {
    case ORU_CHANNEL_INFO_MODE_CACHE:
    {
        /* Lookup and read under one hold of the table's lock, so that a
         * concurrent replacement cannot slip in between. */
        uint32_t state = ORU_CHANNEL_STATE_INVALID;
        OruHashTable_Lock(info->cache);
        if (OruHashTable_ContainsKey(info->cache, name))
            state = static_cast<uint32_t>(
                reinterpret_cast<uintptr_t>(OruHashTable_GetItemValue(info->cache, name)));
        OruHashTable_Unlock(info->cache);
        return state;
    }
    case ORU_CHANNEL_INFO_MODE_LIVE:
        return OruChannelManager_GetChannelState(info->manager, name);
    default:
        return ORU_CHANNEL_STATE_INVALID;
    }
}

int OruChannelInfo_SetChannelState(OruChannelInfo* info, const char* name, uint32_t state)
{
    if (!info)
        return 0;
    if (info->mode != ORU_CHANNEL_INFO_MODE_CACHE)
    {
        ORU_WLOG_ERR(TAG, "Setting channel state is only supported when using the internal cache.");
        return 0;
    }
    if (!name)
        return 0;
    ORU_WLOG_DBG(TAG, "Updating channel state in cache: %s - %s", name,
                 OruChannel_GetStateName(state));
    const void* value = reinterpret_cast<const void*>(static_cast<uintptr_t>(state));
    return OruHashTable_Add(info->cache, name, value) == 0 ? 1 : 0;
}
