/*
 * The relay transport: connecting, relay messages, masking.
 */
#include "rtc/zib_transport.h"

#include <algorithm>
#include <cstring>

#include "rtc/connector.h"
#include "rtc/web_pki.h"
#include "utils/event.h"
#include "utils/timer.h"

namespace quor::zib
{

namespace
{

ErrorKind FailedStep(HANDLE cancel)
{
    return cancel && oru_event_is_set(cancel) ? ErrorKind::Cancelled : ErrorKind::Transport;
}

/* Reads until out holds count bytes; Transport or Cancelled when a read
 * gives 0 or less. */
ZibResult<void> RecvExactly(rtc::bio::Bio& bio, std::vector<uint8_t>& out, size_t count,
                            uint32_t timeoutMs, HANDLE cancel)
{
    if (bio.recv_all(out, count, timeoutMs, cancel) <= 0)
        return Err(Error(FailedStep(cancel)));
    return Ok;
}

} // namespace

ZibResult<Transport> Transport::from_url(std::string_view text)
{
    auto url = WebUrl::parse(text);
    if (!url)
        return Err(Error(ErrorKind::Argument));
    Transport transport;
    transport.url_ = std::move(url);
    return transport;
}

Transport Transport::from_bio_handle(OruBio* bio)
{
    Transport transport;
    transport.bio_.set_handle(bio);
    return transport;
}

OruBio* Transport::take_bio_handle() { return bio_.take_handle(); }

ZibResult<void> Transport::connect(uint32_t timeoutMs, HANDLE cancel)
{
    if (!url_)
        return Err(Error(ErrorKind::Argument));
    if (bio_.get_handle())
        return Err(Error(ErrorKind::State));
    auto type = parse_transport_type(url_->scheme());
    if (!type)
        return Err(Error(ErrorKind::Value));
    OruConnector* connector = OruConnector_New(0);
    if (!connector)
        return Err(Error(ErrorKind::Internal));
    /* The trust anchors live at least as long as the handshake. */
    OruWebPki* pki = explicit_tls(type.value()) ? OruWebPki_Get() : nullptr;
    const auto fail = [&](ErrorKind kind) -> ZibResult<void>
    {
        OruConnector_Free(connector);
        if (explicit_tls(type.value()))
            OruWebPki_Release();
        return Err(Error(kind));
    };
    if (!OruConnector_SetUrl(connector, url_->serialize().c_str()))
        return fail(ErrorKind::Argument);
    if (!OruConnector_TcpInit(connector))
        return fail(ErrorKind::Transport);
    if (OruConnector_TcpConnect(connector, timeoutMs, cancel) <= 0)
        return fail(FailedStep(cancel));
    if (explicit_tls(type.value()))
    {
        if (!OruConnector_TlsInit(connector))
            return fail(ErrorKind::Transport);
        /* Without anchors nothing can be trusted: the callback refuses. */
        (void)OruBio_Call(OruConnector_GetBio(connector), ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                          reinterpret_cast<void*>(&OruWebPki_VerifyX509Certificate),
                          reinterpret_cast<intptr_t>(pki));
        if (OruConnector_TlsConnect(connector, timeoutMs, cancel) <= 0)
            return fail(FailedStep(cancel));
    }
    if (is_websocket(type.value()))
    {
        if (path_)
            OruConnector_SetPath(connector, path_->c_str());
        if (!OruConnector_WsInit(connector))
            return fail(ErrorKind::Transport);
        if (OruConnector_WsConnect(connector, timeoutMs, cancel) <= 0)
            return fail(FailedStep(cancel));
    }
    bio_.set_handle(OruConnector_GetBio(connector));
    OruConnector_Clear(connector);
    OruConnector_Free(connector);
    if (explicit_tls(type.value()))
        OruWebPki_Release();
    return Ok;
}

ZibResult<std::vector<uint8_t>> Transport::recv_msg(uint32_t timeoutMs, HANDLE cancel)
{
    if (!bio_.get_handle())
        return Err(Error(ErrorKind::State));
    std::vector<uint8_t> header;
    auto got = RecvExactly(bio_, header, kHeaderSize, timeoutMs, cancel);
    if (!got)
        return Err(got.error());
    if (memcmp(header.data(), kSignature, sizeof(kSignature)) != 0)
        return Err(Error(ErrorKind::Header));
    const size_t size = (size_t{header[4]} << 8) | header[5];
    if (size < kHeaderSize)
        return Err(Error(ErrorKind::Size));
    if (size == kHeaderSize)
        return Err(Error(FailedStep(cancel)));
    std::vector<uint8_t> payload;
    got = RecvExactly(bio_, payload, size - kHeaderSize, timeoutMs, cancel);
    if (!got)
        return Err(got.error());
    apply_mask(header[7], payload);
    return payload;
}

bool Transport::send(std::span<const uint8_t> data)
{
    return bio_.send_all(data, data.size(), 0) == static_cast<int>(data.size());
}

void apply_mask(uint8_t mask, std::span<uint8_t> bytes)
{
    for (uint8_t& byte : bytes)
        byte ^= mask;
}

ZibResult<void> write_msg(std::span<uint8_t> payload, std::vector<uint8_t>& out)
{
    if (payload.size() > kMaxPayload)
        return Err(Error(ErrorKind::Size));
    const uint8_t mask = get_mask_value();
    apply_mask(mask, payload);
    const size_t size = payload.size() + kHeaderSize;
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.push_back(0);
    out.push_back(mask);
    out.insert(out.end(), payload.begin(), payload.end());
    return Ok;
}

size_t send_all(OruBio* bio, std::span<const uint8_t> data)
{
    /* A view over the caller's chain, handed back before it could free it. */
    rtc::bio::Bio view = rtc::bio::Bio::from_handle(bio);
    const int sent = view.send_all(data, data.size(), 0);
    (void)view.take_handle();
    return sent < 0 ? 0 : static_cast<size_t>(sent);
}

} // namespace quor::zib
