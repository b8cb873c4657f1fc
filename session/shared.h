/*
 * The shared session record (`OruShared`): what a viewing session
 * (session/sharee.h) and a sharing session have in common. It owns the
 * sub-objects that speak parts of the protocol (authentication, input,
 * capabilities, access control, surface manager, sharing suspend and
 * resume), the session's receive and send threads and the stop event that
 * ends them, the transport and the write lock through which every frame
 * leaves the session. The
 * roles embed the record after their public head and call Init and Uninit
 * from their New and Free.
 *
 * Threads: the state, closing and status words are atomic: written by the
 * thread that runs the connection sequence (then the receive thread) and by
 * a local close, read anywhere. The write lock is the record's only lock;
 * it is held for one transport send and nothing else is taken under it.
 * The sharer's graphics-update lock, when held, is taken before it.
 *
 * Results: OruShared_TransportWrite and OruShared_SendMsg give the
 * transport's send result (the byte count, or -1); OruShared_RecvMsg gives
 * 1 (frame buffered), 0 (not yet) or a negative value; the others 1 or
 * TRUE/FALSE as written.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "core/access_control.h"
#include "core/input.h"
#include "core/proto.h"
#include "core/shared_hooks.h"
#include "core/sharing.h"
#include "core/surface_manager.h"
#include "utils/attributes.h"

/* Sides. */
#define ORU_SHARED_SIDE_SHAREE 0
#define ORU_SHARED_SIDE_SHARER 1

/* `OruSharedState`. */
enum OruSharedState : int32_t
{
    ORU_SHARED_STATE_INITIAL = 0,
    ORU_SHARED_STATE_HANDSHAKE = 1,
    ORU_SHARED_STATE_NEGOTIATE = 2,
    ORU_SHARED_STATE_AUTHENTICATE = 3,
    ORU_SHARED_STATE_ASSOCIATE = 4,
    ORU_SHARED_STATE_CAPABILITIES = 5,
    ORU_SHARED_STATE_CHANNELS = 6,
    ORU_SHARED_STATE_ACTIVE = 7,
    ORU_SHARED_STATE_FINAL = 8,
};

/* The closing word: not yet decided, ended by the peer or an error, closed
 * locally. */
#define ORU_SHARED_CLOSING_UNSET (-1)
#define ORU_SHARED_CLOSING_REMOTE 0
#define ORU_SHARED_CLOSING_LOCAL 1

/* How long the receive path waits for the rest of a started frame. */
#define ORU_SHARED_RECV_TIMEOUT 10000u

/* Fills a record whose side the role has set (and, for a viewing session,
 * its settings): stop event, receive-ended event, sub-objects with their
 * "Write" callbacks and back references, the application reference, the
 * write lock. FALSE when a step fails; the caller then calls
 * OruShared_Uninit and frees the object. Installs the record's hook table
 * (core/shared_hooks.h) on first use. */
ORU_MUST_CHECK BOOL OruShared_Init(OruShared* shared);

/* Frees sharing, auth, input, capabilities, access control and surface
 * manager, closes the stop and receive-ended events, releases the
 * application reference, frees the certificate and key file texts and
 * deletes the write lock. Skips what was never made; leaves transport,
 * settings, channel manager and channel info to the role. NULL does
 * nothing. */
void OruShared_Uninit(OruShared* shared);

/* The state; Final for NULL. */
int32_t OruShared_GetState(const OruShared* shared);

/* "Initial" ... "Final" for 0 to 8, "Unknown" otherwise. Static text. */
const char* OruShared_GetStateName(int32_t state);

/* Sends the bytes on the session's transport under the write lock: the
 * transport's result; -1 for NULL or without a transport. Any thread. */
ORU_MUST_CHECK int OruShared_TransportWrite(void* shared, const uint8_t* data, size_t length);

/* Sends frame->frame for frame->frame_length bytes (a frame closed by
 * OruProto_Epilogue) under the write lock; as TransportWrite. */
