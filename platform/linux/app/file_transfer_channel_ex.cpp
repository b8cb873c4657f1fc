/*
 * The front end's file-transfer object (see file_transfer_channel_ex.h):
 * entries, status texts, the channel's callbacks and the user's operations.
 */
#include "platform/linux/app/file_transfer_channel_ex.h"

#include <algorithm>
#include <climits>
#include <new>

#include "core/settings_accessors.h"

#include "platform/linux/app/sharee_ex.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/file.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"
#include "utils/timer.h"

#define TAG "quor.app.file_transfer"

struct OruFileTransferModel
{
    std::vector<std::unique_ptr<OruFileTransferEntry>> entries; /* newest first */
    OruFileTransferChannelDelegate* delegate = nullptr;
    std::function<uint64_t()> tick;

    int IndexOf(uint16_t id) const
    {
        for (size_t i = 0; i < entries.size(); i++)
        {
            if (entries[i]->sessionId == id)
                return static_cast<int>(i);
        }
        return -1;
    }
    uint64_t Now() const { return tick ? tick() : OruTime_Get(); }
    void Updated(int index)
    {
        if (delegate && index >= 0)
            delegate->didUpdateEntryAtIndex(static_cast<size_t>(index));
    }
    /* Adds or refreshes the entry of a transfer that (re)starts at the tick
     * at (ms). */
    int AddEntry(uint16_t id, uint64_t size, const std::string& path, char direction, uint64_t at)
    {
        int index = IndexOf(id);
        OruFileTransferEntry* entry = nullptr;
        if (index >= 0)
        {
            entry = entries[static_cast<size_t>(index)].get();
            entry->transferSize = 0;
        }
        else
        {
            auto made = std::make_unique<OruFileTransferEntry>();
            made->sessionId = id;
            made->direction = direction;
            entry = made.get();
            entries.insert(entries.begin(), std::move(made));
        }
        entry->fileName = OruFile_Base(path.c_str());
        entry->filePath = path;
        entry->fileSize = size;
        entry->begTime = at;
        entry->endTime = 0;
        OruTransferRate_Free(entry->rate);
        entry->rate = OruTransferRate_New(64);
        OruFileTransferEntry_SetTransferState(entry, ORU_FT_ENTRY_TRANSFERRING, Now());
        if (index >= 0)
            Updated(index);
        else if (delegate)
            delegate->didAddEntryAtIndex(0);
        return index >= 0 ? index : 0;
    }
    /* A transfer that completes ends at the tick at of its event, however
     * late the GUI thread gets to it. */
    static void Ended(OruFileTransferEntry* entry, int state, uint64_t at)
    {
        if (state == ORU_FT_ENTRY_COMPLETED && entry->endTime == 0)
            entry->endTime = at;
    }
    void SetState(uint16_t id, int state, uint64_t at)
    {
        const int index = IndexOf(id);
        if (index < 0)
            return;
        OruFileTransferEntry* entry = entries[static_cast<size_t>(index)].get();
        Ended(entry, state, at);
        OruFileTransferEntry_SetTransferState(entry, state, Now());
        Updated(index);
    }
    void SetProgress(uint16_t id, uint64_t transferred, int state, uint64_t at)
    {
        const int index = IndexOf(id);
        if (index < 0)
            return;
        OruFileTransferEntry* entry = entries[static_cast<size_t>(index)].get();
        entry->transferSize = transferred;
        if (state)
        {
            Ended(entry, state, at);
            entry->state = state;
        }
        OruFileTransferEntry_Update(entry, Now());
        Updated(index);
    }
};

