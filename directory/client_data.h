/*
 * Client data: the small JSON document that the invitation link service
 * keeps under an installation's key, holding which directory ("kilnUrl")
 * and which directory id ("targetId") that installation has, so that a
 * unique link reaches the machine's current id. The sharer's directory
 * handler stores the pair each time the directory connects
 * (OruClientData_PersistTargetId); the viewer reads it back
 * (OruClientData_RetrieveTargetId, OruClientData_LoadClientData). Other
 * members of the stored document are kept.
 *
 * The key URL is the link service's base URL (directory/link_service.h)
 * followed by "/key/" and the GUID's lower-case text, or the key URL of a
 * link (core/url_protocol.h). An object without a GUID and without a URL
 * sends nothing: there is no shared all-zero key.
 *
 * Threads: each public call makes and frees its own working object and
 * blocks on its transfers on the calling thread. Nothing is logged (the
 * document names a machine).
 *
 * Results: OruClientData_Fetch 1 (a JSON document arrived), 0 (the body is
 * not JSON), -1 (no key URL, the transfer failed, or a status other than
 * 2xx); OruClientData_Store 1 or -1 (also for a status other than 2xx);
 * OruClientData_LoadClientData 1 or -1; OruClientData_SetGuid 1 or -1; the
 * BOOL functions TRUE or FALSE.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "core/settings.h"
#include "utils/attributes.h"

struct OruClientData;

/* Most characters of a target id that LoadClientData copies. */
#define ORU_CLIENT_DATA_TARGET_ID_MAX 255

/* Stores kilnUrl and targetId in the document under guid's key. FALSE for a
 * NULL argument, a nil GUID or any failure. */
ORU_MUST_CHECK BOOL OruClientData_PersistTargetId(const GUID* guid, const char* kilnUrl,
                                                  const char* targetId);
/* TRUE with the stored target id in buffer (cut to size - 1) when the
 * stored "kilnUrl" equals kilnUrl ignoring case; FALSE otherwise. */
ORU_MUST_CHECK BOOL OruClientData_RetrieveTargetId(const GUID* guid, const char* kilnUrl,
                                                   char* buffer, size_t size);
/* Reads the document behind link and, when its "kilnUrl" matches kilnUrl,
 * stores its "targetId" (at most 255 characters) in settings. */
ORU_MUST_CHECK int OruClientData_LoadClientData(const char* link, const char* kilnUrl,
                                                OruSettings* settings);

/* A working object with guid (when given and not nil) and an empty
 * document; NULL when memory runs out. */
ORU_MUST_CHECK OruClientData* OruClientData_New(const GUID* guid);
void OruClientData_Free(OruClientData* data);
ORU_MUST_CHECK int OruClientData_Fetch(OruClientData* data);
ORU_MUST_CHECK int OruClientData_Store(OruClientData* data);
/* OruClientData_RetrieveTargetId's check and copy on data, fetching first. */
ORU_MUST_CHECK BOOL OruClientData_GetTargetIdForKilnUrl(OruClientData* data, const char* kilnUrl,
                                                        char* buffer, size_t size);
ORU_MUST_CHECK int OruClientData_SetGuid(OruClientData* data, const GUID* guid);
/* Copies the GUID (nil when none); FALSE for NULL arguments. */
BOOL OruClientData_GetGuid(OruClientData* data, GUID* guid);
/* The key URL, made from the GUID on first use; NULL without GUID or URL. */
const char* OruClientData_GetUrl(OruClientData* data);
/* Replaces the key URL by a copy (NULL clears); TRUE when set. */
BOOL OruClientData_SetUrl(OruClientData* data, const char* url);
/* The document's members (owned by the document) and their setters (TRUE
 * when the document took the value). */
const char* OruClientData_GetTargetId(OruClientData* data);
ORU_MUST_CHECK BOOL OruClientData_SetTargetId(OruClientData* data, const char* text);
const char* OruClientData_GetKilnUrl(OruClientData* data);
ORU_MUST_CHECK BOOL OruClientData_SetKilnUrl(OruClientData* data, const char* text);
