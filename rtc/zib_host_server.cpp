/*
 * The relay host server.
 */
#include "rtc/zib_host_server.h"

#include <algorithm>

#include "rtc/zib_request.h"
#include "utils/event.h"

namespace quor::zib
{

namespace
{

/* Writes the version-2 connect reply with the status; false when it went
 * out short. */
bool SendReply(Transport& transport, uint16_t status)
{
    std::vector<uint8_t> reply;
    if (!ZibConnectRsp{status, kHostServerVersion}.write(reply))
        return false;
    return transport.send(reply);
}

} // namespace

HostServer& HostServer::global()
{
    static HostServer* server = new HostServer(); /* lives until the process ends */
    return *server;
}

void HostServer::Register(const Uuid& association) { global().register_association(association); }

std::optional<HostSink> HostServer::Unregister(const Uuid& association)
{
    return global().unregister_association(association);
}

ZibResult<void> HostServer::Accept(OruAcceptor* acceptor, bool freeAcceptor)
{
    return global().accept(acceptor, freeAcceptor);
}

void HostServer::register_association(const Uuid& association)
{
    std::optional<HostSink> dropped;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = std::find_if(sinks_.begin(), sinks_.end(),
                                  [&](const HostSink& sink) { return sink.id == association; });
        if (found != sinks_.end())
        {
            dropped.emplace(std::move(*found));
            sinks_.erase(found);
        }
        sinks_.emplace_back(association);
    }
}

std::optional<HostSink> HostServer::unregister_association(const Uuid& association)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = std::find_if(sinks_.begin(), sinks_.end(),
                              [&](const HostSink& sink) { return sink.id == association; });
    if (found == sinks_.end())
        return std::nullopt;
    std::optional<HostSink> sink(std::move(*found));
    sinks_.erase(found);
    return sink;
}

ZibResult<void> HostServer::accept(OruAcceptor* acceptor, bool freeAcceptor)
{
    OruBio* bio = OruAcceptor_GetBio(acceptor);
    OruAcceptor_Clear(acceptor);
    if (freeAcceptor)
        OruAcceptor_Free(acceptor);
    if (!bio)
        return Err(Error(ErrorKind::Argument));
    Transport transport = Transport::from_bio_handle(bio);

    /* Nobody sets it: a receive here ends only by its waits. */
    HANDLE cancel = oru_event_create(TRUE, FALSE);
    if (!cancel)
        return Err(Error(ErrorKind::Internal));
    auto payload = transport.recv_msg(kAcceptWaitMs, cancel);
    (void)oru_event_close(cancel);
    if (!payload)
        return Err(payload.error());
    const auto request = ZibConnectReq::read(payload.value(), kHostServerVersion);
    if (!request)
        return Err(request.error());

    bool registered = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        registered = std::any_of(sinks_.begin(), sinks_.end(),
                                 [&](const HostSink& sink)
                                 { return sink.id == request.value().association; });
    }
    if (!registered)
    {
        if (!SendReply(transport, 404))
            return Err(Error(ErrorKind::Transport));
        return Err(Error(ErrorKind::Value));
    }
    if (!SendReply(transport, 200))
        return Err(Error(ErrorKind::Transport));

    std::optional<Transport> replaced;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto sink = std::find_if(sinks_.begin(), sinks_.end(),
                                 [&](const HostSink& entry)
                                 { return entry.id == request.value().association; });
        if (sink == sinks_.end())
            return Err(Error(ErrorKind::Value)); /* unregistered meanwhile */
        auto& parked = sink->transports;
        auto slot = std::find_if(parked.begin(), parked.end(),
                                 [&](const auto& entry)
                                 { return entry.first == request.value().candidate; });
        if (slot != parked.end())
        {
            replaced.emplace(std::move(slot->second));
            parked.erase(slot);
        }
        parked.emplace_back(request.value().candidate, std::move(transport));
    }
    return Ok;
}

size_t HostServer::size()
{
    std::lock_guard<std::mutex> guard(lock_);
    return sinks_.size();
}

} // namespace quor::zib

BOOL ZibHostServer_Accept(OruAcceptor* acceptor)
{
    return quor::zib::HostServer::Accept(acceptor, true) ? TRUE : FALSE;
}
