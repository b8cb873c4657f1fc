/*
 * The front end's object of a remote-execution channel (see
 * exec_channel_ex.h).
 */
#include "platform/linux/app/exec_channel_ex.h"

#include <new>
#include <system_error>

#include "channel/exec_channel.h"
#include "core/binary_repo.h"
#include "platform/linux/app/exec_manager.h"
#include "platform/linux/app/sharee_ex.h"
#include "utils/dispatch_queue.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruExecChannelEx"

namespace
{

uint32_t PackageRetryMs()
{
    const int value =
        OruEnv_GetIntValue(ORU_EXEC_PACKAGE_RETRY_ENV, static_cast<int>(ORU_EXEC_PACKAGE_RETRY_MS));
    return value > 0 ? static_cast<uint32_t>(value) : ORU_EXEC_PACKAGE_RETRY_MS;
}

OruBinaryPackage* WispPackage(OruExecChannelEx* object)
{
    return object && object->repository
               ? OruBinaryRepo_GetPackage(object->repository, ORU_BINARY_PACKAGE_WISP, FALSE)
               : nullptr;
}

/* One update of the tool; FALSE (the loop ends) once it is ready, after the
 * styles are announced again. */
BOOL UpdatePackage(void* context)
{
    auto* object = static_cast<OruExecChannelEx*>(context);
    OruBinaryPackage* package = WispPackage(object);
    if (!package)
        return FALSE;
    if (OruBinaryPackage_Update(package, object->packageStop) != 1)
        return TRUE;
    OruExecChannel_Announce(object->channel);
    return FALSE;
}

/* The package thread. It blocks inside the repository's update (transfers
 * that its stop event ends), so it tries once before the shared loop, which
 * then only times the retries. */
void PackageProc(OruExecChannelEx* object)
{
    OruSetThreadName("OruExecPackage");
    if (!UpdatePackage(object))
        return;
    OruThreadLoop loop{};
    loop.stopEvent = object->packageStop;
    loop.timeoutMs = PackageRetryMs();
    loop.onTimeout = UpdatePackage;
    loop.context = object;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "The package thread failed to wait");
}

/* Sharing side: the repository reference and, where the tool exists for
 * this system, the package thread. Without them Wisp is not announced. */
void StartPackage(OruExecChannelEx* object)
{
    object->repository = OruBinaryRepo_Get();
    if (!object->repository || !WispPackage(object))
        return;
    object->packageStop = oru_event_create(TRUE, FALSE);
    if (!object->packageStop)
        return;
    try
    {
        object->packageThread = std::thread(PackageProc, object);
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "Failed to start the package thread");
    }
}

void StopPackage(OruExecChannelEx* object)
{
    if (object->packageStop)
        oru_event_set(object->packageStop);
    if (object->packageThread.joinable())
        object->packageThread.join();
    if (object->packageStop)
        oru_event_close(object->packageStop);
    object->packageStop = nullptr;
}

/* Sends one event to the session's own delegate, else the default one,
 * under the object's lock (see the header). */
template <typename F> void Forward(OruExecChannel* channel, void* context, F send)
{
    OruExecChannelEx* object = OruExecChannelEx_Of(channel);
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(object->lock);
    auto* target = context ? static_cast<OruExecChannelDelegate*>(context) : object->delegate;
    if (target)
        send(target);
}

void OnResult(OruExecChannel* channel, OruExecSession* session, uint32_t status, void* context)
{
    Forward(channel, context,
            [&](OruExecChannelDelegate* d) { d->onSessionResult(session, status); });
}

void OnAborted(OruExecChannel* channel, OruExecSession* session, uint32_t status, void* context)
{
    Forward(channel, context,
            [&](OruExecChannelDelegate* d) { d->onSessionAborted(session, status); });
}

void OnCancelled(OruExecChannel* channel, OruExecSession* session, uint32_t status, void* context)
{
    Forward(channel, context,
            [&](OruExecChannelDelegate* d) { d->onSessionCancelled(session, status); });
}

void OnOutput(OruExecChannel* channel, OruExecSession* session, const uint8_t* data, uint32_t size,
              BOOL last, void* context)
{
    Forward(channel, context,
            [&](OruExecChannelDelegate* d) { d->onSessionOutput(session, data, size, last); });
}

} // namespace

OruExecChannelEx* OruExecChannelEx_Of(OruExecChannel* channel)
{
    return channel ? static_cast<OruExecChannelEx*>(channel->context) : nullptr;
}

