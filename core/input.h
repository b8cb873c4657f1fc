/*
 * Input and mouse: every session owns one OruInput, created by the session
 * record with the session's side.
 *
 * Viewing side: the queue between the window that produces keyboard and
 * mouse events and the session's send thread, the view-only switch, and
 * the turning of the sharer's MOUSE messages (cursor position, cursor
 * shape, mouse state) into calls to the session window.
 * Sharing side: whether input from the viewer may reach the machine
 * (allowed by access control, enabled by the viewer's mouse mode, not
 * suspended while sharing is suspended), the input actions the sharer
 * offers, and the sending of the machine's cursor position, shape and
 * mouse state.
 *
 * Threads: the queue is filled by the owner's threads and emptied by the
 * send thread; every queue operation holds the queue lock (taken alone,
 * never with another lock), and the queue event tells the send thread that
 * events wait. The flags and mouse fields are atomic: written by the
 * receive thread or the owner, read anywhere. The action list is set by
 * the capability exchange before the session is Active.
 *
 * Callbacks (OruInput_RegisterCallback; handlers are cast back to these;
 * an unregistered one is not called):
 *   "OnMousePosition" void (void* context, OruInput*, uint8_t flags,
 *                     int32_t x, int32_t y): viewing side, MOUSE subtype 1
 *   "OnMouseCursor"   void (void* context, OruInput*, ORU_MOUSE_CURSOR_DEF*):
 *                     viewing side, subtype 2; the definition's blocks are
 *                     freed after the call, so the handler copies what it
 *                     keeps
 *   "OnMouseState"    void (void* context, OruInput*, uint8_t state):
 *                     viewing side, subtype 4
 *   "OnMouseMode"     void (void* context, OruInput*, uint8_t mode):
 *                     sharing side, subtype 3
 *   "Write"           OruWriteCallback: every MOUSE frame this object sends
 *
 * Results: OruInput_GetQueueSize and OruInput_GetQueueCapacity give counts;
 * OruInput_ClearMessages always 0; OruInputActionList_Add 1, or 0 when the
 * list is full; the mouse calls 0 on the side that does not send them; the
 * others 1 or -1.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto_graphics.h"
#include "core/shared_hooks.h"
#include "utils/callback.h"
#include "utils/stream.h"

typedef struct oru_input OruInput;

#define ORU_INPUT_SIDE_VIEWER 0
#define ORU_INPUT_SIDE_SHARER 1

/* The queue starts with this many slots and doubles when full, up to the
 * maximum; past it an event is refused. */
#define ORU_INPUT_QUEUE_INITIAL_CAPACITY 32
#define ORU_INPUT_QUEUE_MAX_CAPACITY 65536

#define ORU_INPUT_MAX_ACTIONS 255
/* Action flags bit 0: the action is disabled. */
#define ORU_INPUT_ACTION_FLAG_DISABLED 0x0001

#pragma pack(push, 1)
/* One offered input action; also the wire form in the input capability
 * set. */
typedef struct _ORU_INPUT_ACTION_DEF
{
    uint16_t actionId;
    uint16_t flags;
} ORU_INPUT_ACTION_DEF;

/* The list of input actions, as the capability set carries it. */
typedef struct _ORU_INPUT_ACTION_LIST
{
    uint8_t count;
    ORU_INPUT_ACTION_DEF actions[ORU_INPUT_MAX_ACTIONS];
} ORU_INPUT_ACTION_LIST;
#pragma pack(pop)
static_assert(sizeof(ORU_INPUT_ACTION_DEF) == 4, "an input action is 4 bytes");
static_assert(sizeof(ORU_INPUT_ACTION_LIST) == 1 + 255 * 4, "packed input action list");

/* ---- Life cycle ---- */

/* A new object for side 0 (viewing) or 1 (sharing): enabled, not allowed,
 * not suspended, an empty queue of 32 zero-filled slots with its lock and
 * event. NULL (nothing left behind) on any failure. */
ORU_MUST_CHECK OruInput* OruInput_New(uint8_t side);

/* Deletes the lock, closes the event, frees the queue and the object; NULL
 * does nothing. No other thread may use the object any more. */
void OruInput_Free(OruInput* input);

/* Sets one callback by name; FALSE with a warning for an unknown name. */
ORU_MUST_CHECK BOOL OruInput_RegisterCallback(OruInput* input, const char* name,
                                              OruCallbackProc function, void* context);

/* ---- The event queue ---- */

/* The bytes of an event record that its subtype uses, which is what the
 * queue keeps: mouse 14, scroll 14, keyboard 10, unicode 12, toggle 10,
 * action 10. Any other subtype logs the warning "Unknown input msg type :
 * typeId -> %d" and gives 14. */
size_t OruInput_ValidateInputMsgSize(const ORU_INPUT_EVENT* event);

/* Queues a copy of the event's used bytes (the rest of the slot zero),
 * growing the queue when full, and sets the queue event. 1, or -1 for a
 * NULL argument or when the queue cannot grow (the events held stay). */
ORU_MUST_CHECK int OruInput_DispatchMessage(OruInput* input, const ORU_INPUT_EVENT* event);

