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

/* Waits up to timeoutMs for the chain's handles or cancel, then reads once,
 * at most the wanted count and kMaxRead bytes, appending to out. A wake-up
 * whose read brings nothing (a TLS record not yet whole) waits again within
 * the same time. The read result; 0 on time-out or cancel. */
int RecvOnce(OruBio* bio, std::vector<uint8_t>& out, size_t wanted, uint32_t timeoutMs,
             HANDLE cancel)
{
    const uint64_t start = OruTime_Get();
    while (true)
    {
        uint8_t buffer[kMaxRead];
        const size_t size = std::min(wanted, kMaxRead);
        /* Decrypted bytes may wait in a layer whose handles are not set. */
        int read = OruBio_Read(bio, buffer, size, 0);
        if (read == 0)
        {
            const uint64_t elapsed = OruTime_Get() - start;
            if (elapsed >= timeoutMs)
                return 0;
            OruBioReactor reactor;
            OruBioReactor_Init(&reactor);
            (void)OruBio_Event(bio, &reactor, ORU_BIO_EVENT_DEFAULT);
            if (cancel)
                (void)OruBioReactor_AddEvent(&reactor, cancel);
            const int index =
                OruBioReactor_Wait(&reactor, static_cast<uint32_t>(timeoutMs - elapsed));
            OruBioReactor_Uninit(&reactor);
            if (index == ORU_BIO_WAIT_TIMEOUT || index < 0)
                return index < 0 ? -1 : 0;
            if (cancel && oru_event_is_set(cancel))
                return 0;
            continue;
        }
        if (read > 0)
            out.insert(out.end(), buffer, buffer + read);
        return read;
    }
}

/* Reads until out holds count bytes; Transport or Cancelled when a read
 * gives 0 or less. */
ZibResult<void> RecvExactly(OruBio* bio, std::vector<uint8_t>& out, size_t count,
                            uint32_t timeoutMs, HANDLE cancel)
{
    while (out.size() < count)
    {
        if (RecvOnce(bio, out, count - out.size(), timeoutMs, cancel) <= 0)
            return Err(Error(FailedStep(cancel)));
    }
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
    transport.bio_ = bio;
    return transport;
}

Transport::Transport(Transport&& other) noexcept
    : bio_(std::exchange(other.bio_, nullptr)), url_(std::move(other.url_)),
      path_(std::move(other.path_)), id_(other.id_)
{
}

Transport& Transport::operator=(Transport&& other) noexcept
{
    if (this != &other)
    {
        OruBio_ChainFree(bio_);
        bio_ = std::exchange(other.bio_, nullptr);
        url_ = std::move(other.url_);
        path_ = std::move(other.path_);
        id_ = other.id_;
    }
    return *this;
}

Transport::~Transport() { OruBio_ChainFree(bio_); }

OruBio* Transport::take_bio_handle() { return std::exchange(bio_, nullptr); }

ZibResult<void> Transport::connect(uint32_t timeoutMs, HANDLE cancel)
{
    if (!url_)
        return Err(Error(ErrorKind::Argument));
    if (bio_)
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
    bio_ = OruConnector_GetBio(connector);
    OruConnector_Clear(connector);
    OruConnector_Free(connector);
    if (explicit_tls(type.value()))
        OruWebPki_Release();
    return Ok;
}

ZibResult<std::vector<uint8_t>> Transport::recv_msg(uint32_t timeoutMs, HANDLE cancel)
{
    if (!bio_)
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

bool Transport::send(std::span<const uint8_t> data) { return send_all(bio_, data) == data.size(); }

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
    size_t sent = 0;
    while (sent < data.size())
    {
        const int written = OruBio_Write(bio, data.data() + sent, data.size() - sent, 0);
        if (written <= 0)
            break;
        sent += static_cast<size_t>(written);
    }
    return sent;
}

} // namespace quor::zib
