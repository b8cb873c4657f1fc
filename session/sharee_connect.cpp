/*
 * The sharee connection: from a target text to a connected transport over
 * which HANDSHAKE has been sent. A target with a port or a dotted IPv4
 * address is connected directly (TCP with TLS when encryption is on, or a
 * WebSocket when the environment asks for one); a machine id is resolved
 * through the directory client's table and reached through a directory
 * session, and an id that does not resolve is tried as a host name at port
 * 4489. Runs on the owner's connection thread; only the cancel event is
 * shared with other threads.
 */
#include "session/sharee_private.h"

#include <cstdio>
#include <cstring>

#include "core/settings_accessors.h"
#include "core/status.h"
#include "rtc/socket.h"
#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/url.h"
#include "rtc/websocket.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/timer.h"

#define TAG "OruSharee"

namespace
{

std::atomic<const OruShareeDirectoryOps*> gDirectoryOps{nullptr};

/* The transport's (or WebSocket layer's) "VerifyX509Certificate": hands the
 * certificate to the owner's "VerifyCertificate"; without one the
 * certificate is refused. */
int VerifyBridge(void* context, OruCert* cert, const char* serverName, const char* hostName,
                 uint32_t* flags, int last)
{
    (void)serverName;
    (void)hostName;
    auto* session = static_cast<OruSharee*>(context);
    const OruCallback* entry =
        session ? OruSharee_Slot(session, ORU_SHAREE_CB_VERIFY_CERTIFICATE) : nullptr;
    if (!entry)
    {
        ORU_WLOG_WARN(TAG,
                      "no \"VerifyCertificate\" callback: the sharer's certificate is refused");
        return -1;
    }
    return OruCallback_Function<OruShareeVerifyCertificateFn>(entry)(
        entry->context, cert, flags ? *flags : 0, 0, flags, last);
}

bool Cancelled(HANDLE cancel) { return cancel && oru_event_is_set(cancel); }

/* The timer's time left, at least 1 ms so that 0 never means "no limit". */
uint32_t TimeLeft(OruTimer* timer)
{
    const uint32_t left = OruTimer_GetTimeout(timer, OruTime_Get());
    return left == 0 ? 1 : left;
}

int ConnectWebSocket(OruSharee* session, OruTransport* transport, const char* host, int port,
                     bool encrypted, uint32_t timeoutMs, HANDLE cancel)
{
    OruBio* bio = OruTransport_GetBio(transport, ORU_BIO_TYPE_WEBSOCKET);
    auto* ws = bio ? static_cast<OruWebSocket*>(OruBio_GetContext(bio)) : nullptr;
    if (!ws)
        return -1;
    char url[ORU_SHAREE_CONNECT_URL_SIZE];
    snprintf(url, sizeof(url), "%s://%s:%d", encrypted ? "wss" : "ws", host, port);
    (void)OruWebSocket_BioCall(ws, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                               reinterpret_cast<void*>(&VerifyBridge),
                               reinterpret_cast<intptr_t>(session));
    const int opened = OruWebSocket_Open(ws, url, 0, 0, timeoutMs, cancel);
    return opened < 0 ? -1 : opened;
}

int ConnectTcp(OruSharee* session, OruTransport* transport, const char* host, int port,
               uint32_t timeoutMs, HANDLE cancel)
{
    if (OruTransport_RegisterCallback(transport, "VerifyX509Certificate",
                                      OruCallback_Proc(&VerifyBridge), session) != 1)
        return -1;
    SOCKET socket = INVALID_SOCKET;
    const int connected = OruTcp_ConnectResolve(&socket, host, port, timeoutMs, cancel);
    if (connected == 0)
        return 0;
    if (connected < 0)
    {
        if (!Cancelled(cancel))
            session->shared.status.store(connected == ORU_TCP_NO_ADDRESS
                                             ? NSTATUS_CONNECT_UNRESOLVED
                                             : NSTATUS_CONNECT_UNREACHABLE);
        return connected;
    }
    OruBio_Call(OruTransport_GetBio(transport, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET,
                &socket, 0);
    /* The handshake gets the whole time again, as the connection did. */
    const int handshake = OruTransport_TlsConnect(transport, timeoutMs, cancel);
    if (handshake == ORU_TLS_CONFIG_FAILED || handshake == ORU_TLS_HANDSHAKE_FAILED)
        session->shared.status.store(NSTATUS_SECURITY_TLS_HANDSHAKE);
    if (handshake < 0)
        return -1;
    return handshake;
}

int ConnectBrokered(OruSharee* session, const OruShareeDirectoryOps* ops, const char* id,
                    uint32_t timeoutMs, HANDLE cancel)
{
    OruTimer timer;
    OruTimer_Create(&timer, static_cast<int32_t>(timeoutMs), 0);
    OruTimer_Start(&timer, OruTime_Get());
    void* directorySession = ops->SessionNew ? ops->SessionNew() : nullptr;
    void* kiln =
        directorySession && ops->SessionGetKiln ? ops->SessionGetKiln(directorySession) : nullptr;
    int result = -1;
    if (kiln && ops->KilnWait && ops->SessionInitiate && ops->SessionGetTransport)
    {
        result = ops->KilnWait(kiln, TimeLeft(&timer), cancel);
        if (result > 0)
        {
            result = ops->SessionInitiate(directorySession, id, TimeLeft(&timer), cancel);
            if (result == ORU_SHAREE_DIRECTORY_UNAUTHORIZED)
                session->shared.status.store(NSTATUS_CONNECT_UNAUTHORIZED);
            else if (result == ORU_SHAREE_DIRECTORY_LOOPBACK)
                session->shared.status.store(NSTATUS_CONNECT_LOOPBACK);
            else if (result == ORU_SHAREE_DIRECTORY_REFUSED_WAITING)
                session->shared.status.store(NSTATUS_AUTH_FAILURE);
            else if (result == ORU_SHAREE_DIRECTORY_REFUSED_LOGON_HOURS)
                session->shared.status.store(NSTATUS_AUTH_INVALID_LOGON_HOURS);
        }
        OruTransport* transport = result > 0 ? ops->SessionGetTransport(directorySession) : nullptr;
        if (result > 0 && !transport)
            result = -1;
        if (transport)
        {
            session->kilnServerVersion = ops->KilnGetVersion ? ops->KilnGetVersion(kiln) : 0;
            session->kilnVersion =
                ops->SessionGetVersion ? ops->SessionGetVersion(directorySession) : 0;
            session->zibVersion =
                ops->SessionGetZibVersion ? ops->SessionGetZibVersion(directorySession) : 0;
            /* A session that connects again lets its earlier transport go. */
            OruShared_FreeTransport(&session->shared);
            session->shared.transport = transport;
            (void)OruTransport_RegisterCallback(transport, "VerifyX509Certificate",
                                                OruCallback_Proc(&VerifyBridge), session);
            /* Bounded by its own time: the owner's cancel event is not used. */
            HANDLE own = oru_event_create(TRUE, FALSE);
            const int handshake =
                own ? OruTransport_TlsConnect(transport, ORU_SHAREE_BROKERED_TLS_TIMEOUT, own) : -1;
            if (own)
                oru_event_close(own);
            if (handshake == ORU_TLS_CONFIG_FAILED || handshake == ORU_TLS_HANDSHAKE_FAILED)
                session->shared.status.store(NSTATUS_SECURITY_TLS_HANDSHAKE);
            result = handshake < 0 ? -1 : handshake;
            if (result > 0)
                result = OruSharee_SendHandshake(session) > 0 ? 1 : -1;
        }
    }
    if (result != 1 && directorySession)
    {
        if (ops->SessionRelease)
            ops->SessionRelease(directorySession);
        if (ops->SessionFree)
            ops->SessionFree(directorySession);
    }
    return result;
}

} // namespace

void OruSharee_SetDirectoryOps(const OruShareeDirectoryOps* ops) { gDirectoryOps.store(ops); }

int OruSharee_Connect(OruSharee* session, const char* host, int port, uint32_t timeoutMs,
                      HANDLE cancel)
{
    if (!session)
        return -1;
    if (const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_IS_CONNECTION_LOOPBACK))
        if (OruCallback_Function<OruShareeIsConnectionLoopbackFn>(entry)(entry->context, host,
                                                                         port))
            return ORU_SHAREE_LOOPBACK_REFUSED;
    if (!host || !*host)
    {
        session->shared.status.store(NSTATUS_CONNECT_UNRESOLVED);
        return -1;
    }
    const bool encrypted = OruSettings_GetEncryptionEnabled(session->shared.settings);
    const bool websocket = OruEnv_GetBoolValue(ORU_SHAREE_WEBSOCKET_ENV, FALSE);
    const uint32_t flags =
        (encrypted ? ORU_TRANSPORT_TLS : 0u) | (websocket ? ORU_TRANSPORT_WS : 0u);
    OruTransport* transport = OruTransport_New(flags);
    if (!transport)
        return -1;
    const int result =
        websocket ? ConnectWebSocket(session, transport, host, port, encrypted, timeoutMs, cancel)
                  : ConnectTcp(session, transport, host, port, timeoutMs, cancel);
    if (result <= 0)
    {
        OruTransport_Free(transport);
        return result;
    }
    /* A session that connects again lets its earlier transport go. */
    OruShared_FreeTransport(&session->shared);
    session->shared.transport = transport;
    return OruSharee_SendHandshake(session) > 0 ? 1 : -1;
}

