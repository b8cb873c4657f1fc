/*
 * Invitations (`OruInvitation`): a sharer's record of its directory id, its
 * directory URL, a fresh password and a fresh GUID, posted to the invitation
 * link service for a short link; the viewer fetches the record behind a
 * link and fills the settings of its next connection from it. The sharer's
 * authentication handlers pick the SRP password through
 * OruInvitation_SelectSrpPassword, against the one invitation the process
 * holds (OruInvitation_Hold, the invitation window's).
 *
 * Threads: an invitation belongs to one thread at a time; Create, Fetch and
 * LoadInvitation block on the link service (directory/link_service.h).
 * The held invitation sits behind a lock; OruInvitation_SelectSrpPassword
 * may run on any thread.
 *
 * Usage events: "event_type" = "invitation" with "event_type_ex" "create"
 * (OruInvitation_New) or "open" (a fetch), collection "user_events".
 *
 * Results: OruInvitation_Create 1, -1001 (the document cannot be
 * serialised or no request can be made), -1002 (the transfer failed, or
 * the service answered with a status other than 2xx), -1003 (the reply
 * cannot be kept). OruInvitation_Fetch 1, -1000 (the text gives no URL),
 * -1001 (no request), -1002 (no key URL), -1003 (a status other than 2xx),
 * -1004 (the reply cannot be kept), -1005 (the reply is not a JSON object),
 * ORU_INVITATION_UNREACHABLE (-1006: the transfer failed, the service was
 * not reached). OruInvitation_Parse 1, -1001 not JSON, -1002 not
 * an object. OruInvitation_LoadInvitation 1, -1 (no settings, no
 * invitation) or Fetch's code. The others TRUE/FALSE or as each says.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "core/settings.h"
#include "utils/attributes.h"

struct OruInvitation;

/* Length of an invitation's password, and the most characters of a link. */
#define ORU_INVITATION_PASSWORD_LENGTH 16
#define ORU_INVITATION_LINK_SIZE 256

/* The user-name prefix of a viewer that signs in with an invitation. */
#define ORU_INVITATION_USER_PREFIX "inv+"
/* OruInvitation_Fetch's result when the link service cannot be reached. */
#define ORU_INVITATION_UNREACHABLE (-1006)

/* A new invitation with a fresh password and GUID, after its "create"
 * usage event; NULL when it cannot be made. */
ORU_MUST_CHECK OruInvitation* OruInvitation_New(void);
/* Creates the document with "password" and "id"; TRUE when both are in. */
ORU_MUST_CHECK BOOL OruInvitation_Init(OruInvitation* invitation);
/* Frees the document (Uninit) or the document and the record (Free, NULL
 * does nothing). */
void OruInvitation_Uninit(OruInvitation* invitation);
void OruInvitation_Free(OruInvitation* invitation);

/* Store a string member; TRUE when stored. */
ORU_MUST_CHECK BOOL OruInvitation_SetString(OruInvitation* invitation, const char* key,
                                            const char* text);
ORU_MUST_CHECK BOOL OruInvitation_SetTargetId(OruInvitation* invitation, const char* text);
ORU_MUST_CHECK BOOL OruInvitation_SetKilnUrl(OruInvitation* invitation, const char* text);
/* A string member (owned by the invitation, valid until it changes), NULL
 * when absent or not a string; found (nullable) tells which. */
const char* OruInvitation_GetString(OruInvitation* invitation, const char* key, BOOL* found);
const char* OruInvitation_GetTargetId(OruInvitation* invitation);
const char* OruInvitation_GetKilnUrl(OruInvitation* invitation);
const char* OruInvitation_GetPassword(OruInvitation* invitation);
ORU_MUST_CHECK BOOL OruInvitation_HasPassword(OruInvitation* invitation);
/* The "id" string (NULL when absent); with guid given, also parsed into it
 * (left untouched when the text is no GUID). */
const char* OruInvitation_GetId(OruInvitation* invitation, GUID* guid);
/* Stores the GUID's lower-case text as "id"; FALSE for a NULL GUID. */
ORU_MUST_CHECK BOOL OruInvitation_SetId(OruInvitation* invitation, const GUID* guid);
/* The link ("" until one is set), and its replacement by at most 255
 * characters of text. */
const char* OruInvitation_GetQuorLink(OruInvitation* invitation);
void OruInvitation_SetQuorLink(OruInvitation* invitation, const char* text);

/* Replaces the document by text read as JSON. */
ORU_MUST_CHECK int OruInvitation_Parse(OruInvitation* invitation, const char* text);
/* Posts the document to the link service and keeps the link it answers. */
ORU_MUST_CHECK int OruInvitation_Create(OruInvitation* invitation);
/* Fetches the document behind a link (a quor URL, a web address or a bare
 * link of the link service) and makes it the invitation's. */
ORU_MUST_CHECK int OruInvitation_Fetch(OruInvitation* invitation, const char* link);
/* Fetches the document behind link and applies it to settings (the caller
 * gives the next connection's copy, never the saved settings): "targetId",
 * "kilnUrl" and "password" (with SRP as authentication type) when they are
 * strings, and the user name "inv+" with the "id" (only "inv+" without
 * one). A failure leaves settings unchanged. */
ORU_MUST_CHECK int OruInvitation_LoadInvitation(const char* link, OruSettings* settings);

/* ---- The held invitation and the sharer's password rule ---- */

/* Makes invitation (owned from now on, NULL for none) the one the process
 * holds, freeing the one held before. */
void OruInvitation_Hold(OruInvitation* invitation);
/* Copies the SRP password that a viewer signing in as username must know
 * into buffer (size bytes, NUL-terminated): the held invitation's password
 * when one with a password is held and username is "inv+" followed by
 * exactly that invitation's id; otherwise personal (NULL reads as ""). 1
 * for the invitation's password, 0 for the personal one, -1 for a NULL or
 * too small buffer (then emptied when size allows). */
ORU_MUST_CHECK int OruInvitation_SelectSrpPassword(const char* username, const char* personal,
                                                   char* buffer, size_t size);