/* Takes the oldest event: 1, or -1 when the queue is empty (or NULL). */
ORU_MUST_CHECK int OruInput_GetMessage(OruInput* input, ORU_INPUT_EVENT* event);

/* Takes the n oldest events into events[0..n-1]: 1 when at least n were
 * queued; otherwise -1 and nothing is taken. */
ORU_MUST_CHECK int OruInput_GetMessages(OruInput* input, ORU_INPUT_EVENT* events, size_t n);

/* A copy of the oldest event, taken from the queue when remove is TRUE:
 * TRUE, or FALSE when the queue is empty. */
ORU_MUST_CHECK BOOL OruInput_PeekMessage(OruInput* input, ORU_INPUT_EVENT* event, BOOL remove);

/* Drops every queued event and resets the queue event. 0. */
ORU_MUST_CHECK int OruInput_ClearMessages(OruInput* input);

/* The number of queued events (0 for NULL), and the queue's capacity. */
ORU_MUST_CHECK int32_t OruInput_GetQueueSize(OruInput* input);
ORU_MUST_CHECK int32_t OruInput_GetQueueCapacity(OruInput* input);

/* The manual-reset event, signalled while events are queued. */
HANDLE OruInput_GetQueueEvent(OruInput* input);

/* ---- Flags ---- */

ORU_MUST_CHECK BOOL OruInput_IsAllowed(const OruInput* input);
void OruInput_SetAllowed(OruInput* input, BOOL allowed);
void OruInput_SetEnabled(OruInput* input, BOOL enabled);
void OruInput_SetSuspended(OruInput* input, BOOL suspended);
ORU_MUST_CHECK BOOL OruInput_IsSuspended(const OruInput* input);

/* Allowed AND enabled AND NOT suspended: whether input may reach the
 * shared machine. FALSE for NULL. */
ORU_MUST_CHECK BOOL OruInput_IsEnabled(const OruInput* input);

/* The view-only switch. While suspended nothing changes. Otherwise enabled
 * flips, and on the viewing side the new mouse mode (3 when input became
 * disabled, 1 when it became enabled) is stored and sent as MOUSE subtype
 * 3. 1 (-1 for NULL). */
ORU_MUST_CHECK int OruInput_ToggleViewOnlyMode(OruInput* input);

/* The last mouse mode and state stored (0 before any). */
uint8_t OruInput_GetMouseMode(const OruInput* input);
uint8_t OruInput_GetMouseState(const OruInput* input);

/* ---- MOUSE messages ---- */

/* Viewing side: stores the mode and sends MOUSE subtype 3, 1. Sharing
 * side: 0. NULL: -1. */
ORU_MUST_CHECK int OruInput_SetMouseMode(OruInput* input, uint8_t mode);

/* Sharing side: stores the state and sends MOUSE subtype 4, 1. Viewing
 * side: 0. NULL: -1. */
ORU_MUST_CHECK int OruInput_SetMouseState(OruInput* input, uint8_t state);

/* Sharing side: sends MOUSE subtype 1 with the flags and position; the
 * "Write" result (-1 when nothing could be sent). Viewing side 0, NULL -1. */
ORU_MUST_CHECK int OruInput_SendMousePosition(OruInput* input, uint8_t flags, int16_t x, int16_t y);

/* Sharing side: sends MOUSE subtype 2 with the definition; a side above 96
 * pixels sets the long-lengths flag in the caller's definition. The "Write"
 * result, -1 when the definition cannot be written. Viewing side 0, NULL
 * -1. */
ORU_MUST_CHECK int OruInput_SendMouseCursor(OruInput* input, ORU_MOUSE_CURSOR_DEF* cursor);

/* Handles a received MOUSE body; always 1 (an unreadable body, or a
 * subtype meant for the other side, is ignored; cursor blocks read are
 * always freed). Viewing side: subtype 1 fires "OnMousePosition", 2
 * "OnMouseCursor", 4 stores the state and fires "OnMouseState". Sharing
 * side: subtype 3 stores the mode, sets enabled = (mode != 3), logs
 * "MouseMode: %d enabled: %d allowed: %d" and fires "OnMouseMode". */
ORU_MUST_CHECK int OruInput_RecvMouseMsg(OruInput* input, OruStream* stream);

/* ---- Input actions ---- */

/* Copies the list's count and entries: 1, or -1 for NULL. */
ORU_MUST_CHECK int OruInput_SetActionList(OruInput* input, const ORU_INPUT_ACTION_LIST* list);

/* TRUE when the first entry with that id has flags bit 0 clear; FALSE when
 * it is set or there is no entry. */
ORU_MUST_CHECK BOOL OruInput_IsActionEnabled(const OruInput* input, uint16_t actionId);

/* Appends {id, flags}: 1, or 0 when the list already holds 255 entries (or
 * is NULL). */
int OruInputActionList_Add(ORU_INPUT_ACTION_LIST* list, uint16_t actionId, uint16_t flags);

/* The first entry with that id, or NULL. */
ORU_INPUT_ACTION_DEF* OruInputActionList_Find(ORU_INPUT_ACTION_LIST* list, uint16_t actionId);

/* Copies count and entries; nothing for a NULL argument. */
void OruInputActionList_Copy(ORU_INPUT_ACTION_LIST* destination, const ORU_INPUT_ACTION_LIST* list);
