/*
 * Chained I/O objects: every byte pipe of the transports is a chain of small
 * bios, one per protocol layer (TCP, TLS, WebSocket, a whole transport, a
 * test mock), each pointing at the bio below it (`next`, toward the socket)
 * and at the layer object it wraps (`context`). Connectors, acceptors and
 * transports build the chains; their users read and write the top bio only.
 * This file holds the bio record and its operation table, the control codes
 * of OruBio_Call, the wait-handle set gathered from a chain for one wait
 * (OruBioReactor) and the standard buffered operations that every bio gets,
 * which work on a layer's receive bip buffer filled from `next`.
 *
 * A chain has one reader and one writer thread at a time; nothing here
 * locks. Wait handles are manual-reset events owned by the layers. The only
 * log line is "failed to reserve bip buffer write area" (logger "OruBio").
 *
 * Results follow the I/O convention: > 0 success or a byte count, 0 nothing
 * yet / timed out / would block, < 0 failure; waits return the index of the
 * signalled handle, ORU_BIO_WAIT_TIMEOUT (258) on time-out, -1 on failure.
 *
 * Results: Read and Peek give the bytes read (0 nothing yet, -1 closed or
 * failed), FillData the read result, Write the length or -1, the Wait
 * functions a handle's index, 258 (ORU_BIO_WAIT_TIMEOUT) or -1, FindMarker
 * an offset (0 also when absent); Event gives 0, Close and Uninit 1; the
 * others 1, 0 nothing yet or timed out, -1 failure.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruBio;
struct OruBipBuffer;

/* Layer types. */
#define ORU_BIO_TYPE_TCP 1u
#define ORU_BIO_TYPE_TLS 4u
#define ORU_BIO_TYPE_WEBSOCKET 7u
#define ORU_BIO_TYPE_TRANSPORT 0x20u
#define ORU_BIO_TYPE_MOCK 0x10000000u

/* The one flag bit: the bio's Uninit frees the layer object (`context`). */
#define ORU_BIO_FLAG_OWNER 0x10000u

/* Event flags of Event and Wait: the layers' readable handles, and the TCP
 * layer's second event. Callers pass ORU_BIO_EVENT_DEFAULT (5); bit 4 is not
 * tested by any layer. */
#define ORU_BIO_EVENT_READ 0x1u
#define ORU_BIO_EVENT_SECOND 0x2u
#define ORU_BIO_EVENT_DEFAULT 0x5u

/* Wait result on time-out. */
#define ORU_BIO_WAIT_TIMEOUT 258

/* The most handles a reactor holds. */
#define ORU_BIO_REACTOR_MAX 64

/* Control codes of OruBio_Call (pointer argument, integer argument). A layer
 * answers only its own codes and returns 0 for any other. */
enum OruBioControl
{
    /* TLS: host name (const char*, at most 255 characters) for server-name
     * indication and the verify callback; 1. */
    ORU_BIO_CTRL_SET_HOST_NAME = 1001,
    /* TLS: own certificate or NULL; the stored one is replaced by a clone; 1. */
    ORU_BIO_CTRL_SET_CERTIFICATE = 1004,
    /* TCP: attaches the connected socket; pointer = SOCKET* to the socket,
     * integer = read event (HANDLE) or 0 to let the layer make one. The
     * layer owns both from then on (rtc/tcp.h); 0. */
    ORU_BIO_CTRL_ATTACH_SOCKET = 1005,
    /* TCP: stores the attached socket through the pointer (SOCKET*); 0. */
    ORU_BIO_CTRL_GET_SOCKET = 1006,
    /* TLS and WebSocket: the certificate verify function and its context. */
    ORU_BIO_CTRL_SET_VERIFY_CALLBACK = 2001,
    /* TLS: copies the peer certificate (DER) into the pointer's buffer when
     * the integer size suffices; the certificate's length, -1 without a
     * session. */
    ORU_BIO_CTRL_GET_PEER_CERTIFICATE = 3001,
    /* WebSocket: stores its receive bip buffer through the pointer
     * (OruBipBuffer**); 0. */
    ORU_BIO_CTRL_GET_BIP_BUFFER = 3002,
};

