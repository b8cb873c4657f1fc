/*
 * The relay association's exported interface: plain C functions over an
 * opaque handle, for the directory client's brokered sessions. Texts in are
 * NUL-terminated UTF-8 and are not kept; texts out are new NUL-terminated
 * strings the caller releases with free(). Relay error kinds never cross
 * this interface: every failure becomes -1, FALSE, NULL or no effect.
 *
 *   viewer (role 0): New, SetId, SetVersion, SetPreferRelay(TRUE);
 *     WriteDescription (the offer); ReadDescription (the answer); Connect;
 *     Complete (the bio chain); GetSelectedId (reported); Free.
 *   sharer (role 1): New, SetId, SetVersion, SetPreferRelay(TRUE);
 *     ReadDescription (the offer); AddRelayServers; AddHostCandidates when
 *     its listeners are offered; GatherRelayCandidates; Accept;
 *     WriteDescription (the answer); Select (the viewer's choice);
 *     GetSelectedType (logged); Complete; Free.
 *
 * A NULL handle or text, a role above 2 or a NULL cancel event give -1,
 * FALSE or NULL (no effect for the functions without result). One handle is
 * used by one thread at a time; the cancel event may be set from any thread
 * while Connect or Accept runs.
 *
 * Results: ZibAssociation_Connect and _Accept give 1 or -1;
 * _AddRelayServers 1 taken, 0 not, -1 for a text that is not UTF-8;
 * _AddHostCandidates and _GatherRelayCandidates a count (-1 as above).
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"

typedef struct ZibAssociation ZibAssociation;

extern "C"
{
    /* A new association: nil id, the role (0 client, 1 server, 2 relay),
     * version 1, prefer-relay off, state Initial; NULL for another role. */
    ORU_MUST_CHECK ZibAssociation* ZibAssociation_New(uint32_t role);
    /* Unregisters the id from the host server when it registered, frees
     * every transport still held, and the handle. */
    void ZibAssociation_Free(ZibAssociation* association);

    /* TRUE when the text is a UUID and became the id. */
    ORU_MUST_CHECK BOOL ZibAssociation_SetId(ZibAssociation* association, const char* id);
    uint32_t ZibAssociation_GetVersion(ZibAssociation* association);
    void ZibAssociation_SetVersion(ZibAssociation* association, uint32_t version);
    BOOL ZibAssociation_GetPreferRelay(ZibAssociation* association);
    void ZibAssociation_SetPreferRelay(ZibAssociation* association, BOOL preferRelay);

    void ZibAssociation_ReadDescription(ZibAssociation* association, const char* description);
    /* The JSON description of the Created and Accepted candidates. */
    ORU_MUST_CHECK char* ZibAssociation_WriteDescription(ZibAssociation* association);
    /* A text that is not UTF-8 is ignored. */
    void ZibAssociation_ReadSdp(ZibAssociation* association, const char* sdp);
    ORU_MUST_CHECK char* ZibAssociation_WriteSdp(ZibAssociation* association, BOOL header);

    ORU_MUST_CHECK int ZibAssociation_AddRelayServers(ZibAssociation* association,
                                                      const char* list);
    ORU_MUST_CHECK int ZibAssociation_AddHostCandidates(ZibAssociation* association,
                                                        const char* list);
    /* Stores the URL form as a Relay candidate under the nil id (a second
     * call replaces the first); FALSE when it does not read. */
    ORU_MUST_CHECK BOOL ZibAssociation_AddTcpRelayCandidate(ZibAssociation* association,
                                                            const char* url);
    ORU_MUST_CHECK int ZibAssociation_GatherRelayCandidates(ZibAssociation* association);

    ORU_MUST_CHECK int ZibAssociation_Connect(ZibAssociation* association, uint32_t timeoutMs,
                                              HANDLE cancel);
    ORU_MUST_CHECK int ZibAssociation_Accept(ZibAssociation* association, uint32_t timeoutMs,
                                             HANDLE cancel);

    /* A server first collects the connections parked for it; TRUE when the
     * candidate is stored and selected. */
    ORU_MUST_CHECK BOOL ZibAssociation_Select(ZibAssociation* association, const char* id);
    /* The selected candidate's id as lower-case UUID text; NULL when none. */
    ORU_MUST_CHECK char* ZibAssociation_GetSelectedId(ZibAssociation* association);
    /* The selected candidate's kind: 0 a host candidate (a listener of the
     * sharer), 1 a relay candidate; -1 when none is selected. */
    int ZibAssociation_GetSelectedType(ZibAssociation* association);
    /* The selected candidate's bio chain, which the caller owns from then
     * on (state Active); NULL when none is selected or held. */
    ORU_MUST_CHECK OruBio* ZibAssociation_Complete(ZibAssociation* association);
}