namespace
{

using Model = OruFileTransferModel;

OruFileTransferChannelEx* ObjectOf(OruFileTransferChannel* channel)
{
    return static_cast<OruFileTransferChannelEx*>(channel->context);
}

/* The tick (ms) of an event, taken on the channel's thread as it happens:
 * the GUI thread may get to it much later. */
uint64_t EventTime(OruFileTransferChannel* channel)
{
    OruFileTransferChannelEx* object = ObjectOf(channel);
    return object ? object->model->Now() : OruTime_Get();
}

/* Runs fn on the GUI thread against the model, which the posted call keeps
 * alive. */
void OnGui(OruFileTransferChannel* channel, std::function<void(Model&)> fn)
{
    OruFileTransferChannelEx* object = ObjectOf(channel);
    if (!object)
        return;
    std::shared_ptr<Model> model = object->model;
    object->post([model, fn = std::move(fn)] { fn(*model); });
}

std::string Size(uint64_t bytes)
{
    char text[ORU_TRANSFER_SIZE_STRING_SIZE];
    (void)OruFileTransfer_GetSizeString(bytes, text);
    return text;
}

std::string Text(const char* key) { return OruT(key) ? OruT(key) : ""; }

const char* GetDownloadPath(OruFileTransferChannel* channel)
{
    OruFileTransferChannelEx* object = ObjectOf(channel);
    if (!object || !object->settings || !object->app)
        return nullptr;
    const char* file = OruApp_GetConfigFile(object->app);
    if (!file || OruSettings_LoadFile(object->settings, file) != 1)
        return nullptr;
    const char* path = OruSettings_GetFileDownloadPath(object->settings);
    object->downloadPath = path ? path : "";
    return object->downloadPath.c_str();
}

int OnFailure(OruFileTransferChannel* channel, OruFileTransferSessionContext* t,
              const OruFileTransferMsg*)
{
    const uint16_t id = t->GetId(t);
    const uint64_t at = EventTime(channel);
    OnGui(channel, [id, at](Model& m) { m.SetState(id, ORU_FT_ENTRY_FAILED, at); });
    return 1;
}

int OnCreateRequest(OruFileTransferChannel* channel, OruFileTransferSessionContext* t,
                    const OruFileTransferMsg* msg)
{
    const uint16_t id = t->GetId(t);
    const uint64_t size = msg->size;
    const std::string path = t->GetFileName(t);
    const uint64_t at = EventTime(channel);
    OnGui(channel,
          [id, size, path, at](Model& m)
          {
              m.AddEntry(id, size, path, 0, at);
              if (m.delegate)
                  m.delegate->showTransfers();
          });
    return 1;
}

int OnCreateResponse(OruFileTransferChannel*, OruFileTransferSessionContext*,
                     const OruFileTransferMsg*)
{
    return 1;
}

int StateHandler(OruFileTransferChannel* channel, OruFileTransferSessionContext* t, int state)
{
    const uint16_t id = t->GetId(t);
    const uint64_t at = EventTime(channel);
    OnGui(channel, [id, state, at](Model& m) { m.SetState(id, state, at); });
    return 1;
}

int OnSuspend(OruFileTransferChannel* c, OruFileTransferSessionContext* t,
              const OruFileTransferMsg*)
{
    return StateHandler(c, t, ORU_FT_ENTRY_PAUSED);
}
int OnResume(OruFileTransferChannel* c, OruFileTransferSessionContext* t, const OruFileTransferMsg*)
{
    return StateHandler(c, t, ORU_FT_ENTRY_TRANSFERRING);
}
int OnCancel(OruFileTransferChannel* c, OruFileTransferSessionContext* t, const OruFileTransferMsg*)
{
    return StateHandler(c, t, ORU_FT_ENTRY_CANCELLED);
}
int OnCompleteMsg(OruFileTransferChannel* c, OruFileTransferSessionContext* t,
                  const OruFileTransferMsg*)
{
    return StateHandler(c, t, ORU_FT_ENTRY_COMPLETED);
}

int OnProgress(OruFileTransferChannel* channel, OruFileTransferSessionContext* t)
{
    const uint16_t id = t->GetId(t);
    const uint64_t done = t->GetTransferSize(t);
    OnGui(channel, [id, done](Model& m) { m.SetProgress(id, done, 0, 0); });
    return 1;
}

int OnComplete(OruFileTransferChannel* channel, OruFileTransferSessionContext* t)
{
    const uint16_t id = t->GetId(t);
    const uint64_t done = t->GetTransferSize(t);
    const uint64_t at = EventTime(channel);
    OnGui(channel,
          [id, done, at](Model& m) { m.SetProgress(id, done, ORU_FT_ENTRY_COMPLETED, at); });
    return 1;
}

/* The channel's session with id, or NULL; inside the object's gate. */
OruFileTransferSessionContext* Session(OruFileTransferChannelEx* object, uint16_t id)
{
    return object->channel ? OruFileTransferChannel_GetSessionById(object->channel, id) : nullptr;
}

} // namespace

/* ---- Entries ---- */

