/*
 * The entry tables and the shared host name (see channel_entry.h). Each
 * channel's module supplies its client and server entry functions; a row
 * joins the tables when its channel is built into the product.
 */
#include "channel/channel_entry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "channel/chat_channel.h"
#include "channel/clipboard_channel.h"
#include "channel/exec_channel.h"
#include "channel/file_transfer_channel.h"
#include "channel/local_channel.h"

namespace
{

/* The rows keep the loading order "OruClipboard", "OruFileTransfer",
 * "OruExec", "OruChat", "OruLocal". */
const ORU_CHANNEL_ENTRY kClientEntries[] = {
    {ORU_CHANNEL_NAME_CLIPBOARD, OruClipboardClient_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_FILE_TRANSFER, OruFileTransferClient_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_EXEC, OruExecClient_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_CHAT, OruChatClient_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_LOCAL, OruLocalClient_ChannelEntry, ORU_CHANNEL_FLAG_LOCAL},
    {nullptr, nullptr, 0},
};

const ORU_CHANNEL_ENTRY kServerEntries[] = {
    {ORU_CHANNEL_NAME_CLIPBOARD, OruClipboardServer_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_FILE_TRANSFER, OruFileTransferServer_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_EXEC, OruExecServer_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_CHAT, OruChatServer_ChannelEntry, 0},
    {ORU_CHANNEL_NAME_LOCAL, OruLocalServer_ChannelEntry, ORU_CHANNEL_FLAG_LOCAL},
    {nullptr, nullptr, 0},
};

std::mutex gHostNameLock;
char* gHostName = nullptr;
uint32_t gHostNameUses = 0;

} // namespace

const ORU_CHANNEL_ENTRY* OruChannel_GetEntryTable(int server)
{
    return server ? kServerEntries : kClientEntries;
}

OruChannelEntryFn OruChannel_GetEntryByName(const char* name, int server)
{
    if (!name)
        return nullptr;
    for (const ORU_CHANNEL_ENTRY* row = OruChannel_GetEntryTable(server); row->entry; row++)
    {
        if (strcmp(row->name, name) == 0)
            return row->entry;
    }
    return nullptr;
}

const char* OruChannelHostName_Get(void)
{
    /* The managers of several sessions may take and release the name on
     * their own threads, so the count is kept under a lock. */
    std::lock_guard<std::mutex> guard(gHostNameLock);
    if (!gHostName)
    {
        gHostName = static_cast<char*>(calloc(1, ORU_CHANNEL_HOST_NAME_SIZE));
        if (!gHostName)
            return nullptr;
        strncpy(gHostName, ORU_CHANNEL_HOST_NAME, ORU_CHANNEL_HOST_NAME_SIZE - 1);
    }
    gHostNameUses++;
    return gHostName;
}

void OruChannelHostName_Release(void)
{
    std::lock_guard<std::mutex> guard(gHostNameLock);
    if (gHostNameUses > 0)
        gHostNameUses--;
    if (gHostNameUses == 0)
    {
        free(gHostName);
        gHostName = nullptr;
    }
}

uint32_t OruChannelHostName_GetUseCount(void)
{
    std::lock_guard<std::mutex> guard(gHostNameLock);
    return gHostNameUses;
}
