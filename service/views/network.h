/*
 * Views of the network objects of the core: the acceptor and the connector
 * of a connection's bio chain and the transport (rtc/). Each call is the
 * core operation of the same name on the held object; ending an owning view
 * frees the object once (ownership.h). The threads are the caller's; the
 * transport's own threads run its callbacks.
 *
 * Results: the methods return the core's results unchanged (1/0/negative
 * or TRUE/FALSE as each operation defines).
 */
#pragma once

#include <optional>
#include <string_view>

#include "rtc/acceptor.h"
#include "rtc/connector.h"
#include "rtc/network.h"
#include "rtc/transport.h"
#include "service/views/conversions.h"
#include "service/views/ownership.h"
#include "utils/attributes.h"

namespace quor::views
{

namespace acceptor
{
class Acceptor
{
public:
    /* A new acceptor with the flags, owned; none when the core makes none. */
    ORU_MUST_CHECK static std::optional<Acceptor> create(int32_t flags);
    /* A view of an existing acceptor; it frees the acceptor only when owner
     * is set. */
    static Acceptor from_handle(OruAcceptor* handle, bool owner) { return Acceptor(handle, owner); }

    OruAcceptor* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    void clear() { OruAcceptor_Clear(handle()); }
    OruBio* get_bio() { return OruAcceptor_GetBio(handle()); }
    /* The top bio with its chain, handed to the caller; the acceptor is
     * cleared so that it no longer frees the chain. */
    OruBio* take_bio();

private:
    Acceptor(OruAcceptor* handle, bool owner) : handle_(handle, owner) {}
    Owned<OruAcceptor, &OruAcceptor_Free> handle_;
};
} // namespace acceptor

namespace connector
{
class Connector
{
public:
    /* A new connector with the flags; ending the view always frees it. */
    ORU_MUST_CHECK static std::optional<Connector> create(int32_t flags);

    OruConnector* handle() const { return handle_.get(); }

    void clear() { OruConnector_Clear(handle()); }
    OruBio* get_bio() { return OruConnector_GetBio(handle()); }
    /* The path of a WebSocket upgrade; ViewError for a text with a NUL. */
    ORU_MUST_CHECK Result<void, ViewError> set_path(std::string_view path);
    /* OruConnector_SetUrl's result; ViewError for a text with a NUL. */
    ORU_MUST_CHECK Result<BOOL, ViewError> set_url(std::string_view url);
    ORU_MUST_CHECK BOOL tcp_init() { return OruConnector_TcpInit(handle()); }
    ORU_MUST_CHECK int tcp_connect(uint32_t timeout_ms, HANDLE cancel)
    {
        return OruConnector_TcpConnect(handle(), timeout_ms, cancel);
    }
    ORU_MUST_CHECK BOOL tls_init() { return OruConnector_TlsInit(handle()); }
    ORU_MUST_CHECK int tls_connect(uint32_t timeout_ms, HANDLE cancel)
    {
        return OruConnector_TlsConnect(handle(), timeout_ms, cancel);
    }
    ORU_MUST_CHECK BOOL ws_init() { return OruConnector_WsInit(handle()); }
    ORU_MUST_CHECK int ws_connect(uint32_t timeout_ms, HANDLE cancel)
    {
        return OruConnector_WsConnect(handle(), timeout_ms, cancel);
    }
    ORU_MUST_CHECK BOOL ws_take(OruBio* bio) { return OruConnector_WsTake(handle(), bio); }
    ORU_MUST_CHECK BOOL tcp_take(OruBio* bio) { return OruConnector_TcpTake(handle(), bio); }

private:
    explicit Connector(OruConnector* handle) : handle_(handle, true) {}
    Owned<OruConnector, &OruConnector_Free> handle_;
};
} // namespace connector

namespace transport
{
class Transport
{
public:
    /* OruTransport_WSAStartup and OruTransport_WSACleanup. */
    ORU_MUST_CHECK static int wsa_startup() { return OruTransport_WSAStartup(); }
    static void wsa_cleanup() { OruTransport_WSACleanup(); }

    /* OruTransport_Create / OruTransport_New with the flags, owned; none
     * when the core makes none. */
    ORU_MUST_CHECK static std::optional<Transport> create(OruTransportFlags flags);
    ORU_MUST_CHECK static std::optional<Transport> create_new(OruTransportFlags flags);
    /* A view of an existing transport; it frees only when owner is set. */
    static Transport from_handle(OruTransport* handle, bool owner)
    {
        return Transport(handle, owner);
    }

    OruTransport* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    ORU_MUST_CHECK int bio_accept(OruBio* chain) { return OruTransport_BioAccept(handle(), chain); }
    /* Registers a callback by name ("VerifyX509Certificate", "OnClose"):
     * the core's result, 0 for a name holding a NUL byte. */
    ORU_MUST_CHECK int register_callback(std::string_view name, OruCallbackProc function,
                                         void* context);

    /* Gives the transport up without freeing it: whoever it was handed to
     * holds it now. */
    OruTransport* release() { return handle_.release(); }

private:
    Transport(OruTransport* handle, bool owner) : handle_(handle, owner) {}
    Owned<OruTransport, &OruTransport_Free> handle_;
};
} // namespace transport

} // namespace quor::views
