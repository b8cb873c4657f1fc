/*
 * Chained I/O objects: the bio record, its dispatchers, the reactor and the
 * standard buffered operations over a layer's receive bip buffer. Called by
 * every layer and every chain builder, on the chain's reader or writer
 * thread.
 */
#include "rtc/bio.h"

#include "rtc/socket.h"

#include "utils/bip_buffer.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/timer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#define TAG "OruBio"

namespace
{

/* The room WaitMarker makes sure of before it reads. */
constexpr size_t kMarkerReserve = 500;

OruBipBuffer* BufferOf(OruBio* bio) { return OruBio_GetBipBuffer(bio); }

/* The opening of WaitData and WaitMarker: the buffer of a bio that has one
 * and a bio below to fill it from, with timer started for timeoutMs
 * (capped to INT32_MAX); NULL when either is missing. */
OruBipBuffer* BeginWait(OruBio* bio, OruTimer* timer, uint32_t timeoutMs)
{
    OruBipBuffer* buffer = BufferOf(bio);
    if (!bio || !bio->next || !buffer)
        return nullptr;
    OruTimer_Create(timer, static_cast<int32_t>(timeoutMs > INT32_MAX ? INT32_MAX : timeoutMs), 0);
    OruTimer_Start(timer, 0);
    return buffer;
}

/* Makes sure n contiguous bytes can be written, growing the buffer when
 * needed, and drops the reservation again: FillData reserves for itself. */
bool EnsureWriteRoom(OruBipBuffer* buffer, size_t n)
{
    if (!OruBipBuffer_WriteReserve(buffer, n))
    {
        ORU_WLOG_ERR(TAG, "failed to reserve bip buffer write area");
        return false;
    }
    OruBipBuffer_WriteCommit(buffer, 0);
    return true;
}

/* Time left of a started timer, as a wait time-out. */
uint32_t TimeLeft(OruTimer* timer) { return OruTimer_GetTimeout(timer, 0); }

} // namespace

/* ---- Object functions ---- */

OruBio* OruBio_New(const OruBioDef* def)
{
    if (!def)
        return nullptr;
    OruBio* bio = static_cast<OruBio*>(calloc(1, sizeof(OruBio)));
    if (!bio)
        return nullptr;
    static_cast<OruBioDef&>(*bio) = *def;
    bio->name[sizeof(bio->name) - 1] = '\0';
    if (!bio->Wait)
        bio->Wait = OruStdBio_Wait;
    bio->FillData = OruStdBio_FillData;
    bio->WaitData = OruStdBio_WaitData;
    bio->ViewData = OruStdBio_ViewData;
    bio->SeekData = OruStdBio_SeekData;
    bio->FindMarker = OruStdBio_FindMarker;
    bio->WaitMarker = OruStdBio_WaitMarker;
    return bio;
}

OruBio* OruBio_NewOver(const OruBioDef* def, void* layer, uint32_t flags)
{
    OruBio* bio = layer ? OruBio_New(def) : nullptr;
    if (!bio)
        return nullptr;
    bio->context = layer;
    if (OruBio_Init(bio, flags) == 1)
        return bio;
    /* Detached first, so that Uninit cannot release the caller's layer. */
    bio->context = nullptr;
    OruBio_Free(bio);
    return nullptr;
}

void OruBio_Free(OruBio* bio)
{
    if (!bio)
        return;
    if (bio->Uninit)
        bio->Uninit(bio);
    free(bio);
}

void OruBio_ChainFree(OruBio* bio)
{
    while (bio)
    {
        OruBio* next = bio->next;
        if (bio->Close)
            bio->Close(bio, 0);
        if (bio->Uninit)
            bio->Uninit(bio);
        free(bio);
        bio = next;
    }
}

uint32_t OruBio_GetType(OruBio* bio) { return bio ? bio->type : 0; }

uint32_t OruBio_GetFlags(OruBio* bio) { return bio ? bio->flags : 0; }

BOOL OruBio_IsOwner(OruBio* bio) { return bio && (bio->flags & ORU_BIO_FLAG_OWNER) ? TRUE : FALSE; }

const char* OruBio_GetName(OruBio* bio) { return bio ? bio->name : nullptr; }

OruBio* OruBio_GetNext(OruBio* bio) { return bio ? bio->next : nullptr; }

void OruBio_SetNext(OruBio* bio, OruBio* next)
{
    if (bio)
        bio->next = next;
}

void* OruBio_GetContext(OruBio* bio) { return bio ? bio->context : nullptr; }

void OruBio_SetContext(OruBio* bio, void* context)
{
    if (bio)
        bio->context = context;
}

OruBio* OruBio_FindByType(OruBio* bio, uint32_t type)
{
    for (; bio; bio = bio->next)
    {
        if (bio->type == type)
            return bio;
    }
    return nullptr;
}