/* The wait handles gathered from a chain for one wait. Lives on the caller's
 * stack. */
struct OruBioReactor
{
    uint32_t count;
    HANDLE handles[ORU_BIO_REACTOR_MAX];
};

/* The operation slots; the contract of each is that of its dispatcher
 * below. */
typedef int (*OruBioInitFn)(OruBio* bio, uint32_t flags);
typedef int (*OruBioUninitFn)(OruBio* bio);
typedef int (*OruBioEventFn)(OruBio* bio, OruBioReactor* reactor, uint32_t flags);
typedef int (*OruBioWaitFn)(OruBio* bio, uint32_t timeoutMs, uint32_t flags);
typedef int (*OruBioCallFn)(OruBio* bio, int code, void* pointer, intptr_t value);
typedef int (*OruBioReadFn)(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs);
typedef int (*OruBioWriteFn)(OruBio* bio, const void* data, size_t length, uint32_t flags);
typedef int (*OruBioPeekFn)(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs);
typedef int (*OruBioCloseFn)(OruBio* bio, uint32_t flags);
typedef int (*OruBioFillDataFn)(OruBio* bio, uint32_t timeoutMs);
typedef int (*OruBioWaitDataFn)(OruBio* bio, size_t size, uint32_t timeoutMs);
typedef const uint8_t* (*OruBioViewDataFn)(OruBio* bio, size_t size);
typedef int (*OruBioSeekDataFn)(OruBio* bio, size_t size);
typedef int (*OruBioFindMarkerFn)(OruBio* bio, const void* marker, size_t length);
typedef int (*OruBioWaitMarkerFn)(OruBio* bio, const void* marker, size_t length,
                                  uint32_t timeoutMs, size_t limit);

/* A layer's definition: a static constant published through the layer's
 * getter (OruTcpBio_Def and its siblings). Empty slots are NULL. */
struct OruBioDef
{
    uint32_t type;
    uint32_t flags;
    char name[64];
    OruBioInitFn Init;
    OruBioUninitFn Uninit;
    OruBioEventFn Event;
    OruBioWaitFn Wait;
    OruBioCallFn Call;
    OruBioReadFn Read;
    OruBioWriteFn Write;
    OruBioPeekFn Peek;
    OruBioCloseFn Close;
    OruBioFillDataFn FillData;
    OruBioWaitDataFn WaitData;
    OruBioViewDataFn ViewData;
    OruBioSeekDataFn SeekData;
    OruBioFindMarkerFn FindMarker;
    OruBioWaitMarkerFn WaitMarker;
};

/* One layer instance in a chain: its definition's copy, where type is an
 * ORU_BIO_TYPE_*, flags ORU_BIO_FLAG_OWNER or 0, name NUL-terminated, and
 * the operations those OruBio_New installs; then its links. */
struct OruBio : OruBioDef
{
    OruBio* next;  /* the bio below; NULL at the bottom */
    void* context; /* the layer object */
};

/* ---- Object functions ---- */

/* A zeroed bio with the definition's type, flags, name and operations; the
 * default Wait (OruStdBio_Wait) when the definition has none, and always the
 * six standard buffered operations, whatever the definition holds. `next`
 * and `context` start NULL. NULL for a NULL definition or when allocation
 * fails. */
ORU_MUST_CHECK OruBio* OruBio_New(const OruBioDef* def);

/* A new bio of def wrapping layer (its `context`), initialised with flags:
 * ORU_BIO_FLAG_OWNER hands the layer to the bio, 0 leaves it with the
 * caller. NULL when layer is NULL, the bio cannot be made or Init fails;
 * then the layer is untouched and still the caller's to free. */
