/*
 * The relay host server: the process-wide registry of the relay
 * associations that wait for connections to the sharer's own listener (its
 * host candidates). When a viewer opens such a candidate it sends a relay
 * connect request to the listener, whose protocol detection sees the relay
 * message signature (hint ZIB, rtc/acceptor.h) and hands the accepted
 * connection to ZibHostServer_Accept. The host server reads the request,
 * answers 200 and parks the connection under the association and candidate
 * it names, or answers 404 for an association it does not hold. The
 * association collects the parked transports when it unregisters.
 *
 * One lock guards the registry and is held only for short map operations:
 * never across a receive or a send, so a slow or silent client delays
 * nobody but its own accept (each wait of the receive lasts up to
 * kAcceptWaitMs). Register and Unregister come from the association's
 * threads, Accept from the threads that classify accepted connections.
 * Transports dropped from the registry are freed outside the lock. Nothing
 * logs.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/uuid.h"
#include "rtc/acceptor.h"
#include "rtc/zib_error.h"
#include "rtc/zib_transport.h"

namespace quor::zib
{

/* The wait of each receive of an accepted request, in ms. */
inline constexpr uint32_t kAcceptWaitMs = 1000;

/* The protocol version of the requests the host server answers. */
inline constexpr uint32_t kHostServerVersion = 2;

/* One registered association: its id and its parked transports, one per
 * candidate id, in the order they came. A sink owns its transports. */
struct HostSink
{
    explicit HostSink(const Uuid& association) : id(association) {}

    Uuid id;
    std::vector<std::pair<Uuid, Transport>> transports;
};

class HostServer
{
public:
    HostServer() = default;
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    /* The process-wide registry, made on first use. */
    static HostServer& global();

    /* The locked operations on the process-wide registry. */
    static void Register(const Uuid& association);
    static std::optional<HostSink> Unregister(const Uuid& association);
    ORU_MUST_CHECK static ZibResult<void> Accept(OruAcceptor* acceptor, bool freeAcceptor);

    /* Inserts an empty sink for the id; a sink registered under it before
     * is replaced, and its parked connections are closed. */
    void register_association(const Uuid& association);

    /* Removes and returns the sink; nothing when the id is not registered.
     * The caller owns the returned transports. */
    std::optional<HostSink> unregister_association(const Uuid& association);

    /* Takes the acceptor's chain, receives one relay message (each wait
     * kAcceptWaitMs) and reads it as a version-2 connect request. For a
     * registered association it answers "HTTP/1.1 200 OK" and parks the
     * connection under the request's candidate (replacing and closing one
     * parked there before); otherwise it answers "HTTP/1.1 404 Not Found"
     * and fails with Value. Errors: Internal (no cancel event), Transport
     * (nothing in time, peer closed, reply written short), Header, Size,
     * Io, Payload, Version, Value, Argument (no acceptor or chain); Value
     * also when the association was unregistered while the reply went out.
     * On every failure the connection is closed. With freeAcceptor the
     * acceptor is freed in every case; it no longer owns the chain. */
    ORU_MUST_CHECK ZibResult<void> accept(OruAcceptor* acceptor, bool freeAcceptor);

    /* The number of registered associations, for tests. */
    size_t size();

private:
    std::mutex lock_;
    std::vector<HostSink> sinks_;
};

} // namespace quor::zib

/* The exported entry point of the sharer's listener: HostServer::Accept on
 * the process-wide registry with the acceptor freed in every case. TRUE when
 * the connection was parked. */
ORU_MUST_CHECK BOOL ZibHostServer_Accept(OruAcceptor* acceptor);