BOOL OruBio_PeerText(OruBio* bio, char* text, size_t size)
{
    OruBio* tcp = OruBio_FindByType(bio, ORU_BIO_TYPE_TCP);
    SOCKET socket = INVALID_SOCKET;
    if (!tcp || OruBio_Call(tcp, ORU_BIO_CTRL_GET_SOCKET, &socket, 0) < 0)
        return FALSE;
    return OruSocket_PeerText(socket, text, size);
}

OruBipBuffer* OruBio_GetBipBuffer(OruBio* bio)
{
    OruBipBuffer* buffer = nullptr;
    if (!bio || !bio->Call)
        return nullptr;
    bio->Call(bio, ORU_BIO_CTRL_GET_BIP_BUFFER, &buffer, 0);
    return buffer;
}

/* ---- Dispatchers ---- */

int OruBio_Init(OruBio* bio, uint32_t flags)
{
    return bio && bio->Init ? bio->Init(bio, flags) : -1;
}

int OruBio_Uninit(OruBio* bio) { return bio && bio->Uninit ? bio->Uninit(bio) : -1; }

int OruBio_Event(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    return bio && bio->Event ? bio->Event(bio, reactor, flags) : -1;
}

int OruBio_Wait(OruBio* bio, uint32_t timeoutMs, uint32_t flags)
{
    return bio && bio->Wait ? bio->Wait(bio, timeoutMs, flags) : -1;
}

int OruBio_Call(OruBio* bio, int code, void* pointer, intptr_t value)
{
    return bio && bio->Call ? bio->Call(bio, code, pointer, value) : -1;
}

int OruBio_Read(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs)
{
    return bio && bio->Read ? bio->Read(bio, buffer, size, timeoutMs) : -1;
}

int OruBio_Write(OruBio* bio, const void* data, size_t length, uint32_t flags)
{
    return bio && bio->Write ? bio->Write(bio, data, length, flags) : -1;
}

int OruBio_Peek(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs)
{
    return bio && bio->Peek ? bio->Peek(bio, buffer, size, timeoutMs) : -1;
}

int OruBio_Close(OruBio* bio, uint32_t flags)
{
    return bio && bio->Close ? bio->Close(bio, flags) : -1;
}

int OruBio_FillData(OruBio* bio, uint32_t timeoutMs)
{
    return bio && bio->FillData ? bio->FillData(bio, timeoutMs) : -1;
}

int OruBio_WaitData(OruBio* bio, size_t size, uint32_t timeoutMs)
{
    return bio && bio->WaitData ? bio->WaitData(bio, size, timeoutMs) : -1;
}

const uint8_t* OruBio_ViewData(OruBio* bio, size_t size)
{
    return bio && bio->ViewData ? bio->ViewData(bio, size) : nullptr;
}

int OruBio_SeekData(OruBio* bio, size_t size)
{
    return bio && bio->SeekData ? bio->SeekData(bio, size) : -1;
}

int OruBio_FindMarker(OruBio* bio, const void* marker, size_t length)
{
    return bio && bio->FindMarker ? bio->FindMarker(bio, marker, length) : -1;
}

int OruBio_WaitMarker(OruBio* bio, const void* marker, size_t length, uint32_t timeoutMs,
                      size_t limit)
{
    return bio && bio->WaitMarker ? bio->WaitMarker(bio, marker, length, timeoutMs, limit) : -1;
}

/* ---- Standard operations ---- */

int OruStdBio_Wait(OruBio* bio, uint32_t timeoutMs, uint32_t flags)
{
    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    OruBio_Event(bio, &reactor, flags);
    return OruBioReactor_Wait(&reactor, timeoutMs);
}

int OruStdBio_FillData(OruBio* bio, uint32_t timeoutMs)
{
    OruBipBuffer* buffer = BufferOf(bio);
    if (!bio || !bio->next || !buffer)
        return -1;
    size_t reserved = 0;
    uint8_t* area =
        OruBipBuffer_WriteTryReserve(buffer, OruBipBuffer_BufferSize(buffer), &reserved);
    if (!area || reserved == 0)
        return -1;
    const size_t want = std::min<size_t>(reserved, ORU_BIO_READ_AHEAD);
    const int status = OruBio_Read(bio->next, area, want, timeoutMs);
    OruBipBuffer_WriteCommit(buffer, status > 0 ? static_cast<size_t>(status) : 0);
    return status;
}