ORU_MUST_CHECK OruBio* OruBio_NewOver(const OruBioDef* def, void* layer, uint32_t flags);

/* A new layer from make in a new bio of def (OruBio_NewOver); when the bio
 * cannot be made, the layer is given back to release and NULL returned. */
template <typename Layer>
ORU_MUST_CHECK OruBio* OruBio_NewWithLayer(const OruBioDef* def, Layer* (*make)(void),
                                           void (*release)(Layer*), uint32_t flags)
{
    Layer* layer = make();
    OruBio* bio = OruBio_NewOver(def, layer, flags);
    if (!bio)
        release(layer);
    return bio;
}

/* Runs Uninit, then frees the record. NULL does nothing. */
void OruBio_Free(OruBio* bio);

/* From bio down to the bottom of its chain: remembers `next`, runs Close
 * with 0 and Uninit, frees the record. NULL does nothing. */
void OruBio_ChainFree(OruBio* bio);

/* Accessors; each tolerates NULL (0, FALSE or NULL). */
uint32_t OruBio_GetType(OruBio* bio);
uint32_t OruBio_GetFlags(OruBio* bio);
ORU_MUST_CHECK BOOL OruBio_IsOwner(OruBio* bio);
const char* OruBio_GetName(OruBio* bio);
OruBio* OruBio_GetNext(OruBio* bio);
void OruBio_SetNext(OruBio* bio, OruBio* next);
void* OruBio_GetContext(OruBio* bio);
void OruBio_SetContext(OruBio* bio, void* context);

/* The first bio of that type from bio downward, or NULL. */
OruBio* OruBio_FindByType(OruBio* bio, uint32_t type);

/* The numeric text of the peer address of the TCP bio from bio downward
 * (OruSocket_PeerText); FALSE when there is none or it has no peer. */
ORU_MUST_CHECK BOOL OruBio_PeerText(OruBio* bio, char* text, size_t size);

/* The receive bip buffer that Call ORU_BIO_CTRL_GET_BIP_BUFFER hands out,
 * or NULL (only WebSocket bios carry one). */
OruBipBuffer* OruBio_GetBipBuffer(OruBio* bio);

/* ---- Operation dispatchers ----
 * Each calls the slot of the same name with the bio first and returns its
 * result unchanged. A NULL bio or an empty slot gives -1 (NULL for
 * ViewData) instead of a call through a NULL pointer. */

/* ORs flags into the bio (ORU_BIO_FLAG_OWNER or 0) and binds the layer to
 * it; 1, or -1 when a resource could not be made. */
ORU_MUST_CHECK int OruBio_Init(OruBio* bio, uint32_t flags);
/* Releases per-bio resources, and the layer object when owner; 1. */
int OruBio_Uninit(OruBio* bio);
/* Adds the layer's wait handles to the reactor and forwards to `next`; 0. */
int OruBio_Event(OruBio* bio, OruBioReactor* reactor, uint32_t flags);
/* Waits for any handle gathered by Event: its index, 258 or -1. */
ORU_MUST_CHECK int OruBio_Wait(OruBio* bio, uint32_t timeoutMs, uint32_t flags);
/* See OruBioControl. */
int OruBio_Call(OruBio* bio, int code, void* pointer, intptr_t value);
/* Bytes read (> 0); 0 when nothing arrived in time or it would block; -1
 * when the peer closed or on error. */
