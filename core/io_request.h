/*
 * I/O request packets (IRPs), their buffers and the locked queue that holds
 * pending ones. The channel manager, its channels, the channel host, the
 * channel proxies and the service layer hand work to each other as IRPs:
 * what is asked, an input and an output buffer, and how the request is
 * completed and freed. Workers keep pending IRPs in an OruIoQueue, whose
 * data event is signalled while it holds requests.
 *
 * Ownership: a buffer or IRP record with bit 0 of its flags lives on the
 * heap and is released through its own free function; a record without it
 * belongs to whatever holds it. Data with buffer bit 1 belongs to the
 * buffer and is released with the buffer's free function; data without it
 * is borrowed and never released by the buffer. Buffers embedded in an IRP
 * are never released as records, whatever their bit 0 says. IRPs and
 * buffers have no lock: an IRP belongs to one party at a time, which the
 * transfer functions express. The queue may be used from any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Buffer flags. */
#define ORU_IO_BUFFER_FLAG_HEAP 0x00000001u  /* the record is on the heap */
#define ORU_IO_BUFFER_FLAG_OWNED 0x00000002u /* the buffer owns its data */

/* Request flags; bits 2 and 3 belong to the channel layer. */
#define ORU_IO_REQUEST_FLAG_HEAP 0x00000001u
#define ORU_IO_REQUEST_FLAG_CHANNEL_MASK 0x0000000Cu

/* Request kinds. */
#define ORU_IO_REQUEST_SEND 1
#define ORU_IO_REQUEST_RECV 2
#define ORU_IO_REQUEST_INIT_BEGIN 3
#define ORU_IO_REQUEST_INIT_FINISH 4
#define ORU_IO_REQUEST_REGISTER 5
#define ORU_IO_REQUEST_UNREGISTER 6
#define ORU_IO_REQUEST_OPEN 7
#define ORU_IO_REQUEST_CLOSE 8
#define ORU_IO_REQUEST_START 9
#define ORU_IO_REQUEST_STOP 10
#define ORU_IO_REQUEST_SUSPEND 11
#define ORU_IO_REQUEST_RESUME 12
#define ORU_IO_REQUEST_ACCESS 13

/* The release function of a buffer or IRP; the standard one is free(). */
typedef void (*OruIoFreeFn)(void* pointer);

struct _ORU_IO_REQUEST;
/* Called by whoever finishes a request; the default releases the IRP
 * (OruIoRequest_Free) and returns 1. */
typedef int (*OruIoCompleteFn)(struct _ORU_IO_REQUEST* irp);

/* The layouts are shared with the service layer, which keeps its own IRPs
 * in the same form; they are declared here only. */
typedef struct _ORU_IO_BUFFER
{
    uint32_t flags;
    uint32_t size; /* data bytes */
    uint8_t* data;
    OruIoFreeFn free; /* releases owned data, and the record with bit 0 */
} ORU_IO_BUFFER;

typedef struct _ORU_IO_REQUEST
{
    uint32_t flags;
    uint32_t type; /* ORU_IO_REQUEST_* */
    ORU_IO_BUFFER input;
    ORU_IO_BUFFER output;
    OruIoCompleteFn complete;
    OruIoFreeFn free; /* releases the record when flags bit 0 is set */
    uint32_t info;
    int32_t status; /* 1 after OruIoRequest_Init */
    void* caller;
    void* callee;
} ORU_IO_REQUEST;

static_assert(sizeof(ORU_IO_BUFFER) == 8 + 2 * sizeof(void*), "I/O buffer layout");
static_assert(sizeof(ORU_IO_REQUEST) == 8 + 2 * sizeof(ORU_IO_BUFFER) + 8 + 4 * sizeof(void*),
              "I/O request layout");

/* "Send", "Recv", "InitBegin", "InitFinish", "Register", "Unregister",
 * "Open", "Close", "Start", "Stop", "Suspend", "Resume", "Access" for 1 to
 * 13, "Unknown" otherwise. Static text. */
const char* OruIoRequest_GetTypeName(uint32_t type);

/* ---- Buffers ---- */

/* Clears size, flags, data and free function; NULL does nothing. */
void OruIoBuffer_Zero(ORU_IO_BUFFER* buffer);

/* Clears the buffer and installs the standard release. */
void OruIoBuffer_Init(ORU_IO_BUFFER* buffer);

/* A heap buffer record with flags 1 and the standard release; NULL when
 * memory is short. */
ORU_MUST_CHECK ORU_IO_BUFFER* OruIoBuffer_New(void);

/* Releases owned data through the free function (the standard release when
 * none is installed) and clears data, size and bit 1 (borrowed data is left
 * alone); then releases a heap record (bit 0). NULL does nothing. */
void OruIoBuffer_Free(ORU_IO_BUFFER* buffer);

