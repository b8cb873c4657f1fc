#include "platform/linux/app/sharee_ex.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "utils/log_macros.h"

#define TAG "quor.app.sharee_ex"

namespace
{

std::atomic<const OruShareeExChannelOps*> gChannelOps[ORU_SHAREE_EX_CHANNEL_COUNT];

/* Guards the object slots of every extension: the session's threads set and
 * clear them, windows read them (OruShareeEx_UseChannelObject). Held only
 * for the slot itself, never across a constructor or a free. */
std::mutex gSlotLock;

const char* const kChannelNames[ORU_SHAREE_EX_CHANNEL_COUNT] = {"OruClipboard", "OruExec",
                                                                "OruFileTransfer", "OruChat"};

/* The slot of a channel name, or -1 for a channel without a front-end
 * object. */
int SlotOf(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < ORU_SHAREE_EX_CHANNEL_COUNT; i++)
        if (strcmp(name, kChannelNames[i]) == 0)
            return i;
    return -1;
}

void*& Slot(OruShareeEx* extension, int slot)
{
    switch (slot)
    {
    case ORU_SHAREE_EX_CLIPBOARD:
        return extension->clipboard;
    case ORU_SHAREE_EX_EXEC:
        return extension->exec;
    case ORU_SHAREE_EX_FILE_TRANSFER:
        return extension->fileTransfer;
    default:
        return extension->chat;
    }
}

void FreeHook(void* context) { OruShareeEx_Free(static_cast<OruShareeEx*>(context)); }

} // namespace

void OruShareeEx_SetChannelOps(OruShareeExChannel channel, const OruShareeExChannelOps* ops)
{
    if (channel >= 0 && channel < ORU_SHAREE_EX_CHANNEL_COUNT)
        gChannelOps[channel].store(ops);
}

OruShareeEx* OruShareeEx_New(OruSharee* session)
{
    OruShareeHead* head = OruSharee_GetHead(session);
    if (!head)
        return nullptr;
    auto* extension = static_cast<OruShareeEx*>(calloc(1, sizeof(OruShareeEx)));
    if (!extension)
        return nullptr;
    extension->sharee = session;
    head->context = extension;
    head->freeHook = &FreeHook;
    return extension;
}

void OruShareeEx_Free(OruShareeEx* extension)
{
    if (!extension)
        return;
    /* A session freed while it still refers to the record must not call
     * back into freed memory. */
    OruShareeHead* head = OruSharee_GetHead(extension->sharee);
    if (head && head->context == extension)
    {
        head->context = nullptr;
        head->freeHook = nullptr;
    }
    free(extension);
}

OruSharee* OruShareeEx_GetIface(OruShareeEx* extension)
{
    return extension ? extension->sharee : nullptr;
}

int OruShareeEx_ChannelOpen(OruShareeEx* extension, const char* name, int32_t, void* channelIface)
{
    const int slot = SlotOf(name);
    if (!extension || slot < 0)
        return 1;
    {
        std::lock_guard<std::mutex> guard(gSlotLock);
        if (Slot(extension, slot))
            return 1;
    }
    const OruShareeExChannelOps* ops = gChannelOps[slot].load();
    if (!ops || !ops->create)
        return 1;
    void* object = ops->create(channelIface, OruSharee_GetSettings(extension->sharee));
    if (!object)
    {
        ORU_WLOG_WARN(TAG, "the front-end object of channel %s could not be made", name);
        return -1;
    }
    std::lock_guard<std::mutex> guard(gSlotLock);
    Slot(extension, slot) = object;
    return 1;
}

int OruShareeEx_ChannelStart(OruShareeEx* extension, const char* name, int32_t, void*)
{
    const int slot = SlotOf(name);
    /* Only the clipboard and file transfer have work of their own. */
    if (!extension || (slot != ORU_SHAREE_EX_CLIPBOARD && slot != ORU_SHAREE_EX_FILE_TRANSFER))
        return 1;
    void* object = Slot(extension, slot);
    const OruShareeExChannelOps* ops = gChannelOps[slot].load();
    if (object && ops && ops->start)
        ops->start(object);
    return 1;
}

int OruShareeEx_ChannelClose(OruShareeEx* extension, const char* name, int32_t, void*)
{
    const int slot = SlotOf(name);
    if (!extension || slot < 0)
        return 1;
    /* The slot is cleared before the object goes, so a window that looks
     * it up afterwards finds nothing. */
    void* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(gSlotLock);
        std::swap(object, Slot(extension, slot));
    }
    if (!object)
        return 1;
    const OruShareeExChannelOps* ops = gChannelOps[slot].load();
    if (ops && ops->free)
        ops->free(object);
    return 1;
}

void OruShareeEx_UseChannelObject(OruShareeEx* extension, OruShareeExChannel channel,
                                  void (*use)(void* object, void* context), void* context)
{
    if (!use)
        return;
    void* object = nullptr;
    std::lock_guard<std::mutex> guard(gSlotLock);
    if (extension && channel >= 0 && channel < ORU_SHAREE_EX_CHANNEL_COUNT)
        object = Slot(extension, channel);
    use(object, context);
}

BOOL OruShareeEx_IsConnectionLoopback(OruShareeEx* extension, const char* address, int port)
{
    if (!extension || !extension->server)
        return FALSE;
    return OruServer_IsConnectionLoopback(extension->server, address, port);
}

BOOL OruShareeEx_RegisterCallbacks(OruShareeEx* extension)
{
    if (!extension)
        return FALSE;
    OruSharee* session = extension->sharee;
    return OruSharee_RegisterCallback(session, "IsConnectionLoopback",
                                      OruCallback_Proc(&OruShareeEx_IsConnectionLoopback),
                                      extension) &&
           OruSharee_RegisterCallback(session, "ChannelOpen",
                                      OruCallback_Proc(&OruShareeEx_ChannelOpen), extension) &&
           OruSharee_RegisterCallback(session, "ChannelStart",
                                      OruCallback_Proc(&OruShareeEx_ChannelStart), extension) &&
           OruSharee_RegisterCallback(session, "ChannelClose",
                                      OruCallback_Proc(&OruShareeEx_ChannelClose), extension);
}