void OruFileTransferEntry_Update(OruFileTransferEntry* entry, uint64_t now)
{
    if (!entry)
        return;
    const uint64_t size = entry->fileSize;
    const uint64_t done = std::min(entry->transferSize, size);
    const int percent = size == 0 ? 100 : static_cast<int>(done * 100 / size);
    const std::string sizeText = Size(size), doneText = Size(done);
    char text[512] = "";
    switch (entry->state)
    {
    case ORU_FT_ENTRY_TRANSFERRING:
    {
        const uint64_t elapsed = now > entry->begTime ? now - entry->begTime : 0;
        const uint64_t seconds = elapsed / 1000;
        uint64_t mean = 0;
        if (elapsed > 1000 && done > 0 && done >= seconds && entry->rate)
        {
            const uint64_t sample = std::min<uint64_t>(done / seconds, INT32_MAX);
            mean = OruTransferRate_Add(entry->rate, static_cast<int32_t>(sample));
        }
        if (mean >= 1000)
        {
            char remaining[ORU_TRANSFER_TIME_STRING_SIZE];
            (void)OruFileTransfer_GetTimeString((size - done) / (mean / 1000), remaining, 1);
            (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferRemaining"),
                                 static_cast<const char*>(remaining), doneText.c_str(),
                                 sizeText.c_str(), percent, Size(mean).c_str());
        }
        else if (mean >= 1)
            (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferRemaining"), "?",
                                 doneText.c_str(), sizeText.c_str(), percent, "0");
        else
            (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferStatus"),
                                 doneText.c_str(), sizeText.c_str(), percent);
        break;
    }
    case ORU_FT_ENTRY_PAUSED:
        (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferPaused"),
                             doneText.c_str(), sizeText.c_str(), percent);
        break;
    case ORU_FT_ENTRY_CANCELLED:
        (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferCancelled"));
        break;
    case ORU_FT_ENTRY_COMPLETED:
    {
        if (entry->endTime == 0)
            entry->endTime = now;
        /* The time it took in whole seconds, rounded: a transfer of under
         * a second took one, not none. */
        const uint64_t took = entry->endTime > entry->begTime ? entry->endTime - entry->begTime : 0;
        const uint64_t shown = took == 0 ? 0 : std::max<uint64_t>(1000, (took + 500) / 1000 * 1000);
        char duration[ORU_TRANSFER_TIME_STRING_SIZE];
        (void)OruFileTransfer_GetTimeString(shown, duration, 2);
        (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferCompleted"),
                             sizeText.c_str(), static_cast<const char*>(duration));
        break;
    }
    case ORU_FT_ENTRY_FAILED:
    {
        const std::string reason = Text("wndFileTransfer.transferFailedUnexpected");
        (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.transferFailed"),
                             reason.c_str());
        break;
    }
    default:
        break;
    }
    entry->statusText = text;
}

void OruFileTransferEntry_SetTransferState(OruFileTransferEntry* entry, int state, uint64_t now)
{
    if (!entry)
        return;
    entry->state = state;
    OruFileTransferEntry_Update(entry, now);
}

/* ---- The object ---- */

OruFileTransferChannelEx* OruFileTransferChannelEx_New(OruFileTransferChannel* channel,
                                                       BOOL incoming, OruFileTransferPostFn post)
{
    if (!channel || !post)
        return nullptr;
    auto* object = new (std::nothrow) OruFileTransferChannelEx{};
    if (!object)
        return nullptr;
    object->incoming = incoming ? 1 : 0;
    object->post = std::move(post);
    object->model = std::make_shared<Model>();
    object->app = OruApp_Get();
    object->settings = OruSettings_New(0, nullptr);
    if (!object->settings)
    {
        if (object->app)
            OruApp_Release();
        delete object;
        return nullptr;
    }
    object->channel = channel;
    channel->context = object;
    channel->GetDownloadPath = GetDownloadPath;
    channel->OnAbort = OnFailure;
    channel->OnCreateReq = OnCreateRequest;
    channel->OnCreateRsp = OnCreateResponse;
    channel->OnRetryReq = OnCreateRequest;
    channel->OnRetryRsp = OnCreateResponse;
    channel->OnSuspendReq = channel->OnSuspendRsp = OnSuspend;
    channel->OnResumeReq = channel->OnResumeRsp = OnResume;
    channel->OnCancelReq = channel->OnCancelRsp = OnCancel;
    channel->OnCompleteReq = channel->OnCompleteRsp = OnCompleteMsg;
    channel->OnProgress = OnProgress;
    channel->OnComplete = OnComplete;
    return object;
}

void OruFileTransferChannelEx_Free(OruFileTransferChannelEx* object)
{
    if (!object)
        return;
    OruCallGate_Shut(&object->gate);
    if (object->channel)
    {
        /* After the worker has ended no callback reaches this object. */
        OruFileTransferChannel_Stop(object->channel);
        object->channel->context = nullptr;
        object->channel = nullptr;
    }
    OruSettings_Free(object->settings);
    object->settings = nullptr;
    if (object->app)
        OruApp_Release();
    object->app = nullptr;
    /* The window may be using the object right now on the GUI thread; the
     * object goes there, after the window has let it go. */
    OruFileTransferPostFn post = object->post;
    post(
        [object]
        {
            if (OruFileTransferChannelDelegate* delegate = object->model->delegate)
                delegate->didClose();
            delete object;
        });
}

namespace
{

void* ShareeCreate(void* channelIface, OruSettings*)
{
    return OruFileTransferChannelEx_New(static_cast<OruFileTransferChannel*>(channelIface), FALSE,
                                        [](std::function<void()> fn)
                                        { OruGui_Post(std::move(fn)); });
}

void ShareeStart(void* object)
{
    if (OruFileTransferChannelEx_Start(static_cast<OruFileTransferChannelEx*>(object)) != 1)
        ORU_WLOG_ERR(TAG, "the file-transfer worker did not start");
}

void ShareeFree(void* object)
{
    OruFileTransferChannelEx_Free(static_cast<OruFileTransferChannelEx*>(object));
}

const OruShareeExChannelOps kShareeOps = {ShareeCreate, ShareeStart, ShareeFree};

} // namespace

const OruShareeExChannelOps* OruFileTransferChannelEx_ShareeOps(void) { return &kShareeOps; }

void OruFileTransferChannelEx_SetTick(OruFileTransferChannelEx* object,
                                      std::function<uint64_t()> tick)
{
    if (object)
        object->model->tick = std::move(tick);
}

int OruFileTransferChannelEx_Start(OruFileTransferChannelEx* object)
{
    if (!object)
        return -1;
    OruCallGateScope call(&object->gate);
    return call.entered() && object->channel ? OruFileTransferChannel_Start(object->channel) : -1;
}

void OruFileTransferChannelEx_SetDelegate(OruFileTransferChannelEx* object,
                                          OruFileTransferChannelDelegate* delegate)
{
    if (object)
        object->model->delegate = delegate;
}

int OruFileTransferChannelEx_IsIncoming(OruFileTransferChannelEx* object)
{
    return object ? object->incoming : -1;
}

int OruFileTransferChannelEx_GetCount(OruFileTransferChannelEx* object)
{
    return object ? static_cast<int>(object->model->entries.size()) : -1;
}

OruFileTransferEntry* OruFileTransferChannelEx_GetEntry(OruFileTransferChannelEx* object,
                                                        size_t index)
{
    if (!object || index >= object->model->entries.size())
        return nullptr;
    return object->model->entries[index].get();
}

void OruFileTransferChannelEx_ShowTransfers(OruFileTransferChannelEx* object)
{
    if (object && object->model->delegate)
        object->model->delegate->showTransfers();
}

void OruFileTransferChannelEx_RequestSendFile(OruFileTransferChannelEx* object)
{
    if (object && object->model->delegate)
        object->model->delegate->sendFile();
}

int OruFileTransferChannelEx_SendFile(OruFileTransferChannelEx* object, const char* path)
{
    if (!object || !path || !*path)
        return -1;
    OruCallGateScope call(&object->gate);
    if (!call.entered() || !object->channel)
        return -1;
    Model& m = *object->model;
    const uint64_t size = OruFile_Size(path);
    OruFileTransferSessionContext* t = nullptr;
    /* The transfer may be gone by the time Create returns: only its id is
     * used. */
    uint16_t id = OruFileTransferChannel_GetNextId(object->channel);
    const int sent = OruFileTransferChannel_CreateEx(object->channel, &t, path, &id);
    const int index = m.AddEntry(id, size, path, 1, m.Now());
    if (sent < 1 || !t)
    {
        /* The offer never left: the entry shows it failed. */
        OruFileTransferEntry_SetTransferState(m.entries[static_cast<size_t>(index)].get(),
                                              ORU_FT_ENTRY_FAILED, m.Now());
        m.Updated(index);
        return -1;
    }
    OruFileTransferChannelEx_ShowTransfers(object);
    return 1;
}

int OruFileTransferChannelEx_Retry(OruFileTransferChannelEx* object, uint16_t id)
{
    if (!object)
        return -1;
    OruCallGateScope call(&object->gate);
    if (!call.entered() || !object->channel)
        return -1;
    Model& m = *object->model;
    const int index = m.IndexOf(id);
    if (index < 0)
        return -1;
    OruFileTransferEntry* entry = m.entries[static_cast<size_t>(index)].get();
    if (!entry->canRetry())
        return -1;
    OruFileTransferSessionContext* t = nullptr;
    if (OruFileTransferChannel_Retry(object->channel, &t, entry->filePath.c_str(), id) < 1)
        return -1;
    entry->sessionId = id;
    entry->transferSize = 0;
    entry->begTime = m.Now();
    entry->endTime = 0;
    (void)OruTransferRate_Reset(entry->rate);
    OruFileTransferEntry_SetTransferState(entry, ORU_FT_ENTRY_TRANSFERRING, m.Now());
    m.Updated(index);
    return 1;
}

namespace
{

int Operate(OruFileTransferChannelEx* object, uint16_t id,
            int (*op)(OruFileTransferChannel*, OruFileTransferSessionContext*), int state)
{
    if (!object)
        return -1;
    OruCallGateScope call(&object->gate);
    if (!call.entered())
        return -1;
    OruFileTransferSessionContext* t = Session(object, id);
    if (!t)
        return -1;
    const int result = op(object->channel, t);
    if (result > 0)
        object->model->SetState(id, state, object->model->Now());
    return result;
}

} // namespace

int OruFileTransferChannelEx_Cancel(OruFileTransferChannelEx* object, uint16_t id)
{
    return Operate(object, id, OruFileTransferChannel_Cancel, ORU_FT_ENTRY_CANCELLED);
}

int OruFileTransferChannelEx_Pause(OruFileTransferChannelEx* object, uint16_t id)
{
    return Operate(object, id, OruFileTransferChannel_Suspend, ORU_FT_ENTRY_PAUSED) > 0 ? 1 : -1;
}

int OruFileTransferChannelEx_Resume(OruFileTransferChannelEx* object, uint16_t id)
{
    return Operate(object, id, OruFileTransferChannel_Resume, ORU_FT_ENTRY_TRANSFERRING) > 0 ? 1
                                                                                             : -1;
}

int OruFileTransferChannelEx_RemoveEntry(OruFileTransferChannelEx* object, uint16_t id)
{
    if (!object)
        return -1;
    Model& m = *object->model;
    const int index = m.IndexOf(id);
    if (index < 0)
        return -1;
    const int state = m.entries[static_cast<size_t>(index)]->state;
    if (state == ORU_FT_ENTRY_TRANSFERRING || state == ORU_FT_ENTRY_PAUSED)
        return -1;
    m.entries.erase(m.entries.begin() + index);
    if (m.delegate)
        m.delegate->didRemoveObjectAtIndex(static_cast<size_t>(index));
    return 1;
}

int OruFileTransferChannelEx_ClearHistory(OruFileTransferChannelEx* object)
{
    if (!object)
        return 0;
    int removed = 0;
    for (size_t i = object->model->entries.size(); i-- > 0;)
    {
        if (OruFileTransferChannelEx_RemoveEntry(object, object->model->entries[i]->sessionId) == 1)
            removed++;
    }
    return removed;
}

/* ---- Menu and action button ---- */

OruFileTransferMenuState OruFileTransfer_MenuState(const OruFileTransferEntry* entry,
                                                   bool listEmpty, OruFileTransferMenuItem item)
{
    if (item == ORU_FT_MENU_SEND_FILE)
        return {true, false};
    if (item == ORU_FT_MENU_CLEAR_HISTORY)
        return {!listEmpty, false};
    if (!entry)
        return {false, true};
    const int s = entry->state;
    switch (item)
    {
    case ORU_FT_MENU_REVEAL:
        return {s == 5, false};
    case ORU_FT_MENU_REMOVE:
        return {s == 4 || s == 5 || s == 6, false};
    case ORU_FT_MENU_PAUSE:
        return {s == 2, s == 3};
    case ORU_FT_MENU_RESUME:
        return {s == 3, s == 2 || s == 4 || s == 5};
    case ORU_FT_MENU_CANCEL:
        return {s == 2 || s == 3, s == 4};
    case ORU_FT_MENU_RETRY:
        return {s == 4 && entry->canRetry(), s == 2 || s == 3 || s == 5};
    default:
        return {false, true};
    }
}

OruFileTransferAction OruFileTransfer_RowAction(const OruFileTransferEntry* entry)
{
    if (!entry)
        return ORU_FT_ACTION_NONE;
    switch (entry->state)
    {
    case ORU_FT_ENTRY_TRANSFERRING:
    case ORU_FT_ENTRY_PAUSED:
        return ORU_FT_ACTION_CANCEL;
    case ORU_FT_ENTRY_CANCELLED:
        return entry->canRetry() ? ORU_FT_ACTION_RETRY : ORU_FT_ACTION_NONE;
    case ORU_FT_ENTRY_COMPLETED:
        return ORU_FT_ACTION_REVEAL;
    default:
        return ORU_FT_ACTION_NONE;
    }
}
