/*
 * The TLS layer's handshakes (OruTls_Connect, OruTls_Accept) with the
 * library's configuration, the record I/O it runs over, and the client's
 * decision on the peer certificate. Runs on the handshake thread; Close may
 * come from another thread meanwhile and then only marks the layer closed.
 */
#include "rtc/tls.h"

#include "rtc/crypto.h"
#include "rtc/tls_private.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include <mbedtls/debug.h>
#include <mbedtls/ecp.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/cipher.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>

#define TAG "OruTls"

using quor::tls::FreeContexts;
using quor::tls::NextOf;
using quor::tls::ReceiveRecords;
using quor::tls::SendRecords;
using quor::tls::TlsOf;

namespace
{

/* The library's read time-out: the longest single wait for handshake bytes. */
constexpr uint32_t kReadTimeoutMs = 10000;

/* The library's debug output goes nowhere. */
void DiscardDebug(void*, int, const char*, int, const char*) {}

} // namespace

namespace quor::tls
{

int SendRecords(void* context, const unsigned char* data, size_t length)
{
    OruTls* tls = TlsOf(static_cast<OruBio*>(context));
    OruBio* next = NextOf(tls);
    if (!next)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    if (length > INT_MAX)
        length = INT_MAX;
    if (tls->queueOutput)
    {
        try
        {
            tls->outQueue.append(reinterpret_cast<const char*>(data), length);
        }
        catch (const std::bad_alloc&)
        {
            return MBEDTLS_ERR_SSL_ALLOC_FAILED;
        }
        return static_cast<int>(length);
    }
    const int written = OruBio_Write(next, data, length, 0);
    if (written == 0)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    return written < 0 ? MBEDTLS_ERR_NET_CONN_RESET : written;
}

/* During the handshake a wait for bytes is bounded by the library's
 * time-out and by the handshake's own time left, and ends on the cancel
 * event; afterwards the reader waits before calling the library, so this
 * never waits then. */
int ReceiveRecords(void* context, unsigned char* buffer, size_t size, uint32_t timeoutMs)
{
    OruTls* tls = TlsOf(static_cast<OruBio*>(context));
    OruBio* next = NextOf(tls);
    if (!next)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    if (timeoutMs != 0 && tls->handshaking)
    {
        const uint32_t left = OruTimer_GetTimeout(&tls->handshakeTimer, 0);
        const uint32_t wait = left < timeoutMs ? left : timeoutMs;
        OruBioReactor reactor;
        OruBioReactor_Init(&reactor);
        OruBio_Event(next, &reactor, ORU_BIO_EVENT_DEFAULT);
        const int cancelIndex = static_cast<int>(reactor.count);
        if (tls->cancel)
            OruBioReactor_AddEvent(&reactor, tls->cancel);
        const int status = OruBioReactor_Wait(&reactor, wait);
        if (status == ORU_BIO_WAIT_TIMEOUT)
            return wait < timeoutMs ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_SSL_TIMEOUT;
        if (status < 0)
            return MBEDTLS_ERR_NET_RECV_FAILED;
        if (tls->cancel && status == cancelIndex)
            return MBEDTLS_ERR_SSL_WANT_READ;
    }
    const int count = OruBio_Read(next, buffer, size > INT_MAX ? INT_MAX : size, 0);
    if (count == 0)
        return MBEDTLS_ERR_SSL_WANT_READ;
    return count < 0 ? MBEDTLS_ERR_NET_CONN_RESET : count;
}

} // namespace quor::tls