ORU_MUST_CHECK int OruBio_Read(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs);
/* All bytes written (the length), or -1. */
ORU_MUST_CHECK int OruBio_Write(OruBio* bio, const void* data, size_t length, uint32_t flags);
/* Like Read, without consuming. */
ORU_MUST_CHECK int OruBio_Peek(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs);
/* Shuts the layer down (TLS closes `next` too); 1. */
int OruBio_Close(OruBio* bio, uint32_t flags);
ORU_MUST_CHECK int OruBio_FillData(OruBio* bio, uint32_t timeoutMs);
ORU_MUST_CHECK int OruBio_WaitData(OruBio* bio, size_t size, uint32_t timeoutMs);
const uint8_t* OruBio_ViewData(OruBio* bio, size_t size);
int OruBio_SeekData(OruBio* bio, size_t size);
ORU_MUST_CHECK int OruBio_FindMarker(OruBio* bio, const void* marker, size_t length);
ORU_MUST_CHECK int OruBio_WaitMarker(OruBio* bio, const void* marker, size_t length,
                                     uint32_t timeoutMs, size_t limit);

/* ---- Standard operations, installed by OruBio_New ---- */

/* Gathers the bio's handles with Event(flags) into a reactor on the stack
 * and waits for any of them: the index, 258 or -1. */
ORU_MUST_CHECK int OruStdBio_Wait(OruBio* bio, uint32_t timeoutMs, uint32_t flags);

/* The most the buffered operations below read past the bytes waited for:
 * a peer's bytes come in as they are needed rather than as fast as it sends
 * them, so a layer that checks a frame's header before its payload (the
 * WebSocket layer) never holds megabytes of a frame it then refuses. */
#define ORU_BIO_READ_AHEAD 0x10000u

/* Reads once from `next` into the largest contiguous free area of the
 * receive buffer (without growing it), at most ORU_BIO_READ_AHEAD bytes,
 * and commits what came: the read result; -1 without `next`, buffer or
 * free area. */
ORU_MUST_CHECK int OruStdBio_FillData(OruBio* bio, uint32_t timeoutMs);

/* 1 once at least size bytes are buffered (the buffer grows to make room
 * first; each read takes at most ORU_BIO_READ_AHEAD bytes past size), 0
 * when the time-out runs out, -1 on failure (also when the room cannot be
 * made, with the logged error). */
ORU_MUST_CHECK int OruStdBio_WaitData(OruBio* bio, size_t size, uint32_t timeoutMs);

/* Pointer to size contiguous buffered bytes, or NULL. */
const uint8_t* OruStdBio_ViewData(OruBio* bio, size_t size);

/* Consumes size buffered bytes; 1 (0 without buffer or `next`). */
ORU_MUST_CHECK int OruStdBio_SeekData(OruBio* bio, size_t size);

/* The offset of the first match of the marker in the buffered bytes; 0 when
 * absent, for an empty marker, or when fewer bytes than the marker are
 * buffered (so a match at offset 0 also reads as 0); -1 without `next`. */
ORU_MUST_CHECK int OruStdBio_FindMarker(OruBio* bio, const void* marker, size_t length);

/* 1 once FindMarker finds the marker, 0 when the time-out runs out, -1 on
 * failure, ORU_BIO_MARKER_TOO_FAR when limit bytes (0: no limit) are
 * buffered without it: a peer that never ends its head is not read into the
 * whole buffer. Between reads it waits on the lower layers' handles, so it
 * never spins on a layer whose Read does not block. */
#define ORU_BIO_MARKER_TOO_FAR (-2)
ORU_MUST_CHECK int OruStdBio_WaitMarker(OruBio* bio, const void* marker, size_t length,
                                        uint32_t timeoutMs, size_t limit);

/* ---- Reactor ---- */

/* Zero the set. */
void OruBioReactor_Init(OruBioReactor* reactor);
void OruBioReactor_Uninit(OruBioReactor* reactor);

/* Appends the handle: 1, or 0 when the set already holds 64 (or for a NULL
 * reactor or handle), leaving it unchanged. */
int OruBioReactor_AddEvent(OruBioReactor* reactor, HANDLE handle);

/* Waits for any handle of the set: its index, 258 on time-out, -1 on failure
 * (also for an empty set). Auto-reset events of utils/event.h are claimed as
 * their waits do. */
ORU_MUST_CHECK int OruBioReactor_Wait(OruBioReactor* reactor, uint32_t timeoutMs);