/* Hands the source's data to the destination. An owning source gives its
 * data, size, flags and free function and loses bit 1; a borrowing source
 * is copied: the destination gets its own heap copy of size bytes (NULL for
 * size 0), the standard release and bit 1. The destination keeps its own
 * bit 0, and data it held before is not released. FALSE, with both records
 * unchanged, when the copy cannot be made or a borrowing source has size
 * bytes but no data. */
ORU_MUST_CHECK BOOL OruIoBuffer_Transfer(ORU_IO_BUFFER* destination, ORU_IO_BUFFER* source);

/* A new heap buffer (bit 0, and bit 1 from the transfer) that takes the
 * source's data as OruIoBuffer_Transfer does; NULL on failure. */
ORU_MUST_CHECK ORU_IO_BUFFER* OruIoBuffer_Duplicate(ORU_IO_BUFFER* source);

/* ---- Requests ---- */

/* Clears every field; NULL does nothing. */
void OruIoRequest_Zero(ORU_IO_REQUEST* irp);

/* Clears the IRP, installs the default complete function and the standard
 * release (on the IRP and on both buffers), and sets status to 1. */
void OruIoRequest_Init(ORU_IO_REQUEST* irp);

/* A zeroed heap IRP with flags 1 and the standard release; NULL when
 * memory is short. */
ORU_MUST_CHECK ORU_IO_REQUEST* OruIoRequest_New(void);

/* Releases the owned data of input and output and clears their data and
 * size (borrowed data is left alone); then releases a heap IRP (bit 0)
 * through its free function. NULL does nothing. */
void OruIoRequest_Free(ORU_IO_REQUEST* irp);

/* The default complete function: OruIoRequest_Free(irp), then 1. */
ORU_MUST_CHECK int OruIoRequest_CompleteDefault(ORU_IO_REQUEST* irp);

/* Stores status and calls the IRP's complete function (the default when
 * none is installed); returns its result. -1 for NULL. The IRP may be gone
 * when this returns. */
int OruIoRequest_Complete(ORU_IO_REQUEST* irp, int32_t status);

/* Copies the whole source into the destination, which keeps its own free
 * function and bit 0 (its flags become its old flags with the source's
 * flags other than bit 0 added), then settles each buffer as
 * OruIoBuffer_Transfer does. FALSE, with both records unchanged, when a
 * copy cannot be made. */
ORU_MUST_CHECK BOOL OruIoRequest_Transfer(ORU_IO_REQUEST* destination, ORU_IO_REQUEST* source);

/* A new heap IRP into which the source is transferred; NULL (the new IRP
 * released) on failure. */
ORU_MUST_CHECK ORU_IO_REQUEST* OruIoRequest_Duplicate(ORU_IO_REQUEST* source);

/* ---- Queue ---- */

typedef struct OruIoQueue OruIoQueue;

/* Called inside the queue's lock when it changes between empty (TRUE) and
 * non-empty (FALSE). The default sets the empty event and resets the data
 * event, or the reverse. A callback must not call back into the queue. */
typedef void (*OruIoQueueStateFn)(OruIoQueue* queue, BOOL empty, void* context);

#define ORU_IO_QUEUE_INITIAL_CAPACITY 32

/* A queue with capacity 32, its lock, the default state callback, the
 * empty event (manual reset, signalled) and the data event (manual reset,
 * not signalled); NULL, with everything made released, on failure. */
ORU_MUST_CHECK OruIoQueue* OruIoQueue_New(void);

/* Releases the lock, the items, the events and the queue. The buffers of
 * IRPs still queued are not released. NULL does nothing. No other thread
 * may use the queue any more. */
void OruIoQueue_Free(OruIoQueue* queue);

/* Appends a copy of the IRP record, which takes over what the record owns;
 * doubles the capacity when full, keeping the order. TRUE, or FALSE for
 * NULL arguments or when the ring cannot grow. */
ORU_MUST_CHECK BOOL OruIoQueue_Enqueue(OruIoQueue* queue, const ORU_IO_REQUEST* irp);

/* Moves the oldest request into the caller's record with
 * OruIoRequest_Transfer and clears its slot. FALSE when the queue is NULL
 * or empty (irp untouched), or when the transfer cannot copy a borrowed
 * buffer (the request stays queued). */
ORU_MUST_CHECK BOOL OruIoQueue_Dequeue(OruIoQueue* queue, ORU_IO_REQUEST* irp);

/* Replaces the state callback (NULL restores the default). Call before
 * other threads use the queue. */
void OruIoQueue_SetStateCallback(OruIoQueue* queue, OruIoQueueStateFn callback, void* context);

/* The manual-reset events: signalled while empty / while holding requests.
 * The queue owns them; NULL for a NULL queue. */
HANDLE OruIoQueue_GetEmptyEvent(OruIoQueue* queue);
HANDLE OruIoQueue_GetDataEvent(OruIoQueue* queue);

/* Requests held, and the ring's capacity; 0 for NULL. Taken under the lock. */
size_t OruIoQueue_GetCount(OruIoQueue* queue);
size_t OruIoQueue_GetCapacity(OruIoQueue* queue);
