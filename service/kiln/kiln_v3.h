/*
 * The C entries of the directory module (protocol version 3) that the
 * directory client calls through its table (directory/kiln_ops.h):
 * capabilities with the clock difference, peer certificates (first request
 * and renewal), registration of the client and server peers, and the
 * requests of a brokered session (initiate on the viewing side; relays,
 * complete and terminate on the sharing side). Each runs its HTTP requests
 * on the calling thread and returns when they are done; each request gets
 * the whole time-out. The cancel events are not used, except that the
 * initiate hands its own to the relay connect.
 *
 * Results: 1 on success, -1 on every failure (logged once at error level
 * under "quor::kiln" with the failing step and the error's text). Texts
 * come as NUL-terminated C strings and must be UTF-8; buffers are written
 * only on success, with the text and its NUL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruKiln;
struct OruKilnSession;

extern "C"
{
    /* POST "/quor/capabilities"; stores the version (2 or 3 only), the
     * login-required bit and the clock difference. */
    ORU_MUST_CHECK int OruKiln_CapabilitiesV3(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);

    /* A provider token from "/quor/peer/<id>/request" (or, signed with the
     * current certificate, "/renew"), then a certificate for a request
     * made with the key from the signing service's "/sign", written as PEM
     * into buffer. */
    ORU_MUST_CHECK int OruKiln_RequestPeerIdV3(OruKiln* kiln, const char* requestedId,
                                               const char* keyFile, char* buffer, size_t size,
                                               uint32_t timeoutMs, HANDLE cancel);
    ORU_MUST_CHECK int OruKiln_RenewPeerIdV3(OruKiln* kiln, const char* peerId, const char* keyFile,
                                             const char* certFile, char* buffer, size_t size,
                                             uint32_t timeoutMs, HANDLE cancel);

    /* Signed PUT "/quor/peer/<id>/register" of the client peer; of the
     * server peer, which stores "Kiln-Id" and "Pop-Token" of the reply. */
    ORU_MUST_CHECK int OruKiln_RegisterClientV3(OruKiln* kiln, const char* keyFile,
                                                const char* certFile, uint32_t timeoutMs,
                                                HANDLE cancel);
    ORU_MUST_CHECK int OruKiln_RegisterHostV3(OruKiln* kiln, const char* keyFile,
                                              const char* certFile, uint32_t timeoutMs,
                                              HANDLE cancel);

    /* The viewing side: resolve, create the session, the initiate,
     * exchange and complete messages relayed to the target, the relay
     * connect; on success the session holds its transport. A NULL cancel
     * event fails after the initiate message (logged). */
    ORU_MUST_CHECK int OruKilnSession_InitiateV3_c(OruKilnSession* session, const char* target,
                                                   const char* keyFile, const char* certFile,
                                                   uint32_t timeoutMs, HANDLE cancel);

    /* The sharing side, signed with the server peer: POST
     * "/session/<id>/relays" (the reply into buffer), ".../complete",
     * ".../terminate" under the directory URL as configured. */
    ORU_MUST_CHECK int OruKilnSession_GatherRelaysV3(OruKilnSession* session, const char* keyFile,
                                                     const char* certFile, const char* peerId,
                                                     char* buffer, size_t size, uint32_t timeoutMs);
    ORU_MUST_CHECK int OruKilnSession_CompleteV3(OruKilnSession* session, const char* keyFile,
                                                 const char* certFile, const char* peerId,
                                                 uint32_t timeoutMs);
    ORU_MUST_CHECK int OruKilnSession_TerminateV3(OruKilnSession* session, const char* keyFile,
                                                  const char* certFile, const char* peerId,
                                                  uint32_t timeoutMs);
}

namespace quor::kiln
{

/* The wall clock the capabilities request reads before and after its
 * transfer, in seconds since 1970 (NULL: the system's). For tests; set it
 * while no capabilities request runs. */
void set_wall_clock(double (*clock)());

} // namespace quor::kiln