ORU_MUST_CHECK int OruShared_SendMsg(OruShared* shared, const ORU_MSG_FRAME* frame);

/* Frames one message with the body writer and sends it under the write
 * lock (OruProto_SendMsg with OruShared_TransportWrite); the send result,
 * or -1 when the message cannot be built. */
ORU_MUST_CHECK int OruShared_WriteMsg(OruShared* shared, uint8_t type, OruProtoWriteFn writer,
                                      void* record, size_t initialSize);

/* The largest body the sharing side takes before the session is Active.
 * What a viewer sends until then is small and bounded by its records: a
 * CAPABILITIES at its limits (16 surfaces, 255 codec, input-action and
 * access definitions, the 404-byte system information) or a CHANNEL list of
 * 256 named channels stays below 20 KiB, SRP and delegated-credential tokens
 * below 2 KiB; every one of them therefore travels with the short header,
 * whose bodies stop below 64 KiB. A longer announcement from a peer that may
 * not even have authenticated is refused before anything is buffered for
 * it, so a pending session never holds more than one such frame. */
#define ORU_SHARED_PRE_ACTIVE_MAX_BODY (ORU_FRAME_SHORT_LIMIT - 1u)

/* Receiver only: 1 with frame filled (pointing into the transport's receive
 * buffer, nothing consumed) when a whole frame is buffered; 0 when nothing
 * of a frame has arrived; the transport's negative result when that first
 * check fails; -1 when the header announces a body beyond the frame limit
 * (on the sharing side before Active, beyond ORU_SHARED_PRE_ACTIVE_MAX_BODY)
 * or the rest of the frame does not arrive within the record's time-out, or
 * the read cancel ended the wait. Once a frame has started, part of its
 * header too, the call waits for the rest on the connection (never on the
 * receive buffer's event, which stays set while bytes wait there), the
 * header and the body within one time-out. With the read cancel set, what
 * has already arrived is still read, but nothing more is waited for.
 *
 * Frame faults (a refused header, a refused size, a frame cut short) of a
 * sharing session that is not Active yet are logged at debug level only:
 * anyone may repeat them at will, and the session's end is counted in the
 * once-a-minute summary of the connections that ended before they
 * authenticated. Those of an Active session, and of a viewing session, warn.
 */
ORU_MUST_CHECK int OruShared_RecvMsg(OruShared* shared, ORU_MSG_FRAME* frame);

/* An event (manual reset; NULL for none) that, once set, ends the wait of
 * OruShared_RecvMsg for the rest of a started frame at once, with -1 (the
 * wait takes the connection and the event together); while it is set, only
 * bytes that have already arrived are read. Set and cleared by the thread
 * that reads, which keeps the event open while it is set. */
void OruShared_SetReadCancel(OruShared* shared, HANDLE cancel);

/* The sub-objects; NULL for a NULL record (GetSharing requires a record). */
OruSharing* OruShared_GetSharing(OruShared* shared);
OruInput* OruShared_GetInput(OruShared* shared);
OruAccessControl* OruShared_GetAccessControl(OruShared* shared);
OruSurfaceManager* OruShared_GetSurfaceManager(OruShared* shared);

/* Applies the remote capabilities after CAPABILITIES was read: access
 * definitions to access control, input actions to input, input and sharing
 * allowed from features 2 and 1, and on the viewing side the remote surface
 * list and select flag to the surface manager. 1. */
int OruShared_NegotiateCapabilities(OruShared* shared);

/* Access control switched a feature on: input and sharing allowed follow
 * features 1 and 2 (never back to FALSE), then the channel manager is told.
 * 1. */
int OruShared_OnAccessControlEnable(OruShared* shared, OruAccessControl* accessControl,
                                    uint16_t featureId);

/* Sharing was suspended / resumed: input is marked suspended / not. 1. */
int OruShared_OnSharingSuspend(OruShared* shared, OruSharing* sharing, const char* reason);
int OruShared_OnSharingResume(OruShared* shared, OruSharing* sharing);