OruExecChannelEx* OruExecChannelEx_New(OruExecChannel* channel)
{
    if (!channel)
        return nullptr;
    auto* object = new (std::nothrow) OruExecChannelEx{};
    if (!object)
        return nullptr;
    object->channel = channel;
    /* Only the sharing side runs tasks, so only it has a manager (and its
     * reaper thread). */
    if (channel->server)
    {
        object->manager = OruExecManager_New();
        if (!object->manager)
        {
            delete object;
            return nullptr;
        }
    }
    channel->context = object;
    if (channel->server)
    {
        OruExecServer_Install(channel);
        StartPackage(object);
    }
    channel->OnSessionResult = OnResult;
    channel->OnSessionAborted = OnAborted;
    channel->OnSessionCancelled = OnCancelled;
    channel->OnSessionOutput = OnOutput;
    return object;
}

void OruExecChannelEx_Free(OruExecChannelEx* object)
{
    if (!object)
        return;
    std::vector<std::pair<void*, std::function<void()>>> listeners;
    {
        std::lock_guard<std::mutex> guard(object->lock);
        listeners.swap(object->closeListeners);
        object->delegate = nullptr;
    }
    for (auto& listener : listeners)
        listener.second();
    OruExecChannel* channel = object->channel;
    if (channel && channel->context == object)
    {
        /* No handler may run once the object is gone. */
        (void)OruExecChannel_Stop(channel);
        StopPackage(object);
        OruExecChannel_StopUpdates(channel);
        OruExecServer_Uninstall(channel);
        channel->OnSessionResult = nullptr;
        channel->OnSessionAborted = nullptr;
        channel->OnSessionCancelled = nullptr;
        channel->OnSessionOutput = nullptr;
        channel->context = nullptr;
    }
    else
        StopPackage(object);
    OruExecManager_Free(object->manager);
    if (object->repository)
        (void)OruBinaryRepo_Release();
    delete object;
}

void OruExecChannelEx_SetDelegate(OruExecChannelEx* object, OruExecChannelDelegate* delegate)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(object->lock);
    object->delegate = delegate;
}

int OruExecChannelEx_Execute(OruExecChannelEx* object, const OruExecParams* params,
                             OruExecChannelDelegate* delegate)
{
    if (!object || !params)
        return -1;
    OruExecSession* session = nullptr;
    /* Held from the send on: an answer the worker receives at once waits
     * until the delegate knows the session, instead of being dropped as an
     * event of an unknown session. The send never calls a handler itself. */
    std::lock_guard<std::mutex> guard(object->lock);
    const int result = OruExecChannel_Execute(object->channel, &session, params, delegate);
    if (result == 1)
        if (OruExecChannelDelegate* target = delegate ? delegate : object->delegate)
            target->onSessionCreated(session, params->command);
    return result;
}

int OruExecChannelEx_Cancel(OruExecChannelEx* object, OruExecSession* session)
{
    return object ? OruExecChannel_Cancel(object->channel, session) : -1;
}

BOOL OruExecChannelEx_IsWispReady(OruExecChannelEx* object)
{
    OruBinaryPackage* package = WispPackage(object);
    return package && OruBinaryPackage_GetStatus(package) == 1 ? TRUE : FALSE;
}

uint32_t OruExecChannelEx_GetServerCapset(OruExecChannelEx* object)
{
    return object ? OruExecChannel_GetServerCapset(object->channel) : 0;
}

void OruExecChannelEx_AddCloseListener(OruExecChannelEx* object, void* key,
                                       std::function<void()> onClose)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(object->lock);
    object->closeListeners.emplace_back(key, std::move(onClose));
}

void OruExecChannelEx_RemoveCloseListener(OruExecChannelEx* object, void* key)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(object->lock);
    auto& list = object->closeListeners;
    for (auto it = list.begin(); it != list.end();)
        it = it->first == key ? list.erase(it) : it + 1;
}

const OruShareeExChannelOps* OruExecChannelEx_ShareeOps(void)
{
    static const OruShareeExChannelOps ops = {
        [](void* channelIface, OruSettings*) -> void*
        { return OruExecChannelEx_New(static_cast<OruExecChannel*>(channelIface)); },
        nullptr,
        [](void* object) { OruExecChannelEx_Free(static_cast<OruExecChannelEx*>(object)); },
    };
    return &ops;
}