int OruStdBio_WaitData(OruBio* bio, size_t size, uint32_t timeoutMs)
{
    OruTimer timer;
    OruBipBuffer* buffer = BeginWait(bio, &timer, timeoutMs);
    if (!buffer)
        return -1;
    if (OruBipBuffer_UsedSize(buffer) >= size)
        return 1;
    /* Room for size bytes, growing only a smaller buffer: the reservation
     * below keeps the wanted bytes contiguous without moving them to new
     * memory. */
    if (!OruBipBuffer_Grow(buffer, size))
    {
        ORU_WLOG_ERR(TAG, "failed to reserve bip buffer write area");
        return -1;
    }
    while (OruBipBuffer_UsedSize(buffer) < size)
    {
        size_t reserved = 0;
        uint8_t* area = OruBipBuffer_WriteReserveFor(buffer, size, &reserved);
        if (!area)
            return -1;
        /* What is waited for, and a bounded read-ahead past it. */
        const size_t missing = size - OruBipBuffer_UsedSize(buffer);
        const size_t want =
            std::min<size_t>({reserved, missing + size_t{ORU_BIO_READ_AHEAD}, size_t{INT_MAX}});
        const int status = OruBio_Read(bio->next, area, want, TimeLeft(&timer));
        OruBipBuffer_WriteCommit(buffer, status > 0 ? static_cast<size_t>(status) : 0);
        if (status < 0)
            return -1;
        if (OruBipBuffer_UsedSize(buffer) >= size)
            break;
        const int wait = OruBio_Wait(bio->next, TimeLeft(&timer), ORU_BIO_EVENT_DEFAULT);
        if (wait == ORU_BIO_WAIT_TIMEOUT)
            return 0;
        if (wait < 0)
            return -1;
    }
    return 1;
}

const uint8_t* OruStdBio_ViewData(OruBio* bio, size_t size)
{
    OruBipBuffer* buffer = BufferOf(bio);
    if (!bio || !bio->next || !buffer)
        return nullptr;
    return OruBipBuffer_ReadReserve(buffer, size);
}

int OruStdBio_SeekData(OruBio* bio, size_t size)
{
    OruBipBuffer* buffer = BufferOf(bio);
    if (!bio || !bio->next || !buffer)
        return 0;
    OruBipBuffer_ReadCommit(buffer, size);
    return 1;
}

int OruStdBio_FindMarker(OruBio* bio, const void* marker, size_t length)
{
    if (!bio || !bio->next)
        return -1;
    OruBipBuffer* buffer = BufferOf(bio);
    if (!buffer || !marker || length == 0)
        return 0;
    const size_t used = OruBipBuffer_UsedSize(buffer);
    if (used < length)
        return 0;
    const uint8_t* data = OruBipBuffer_ReadReserve(buffer, used);
    if (!data)
        return 0;
    const uint8_t* m = static_cast<const uint8_t*>(marker);
    const size_t last = used - length;
    for (size_t i = 0; i <= last && i <= INT_MAX; i++)
    {
        if (data[i] == m[0] && memcmp(data + i, m, length) == 0)
            return static_cast<int>(i);
    }
    return 0;
}

int OruStdBio_WaitMarker(OruBio* bio, const void* marker, size_t length, uint32_t timeoutMs,
                         size_t limit)
{
    OruTimer timer;
    OruBipBuffer* buffer = BeginWait(bio, &timer, timeoutMs);
    if (!buffer)
        return -1;
    if (!EnsureWriteRoom(buffer, kMarkerReserve))
        return -1;
    for (;;)
    {
        const int found = OruStdBio_FindMarker(bio, marker, length);
        if (found != 0)
            return limit != 0 && static_cast<size_t>(found) + length > limit
                       ? ORU_BIO_MARKER_TOO_FAR
                       : 1;
        if (limit != 0 && OruBipBuffer_UsedSize(buffer) >= limit)
            return ORU_BIO_MARKER_TOO_FAR;
        const int status = OruStdBio_FillData(bio, TimeLeft(&timer));
        if (status < 0)
            return -1;
        if (status > 0)
            continue;
        /* Nothing came: wait for the lower layers instead of re-reading at
         * once, so a layer whose Read does not block is not spun on. */
        const uint32_t left = TimeLeft(&timer);
        if (left == 0)
            return 0;
        const int wait = OruBio_Wait(bio->next, left, ORU_BIO_EVENT_DEFAULT);
        if (wait < 0)
            return -1;
        if (wait == ORU_BIO_WAIT_TIMEOUT && TimeLeft(&timer) == 0)
            return 0;
    }
}

/* ---- Reactor ---- */

void OruBioReactor_Init(OruBioReactor* reactor)
{
    if (reactor)
        memset(reactor, 0, sizeof(*reactor));
}

void OruBioReactor_Uninit(OruBioReactor* reactor)
{
    if (reactor)
        memset(reactor, 0, sizeof(*reactor));
}

int OruBioReactor_AddEvent(OruBioReactor* reactor, HANDLE handle)
{
    if (!reactor || !handle || reactor->count >= ORU_BIO_REACTOR_MAX)
        return 0;
    reactor->handles[reactor->count++] = handle;
    return 1;
}

int OruBioReactor_Wait(OruBioReactor* reactor, uint32_t timeoutMs)
{
    if (!reactor || reactor->count == 0)
        return -1;
    const uint32_t result = oru_wait_multi(reactor->count, reactor->handles, FALSE, timeoutMs);
    if (result == ORU_WAIT_TIMEOUT)
        return ORU_BIO_WAIT_TIMEOUT;
    if (result < reactor->count)
        return static_cast<int>(result);
    return -1;
}
