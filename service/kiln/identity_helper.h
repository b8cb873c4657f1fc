/*
 * The peer identity of the directory's protocol version 3
 * (`kiln::IdentityHelper`): a peer id, its certificate (decoded, and as the
 * standard base64 of its DER bytes), the certificate's canonical address and
 * the RSA private key, loaded from the peer's certificate and key files; it
 * signs an HTTP request object (rtc/curl_helper.h) with the headers
 * "Kiln-Peer-Certificate", "Kiln-Peer-Id" and an HTTP signature in
 * "Authorization" (draft-cavage-http-signatures with created and expires),
 * whose signing time is corrected by the directory's clock difference.
 * Headers added after signing, and the body, are not covered.
 *
 * An identity is made for one call and dropped after it; it shares nothing,
 * so any thread may make and use its own. Only a failure to build the
 * signature logs (error level, "quor::kiln").
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtc/curl_helper.h"
#include "rtc/zib_error.h"
#include "service/sigil_toolkit.h"
#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::kiln
{

class IdentityHelper
{
public:
    /* The identity of the first certificate of certPath and the key of
     * keyPath ("PRIVATE KEY" or "RSA PRIVATE KEY" blocks), or the message
     * naming the file and the failing step ("couldn't read <path> cert file:
     * ...", "couldn't parse <path> pem: ...", "couldn't encode <path> cert
     * to canonical address: ...", "invalid cert <path>: ...", "couldn't read
     * <key path> key file: ...", "couldn't parse <key path> pem: ...",
     * "invalid key <key path>: ..."). */
    ORU_MUST_CHECK static Result<IdentityHelper, std::string>
    new_identity(std::string peerId, std::string_view certPath, std::string_view keyPath);

    /* Adds "Kiln-Peer-Certificate", "Kiln-Peer-Id" and "Authorization" to
     * request, signed at the local clock, corrected by clockDiff (server
     * minus local, seconds) when |clockDiff| >= 10. Internal for a
     * certificate signature algorithm without a mapping, a negative signing
     * time or a failure to sign (logged). */
    ORU_MUST_CHECK zib::ZibResult<void> sign_with_clock_correction(curl_helper::CurlHelper& request,
                                                                   int64_t clockDiff) const;

    /* sign_with_clock_correction with the local clock given (seconds since
     * 1970): for tests. */
    ORU_MUST_CHECK zib::ZibResult<void> sign_at(curl_helper::CurlHelper& request, int64_t clockDiff,
                                                int64_t localNow) const;

    const std::string& peer_id() const { return peerId_; }
    const std::string& certificate_text() const { return certificateText_; }
    const std::string& canonical_address() const { return canonicalAddress_; }
    /* The RSA key, borrowed for the identity's life. */
    mbedtls_pk_context* private_key() const { return privateKey_.get(); }

private:
    IdentityHelper() = default;

    std::string peerId_;
    sigil::Certificate certificate_;
    std::string certificateText_;
    std::string canonicalAddress_;
    sigil::Key privateKey_;
};

/* "u" and the URL-safe base64 (no padding) of the SHA-256 multihash (0x12,
 * 0x20, digest) of der: 47 characters. */
std::string canonical_address(std::span<const uint8_t> der);

/* The signing time for a local clock and a clock difference. */
int64_t corrected_time(int64_t localNow, int64_t clockDiff);

} // namespace quor::kiln