namespace
{

/* ---- Set-up ---- */

/* Whether a suite keeps past sessions secret and authenticates its records
 * with the cipher itself: an ephemeral (EC)DH key exchange signed by the
 * certificate, and GCM or ChaCha20-Poly1305. Plain RSA key exchange (whose
 * recorded traffic opens once the key leaks), CBC with SHA-1 and the other
 * MAC-then-encrypt suites are left out, in both roles. */
bool ForwardSecretAead(const mbedtls_ssl_ciphersuite_t* suite)
{
    if (!suite)
        return false;
    switch (suite->key_exchange)
    {
    case MBEDTLS_KEY_EXCHANGE_ECDHE_RSA:
    case MBEDTLS_KEY_EXCHANGE_ECDHE_ECDSA:
    case MBEDTLS_KEY_EXCHANGE_DHE_RSA:
        break;
    default:
        return false;
    }
    const mbedtls_cipher_info_t* cipher =
        mbedtls_cipher_info_from_type(static_cast<mbedtls_cipher_type_t>(suite->cipher));
    return cipher && (cipher->mode == MBEDTLS_MODE_GCM || cipher->mode == MBEDTLS_MODE_CHACHAPOLY);
}

/* The curves of an ephemeral key exchange, most preferred first: X25519,
 * then P-256, P-384 and P-521, then every other curve the library has. A
 * server takes the first of these its client offers; the library's own
 * order starts at P-521, whose exchange costs several times as much
 * processor time as these without protecting a session better than its
 * 2048-bit certificate does, and an unauthenticated peer can make the
 * sharer pay it once per connection. */
const mbedtls_ecp_group_id* KeyExchangeCurves()
{
    static const std::vector<mbedtls_ecp_group_id> curves = []
    {
        std::vector<mbedtls_ecp_group_id> first = {
            MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
            MBEDTLS_ECP_DP_SECP521R1};
        std::vector<mbedtls_ecp_group_id> all;
        const mbedtls_ecp_group_id* known = mbedtls_ecp_grp_id_list();
        for (const mbedtls_ecp_group_id id : first)
            for (const mbedtls_ecp_group_id* at = known; *at != MBEDTLS_ECP_DP_NONE; at++)
                if (*at == id)
                    all.push_back(id);
        for (const mbedtls_ecp_group_id* at = known; *at != MBEDTLS_ECP_DP_NONE; at++)
            if (std::find(all.begin(), all.end(), *at) == all.end())
                all.push_back(*at);
        all.push_back(MBEDTLS_ECP_DP_NONE);
        return all;
    }();
    return curves.data();
}

/* The settings both roles share. 0, or a negative value when the suite
 * list cannot be made. */
int Configure(OruTls* tls)
{
    mbedtls_ssl_conf_rng(&tls->conf, mbedtls_f_rng, nullptr);
    mbedtls_ssl_conf_dbg(&tls->conf, DiscardDebug, nullptr);
    mbedtls_debug_set_threshold(1);
    mbedtls_ssl_conf_min_version(&tls->conf, MBEDTLS_SSL_MAJOR_VERSION_3,
                                 MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_read_timeout(&tls->conf, kReadTimeoutMs);
    mbedtls_ssl_conf_arc4_support(&tls->conf, MBEDTLS_SSL_ARC4_DISABLED);
    mbedtls_ssl_conf_renegotiation(&tls->conf, MBEDTLS_SSL_RENEGOTIATION_DISABLED);
    mbedtls_ssl_conf_encrypt_then_mac(&tls->conf, MBEDTLS_SSL_ETM_ENABLED);
    mbedtls_ssl_conf_extended_master_secret(&tls->conf, MBEDTLS_SSL_EXTENDED_MS_ENABLED);
    mbedtls_ssl_conf_truncated_hmac(&tls->conf, MBEDTLS_SSL_TRUNC_HMAC_DISABLED);

    const int* defaults = mbedtls_ssl_list_ciphersuites();
    size_t count = 0;
    while (defaults[count] != 0)
        count++;
    int* suites = new (std::nothrow) int[count + 1];
    if (!suites)
        return MBEDTLS_ERR_SSL_ALLOC_FAILED;
    size_t kept = 0;
    for (size_t i = 0; i < count; i++)
    {
        if (ForwardSecretAead(mbedtls_ssl_ciphersuite_from_id(defaults[i])))
            suites[kept++] = defaults[i];
    }
    suites[kept] = 0;
    delete[] tls->ciphersuites;
    tls->ciphersuites = suites;
    mbedtls_ssl_conf_ciphersuites(&tls->conf, tls->ciphersuites);
    mbedtls_ssl_conf_curves(&tls->conf, KeyExchangeCurves());
    return 0;
}

/* Fresh contexts for a handshake attempt, the old ones freed. Under lock. */
void StartContexts(OruTls* tls, uint8_t endpoint, uint32_t timeoutMs, HANDLE cancel)
{
    FreeContexts(tls);
    mbedtls_ssl_init(&tls->ssl);
    mbedtls_ssl_config_init(&tls->conf);
    tls->initialised = 1;
    tls->endpoint = endpoint;
    tls->closed = false;
    tls->cancel = cancel;
    OruTimer_Create(&tls->handshakeTimer, static_cast<int32_t>(timeoutMs & INT32_MAX), 0);
    OruTimer_Start(&tls->handshakeTimer, 0);
}

bool Cancelled(HANDLE cancel) { return cancel && oru_wait_single(cancel, 0) == 0; }

bool HasRefusedSignature(const mbedtls_x509_crt* chain)
{
    for (const mbedtls_x509_crt* node = chain; node && node->raw.len; node = node->next)
    {
        if (node->sig_md == MBEDTLS_MD_MD2 || node->sig_md == MBEDTLS_MD_MD4)
            return true;
    }
    return false;
}

/* The client's decision on the peer after the handshake: the callback's
 * answer, or 1 when the library flagged nothing. Runs while handshaking is
 * set, so Close leaves the contexts alone. */
int VerifyPeer(OruTls* tls)
{
    uint32_t flags = mbedtls_ssl_get_verify_result(&tls->ssl);
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&tls->ssl);
    if (peer && HasRefusedSignature(peer))
    {
        ORU_WLOG_ERR(TAG, "refusing a peer certificate signed with MD2 or MD4");
        return 0;
    }
    if (flags == 0)
        return 1;
    if (!peer)
        return -1;
    OruCallback* entry = OruCallback_Find(tls->callbacks, "VerifyX509Certificate", TRUE);
    if (!entry)
    {
        ORU_WLOG_ERR(TAG, "no \"VerifyX509Certificate\" callback: refusing the peer certificate");
        return 0;
    }
    OruCert* cert = OruCert_New();
    if (cert && OruCert_Init(cert, peer) != 1)
    {
        OruCert_Free(cert);
        cert = nullptr;
    }
    auto* verify =
        OruCallback_Function<int(void*, OruCert*, const char*, const char*, uint32_t*, int)>(entry);
    const int answer = verify(entry->context, cert, tls->serverName, tls->serverName, &flags, 0);
    OruCert_Free(cert);
    return answer;
}

/* Marks the end of a handshake attempt and turns a result into the call's. */
int EndHandshake(OruTls* tls, int result)
{
    {
        std::lock_guard<std::mutex> guard(tls->lock);
        tls->cancel = nullptr;
        if (result == 1)
        {
            tls->queueOutput = true;
            tls->established = !tls->closed;
            if (tls->closed)
                result = ORU_TLS_HANDSHAKE_FAILED;
        }
    }
    tls->handshaking = false;
    return result;
}

} // namespace