int OruSharee_ConnectUrl(OruSharee* session, const char* target, uint32_t timeoutMs, HANDLE cancel)
{
    if (!session || !target)
        return -1;
    OruUrl url{};
    if (OruUrl_Split(target, &url, ORU_URL_ALLOW_NO_SCHEME) != 1)
        return -1;
    session->startTime = static_cast<uint64_t>(OruUnixTime_Get());
    snprintf(session->connectUrl, sizeof(session->connectUrl), "%s", target);
    OruTimer timer;
    OruTimer_Create(&timer, static_cast<int32_t>(timeoutMs), 0);
    OruTimer_Start(&timer, OruTime_Get());

    int result = -1;
    if (url.port != 0 || OruTransport_IsAddress(url.host))
        result =
            OruSharee_Connect(session, url.host, url.port != 0 ? url.port : ORU_SHAREE_DEFAULT_PORT,
                              TimeLeft(&timer), cancel);
    else
    {
        const OruShareeDirectoryOps* ops = gDirectoryOps.load();
        const int resolved =
            ops && ops->Resolve && url.host ? ops->Resolve(url.host, TimeLeft(&timer), cancel) : 0;
        if (resolved > 0)
            result = ConnectBrokered(session, ops, url.host, TimeLeft(&timer), cancel);
        else
            result = OruSharee_Connect(session, url.host, ORU_SHAREE_DEFAULT_PORT, TimeLeft(&timer),
                                       cancel);
    }
    OruUrl_Free(&url);
    session->connectDuration = OruTimer_GetElapsed(&timer, OruTime_Get());
    return result;
}
