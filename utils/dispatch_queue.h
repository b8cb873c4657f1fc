/*
 * Dispatch queue: lets any thread ask the thread that owns an object to run
 * a function for it, asynchronously or synchronously. The owner thread waits
 * on the queue's event among its other handles, takes one message at a time
 * and runs it (OruThreadLoop_Run does this); when it stops it posts the quit
 * message and drains what is left, so no synchronous caller stays blocked.
 * The RPC connection thread, the directory client's thread and the front
 * end's channel host each own one.
 *
 * Any thread may post; only the owner thread runs OruDispatch_Exec and
 * OruDispatch_Drain. Messages sit in a ring of fixed records that doubles
 * when full. Once the queue is quitting, every post except an asynchronous
 * quit message is refused, and the check is made under the queue's lock
 * together with the post, so a message is either in the ring before the
 * quit message (and runs) or refused: a synchronous caller never waits for a
 * message nobody will run.
 *
 * Results: OruDispatch_Call returns 0 when an asynchronous message was
 * posted, 1 when a synchronous one has run, -1 on failure. Warnings go to the
 * "OruDispatch" log tag.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruDispatchQueue;

/* The id of the quit message. */
#define ORU_DISPATCH_QUIT (-1)

/* Runs on the owner thread with the message's id and parameters. */
typedef void (*OruDispatchHandler)(int32_t id, void* param1, void* param2);

/* One message of the ring. */
struct OruDispatchMessage
{
    int32_t id;                 /* the caller's operation code; ORU_DISPATCH_QUIT ends the loop */
    void* param1;               /* first argument */
    void* param2;               /* second argument */
    HANDLE event;               /* set after the handler ran (synchronous calls), or NULL */
    OruDispatchHandler handler; /* run on the owner thread; may be NULL */
    uint8_t synchronous;        /* the caller waits on event */
    uint32_t callerThread;      /* the posting thread */
};

/* An empty queue of 32 slots, label copied (NULL allowed), flag kept for the
 * creator. NULL when an allocation, the lock or the event fails (nothing is
 * left allocated). */
ORU_MUST_CHECK OruDispatchQueue* OruDispatchQueue_New(const char* label, int32_t flag);

/* Frees the queue; pending messages are dropped without running, so the
 * owner quits and drains it first. NULL does nothing. */
void OruDispatchQueue_Free(OruDispatchQueue* queue);

/* Records the owner thread (0: the calling thread). */
void OruDispatchQueue_SetOwner(OruDispatchQueue* queue, uint32_t threadId);

/* The owner thread id (0 until set); TRUE when called on the owner thread. */
uint32_t OruDispatchQueue_GetOwner(OruDispatchQueue* queue);
ORU_MUST_CHECK BOOL OruDispatchQueue_IsOwner(OruDispatchQueue* queue);

/* The manual-reset event, set while messages are pending; the label. */
HANDLE OruDispatchQueue_GetEvent(OruDispatchQueue* queue);
const char* OruDispatchQueue_GetLabel(OruDispatchQueue* queue);

/* The flag given at creation. */
ORU_MUST_CHECK int32_t OruDispatchQueue_GetFlag(OruDispatchQueue* queue);

/* Posts {id, param1, param2, handler} from the calling thread.
 * Asynchronous: 0 when posted, -1 otherwise.
 * Synchronous: waits until the handler has run, then 1; -1 when the message
 * could not be posted or the wait failed. Made on the owner thread, the call
 * logs the warning "OruDispatch_Call: deadlock detected" (the owner cannot
 * wait for itself) and runs the handler directly instead.
 * -1 at once for a NULL queue and, once the queue is quitting, for every
 * call other than an asynchronous quit message. */
ORU_MUST_CHECK int OruDispatch_Call(OruDispatchQueue* queue, int32_t id, void* param1, void* param2,
                                    OruDispatchHandler handler, BOOL synchronous);

/* Copies the message into the ring, growing it when full, and sets the
 * event. FALSE when the ring cannot grow, or when the queue is quitting and
 * the message is not an asynchronous quit message. */
ORU_MUST_CHECK BOOL OruDispatch_Enqueue(OruDispatchQueue* queue, const OruDispatchMessage* message);

/* Moves the oldest message into *message and clears its slot; resets the
 * event when it was the last. FALSE when the queue is empty. */
ORU_MUST_CHECK BOOL OruDispatch_Dequeue(OruDispatchQueue* queue, OruDispatchMessage* message);

/* Runs the message's handler (when set) with (id, param1, param2), then sets
 * its completion event (when set). FALSE for the quit message, TRUE
 * otherwise. Owner thread. */
ORU_MUST_CHECK BOOL OruDispatch_Exec(OruDispatchQueue* queue, const OruDispatchMessage* message);

/* Marks the queue quitting and posts the quit message (param1 = value) in
 * one step under the lock; logs "failed to call ORU_DISPATCH_QUIT" when it
 * cannot be posted. Any thread; later calls are refused. */
void OruDispatch_Quit(OruDispatchQueue* queue, void* value);

/* Only while quitting: takes every pending message in order, runs its
 * handler and sets its completion event, so every synchronous caller is
 * released. 1; -1 for a NULL queue or one that is not quitting (nothing
 * runs). Owner thread. */
ORU_MUST_CHECK int OruDispatch_Drain(OruDispatchQueue* queue);

/* The calling thread's system-wide id: unique among the live threads of the
 * system, never 0. The owner and caller ids of dispatch and timer queues are
 * these ids. */
uint32_t OruGetCurrentThreadId(void);

/* The owner word of a dispatch or timer queue: the id of the thread that
 * runs the queue, 0 for none. Set stores threadId, or the calling thread's
 * id for 0; Get reads it; IsCurrent tells whether it names the calling
 * thread. Any thread: the word is accessed atomically. */
void OruThreadOwner_Set(uint32_t* owner, uint32_t threadId);
uint32_t OruThreadOwner_Get(uint32_t* owner);
BOOL OruThreadOwner_IsCurrent(uint32_t* owner);

/* Names the calling thread for debuggers and process listings (cut to the
 * 15 bytes the system keeps). NULL does nothing. */
void OruSetThreadName(const char* name);