int OruTls_Connect(OruTls* tls, uint32_t timeoutMs, HANDLE cancel)
{
    if (!tls || !NextOf(tls))
        return -1;
    tls->handshaking = true;
    std::unique_lock<std::mutex> lock(tls->lock);
    StartContexts(tls, MBEDTLS_SSL_IS_CLIENT, timeoutMs, cancel);

    int status =
        mbedtls_ssl_config_defaults(&tls->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (status != 0)
    {
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_config_defaults failure: %d", status);
        lock.unlock();
        return EndHandshake(tls, ORU_TLS_CONFIG_FAILED);
    }
    if ((status = Configure(tls)) != 0)
    {
        ORU_WLOG_ERR(TAG, "OruTls_Configure failure: %d", status);
        lock.unlock();
        return EndHandshake(tls, ORU_TLS_CONFIG_FAILED);
    }
    mbedtls_ssl_conf_authmode(&tls->conf, MBEDTLS_SSL_VERIFY_OPTIONAL);
    if ((status = mbedtls_ssl_setup(&tls->ssl, &tls->conf)) != 0 ||
        (tls->serverName[0] &&
         (status = mbedtls_ssl_set_hostname(&tls->ssl, tls->serverName)) != 0))
    {
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_setup failure: 0x%04X", static_cast<unsigned>(-status));
        lock.unlock();
        return EndHandshake(tls, ORU_TLS_CONFIG_FAILED);
    }
    mbedtls_ssl_set_bio(&tls->ssl, tls->bio, SendRecords, nullptr, ReceiveRecords);

    while ((status = mbedtls_ssl_handshake(&tls->ssl)) != 0)
    {
        if (Cancelled(cancel))
        {
            lock.unlock();
            return EndHandshake(tls, 0);
        }
        if (OruTimer_IsExpired(&tls->handshakeTimer, 0) || tls->closed)
        {
            lock.unlock();
            return EndHandshake(tls, ORU_TLS_HANDSHAKE_FAILED);
        }
        if (status == MBEDTLS_ERR_SSL_WANT_READ || status == MBEDTLS_ERR_SSL_WANT_WRITE ||
            status == MBEDTLS_ERR_SSL_HELLO_VERIFY_REQUIRED)
            continue;
        if (status == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
            break;
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_handshake client failure: 0x%04X",
                     static_cast<unsigned>(-status));
        lock.unlock();
        return EndHandshake(tls, ORU_TLS_HANDSHAKE_FAILED);
    }
    lock.unlock();
    const int verdict = VerifyPeer(tls);
    return EndHandshake(tls, verdict >= 1 ? 1 : verdict);
}

int OruTls_Accept(OruTls* tls, uint32_t timeoutMs, HANDLE cancel)
{
    if (!tls || !tls->ownCert || !OruCert_GetPkey(tls->ownCert) || !NextOf(tls))
        return -1;
    tls->handshaking = true;
    std::unique_lock<std::mutex> lock(tls->lock);
    StartContexts(tls, MBEDTLS_SSL_IS_SERVER, timeoutMs, cancel);
    auto fail = [&](int result)
    {
        lock.unlock();
        return EndHandshake(tls, result);
    };

    int status =
        mbedtls_ssl_config_defaults(&tls->conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (status != 0)
    {
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_config_defaults failure: 0x%04X",
                     static_cast<unsigned>(-status));
        return fail(status);
    }
    status = mbedtls_ssl_conf_own_cert(&tls->conf, OruCert_GetHandle(tls->ownCert),
                                       OruPkey_GetHandle(OruCert_GetPkey(tls->ownCert)));
    if (status != 0)
    {
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_conf_own_cert failure: 0x%04X",
                     static_cast<unsigned>(-status));
        return fail(status);
    }
    if ((status = Configure(tls)) != 0)
    {
        ORU_WLOG_ERR(TAG, "OruTls_Configure failure: %d", status);
        return fail(ORU_TLS_CONFIG_FAILED);
    }
    mbedtls_ssl_conf_authmode(&tls->conf, MBEDTLS_SSL_VERIFY_NONE);
    if ((status = mbedtls_ssl_setup(&tls->ssl, &tls->conf)) != 0)
    {
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_setup failure: 0x%04X", static_cast<unsigned>(-status));
        return fail(status);
    }
    if ((status = mbedtls_ssl_session_reset(&tls->ssl)) != 0)
    {
        ORU_WLOG_ERR(TAG, "mbedtls_ssl_session_reset failure: 0x%04X",
                     static_cast<unsigned>(-status));
        return fail(status);
    }
    mbedtls_ssl_set_bio(&tls->ssl, tls->bio, SendRecords, nullptr, ReceiveRecords);

    while ((status = mbedtls_ssl_handshake(&tls->ssl)) != 0)
    {
        if (Cancelled(cancel))
            return fail(0);
        if (OruTimer_IsExpired(&tls->handshakeTimer, 0) || tls->closed)
            return fail(ORU_TLS_HANDSHAKE_FAILED);
        if (status == MBEDTLS_ERR_SSL_HELLO_VERIFY_REQUIRED)
        {
            ORU_WLOG_DBG(TAG, "mbedtls_ssl_session_reset");
            mbedtls_ssl_session_reset(&tls->ssl);
            continue;
        }
        if (status == MBEDTLS_ERR_SSL_WANT_READ || status == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        /* Debug level: any peer can fail handshakes as fast as it likes;
         * the listener counts them by address and sums them up. */
        ORU_WLOG_DBG(TAG, "mbedtls_ssl_handshake server failure: 0x%04X",
                     static_cast<unsigned>(-status));
        return fail(ORU_TLS_HANDSHAKE_FAILED);
    }
    return fail(1);
}
