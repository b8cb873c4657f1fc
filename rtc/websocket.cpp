/*
 * The WebSocket layer: object functions, its bio, frame writing, frame
 * reading with the answers to control frames, close and disconnect. Recv
 * runs on the reader thread, Send on the writer thread, the bio's Close on
 * any thread; the chains and handshakes live in rtc/websocket_handshake.cpp.
 *
 * Received frames are parsed in place from the receive bip buffer, which the
 * standard buffered operations of the own bio fill from the bio below; a
 * frame stays there until its last payload byte has been returned, so a
 * reader with a small buffer takes a large frame in several reads.
 */
#include "rtc/websocket.h"

#include "rtc/crypto.h"
#include "rtc/websocket_private.h"
#include "utils/bip_buffer.h"
#include "utils/log_macros.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#define TAG "OruWebSocket"

namespace
{

/* The longest frame header: 2 bytes, a 64-bit length and a mask. */
constexpr size_t kMaxHeader = 14;
/* The largest write the send buffer gathers: frames up to this size go down
 * in one write, larger masked payloads are masked in pieces of this size. */
constexpr size_t kSendChunk = 256 * 1024;

OruWebSocket* WsOf(OruBio* bio) { return bio ? static_cast<OruWebSocket*>(bio->context) : nullptr; }

uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint64_t ReadBe64(const uint8_t* p)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; i++)
        value = (value << 8) | p[i];
    return value;
}

/* Sends the close frame of a protocol error once and fails the read. */
int ProtocolError(OruWebSocket* ws, uint16_t code)
{
    quor::ws::SendClose(ws, code, nullptr, 0, true);
    return -1;
}

/* A close frame arrived: echo its code (or an empty close when it carried
 * none, as 1005 may not be sent) unless our close went out first. */
void HandleClose(OruWebSocket* ws, const uint8_t* payload, uint64_t length)
{
    const bool hasCode = length >= 2;
    const uint16_t code = hasCode ? ReadBe16(payload) : 0;
    int32_t state = ws->readyState.load();
    if (state == ORU_WEBSOCKET_CLOSING)
    {
        ws->readyState.compare_exchange_strong(state, ORU_WEBSOCKET_CLOSED);
        return;
    }
    if (state == ORU_WEBSOCKET_OPEN)
    {
        quor::ws::SendClose(ws, code, nullptr, 0, hasCode);
        ws->readyState = ORU_WEBSOCKET_CLOSED;
    }
}

/* ---- Bio operations ---- */

int WsInit(OruBio* bio, uint32_t flags)
{
    if (!bio)
        return -1;
    bio->flags |= flags;
    return 1;
}

int WsUninit(OruBio* bio)
{
    OruWebSocket* ws = WsOf(bio);
    if (!ws || !OruBio_IsOwner(bio))
        return 1;
    /* The record of the bio is freed by the caller, not by the layer. */
    bio->context = nullptr;
    ws->bio = nullptr;
    OruWebSocket_Free(ws);
    return 1;
}

int WsEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    OruWebSocket* ws = WsOf(bio);
    if (ws && (flags & ORU_BIO_EVENT_READ) && ws->buffer)
        OruBioReactor_AddEvent(reactor, OruBipBuffer_GetEvent(ws->buffer));
    if (bio && bio->next)
        OruBio_Event(bio->next, reactor, flags);
    return 0;
}

int WsCall(OruBio* bio, int code, void* pointer, intptr_t value)
{
    return OruWebSocket_BioCall(WsOf(bio), code, pointer, value);
}

int WsRead(OruBio* bio, void* buffer, size_t size, uint32_t)
{
    if (!buffer)
        return -1;
    uint32_t flags = 0;
    return OruWebSocket_Recv(WsOf(bio), buffer, size, &flags);
}

int WsWrite(OruBio* bio, const void* data, size_t length, uint32_t)
{
    if (!data)
        return -1;
    return OruWebSocket_Send(WsOf(bio), data, length,
                             ORU_WEBSOCKET_FLAG_FIN | ORU_WEBSOCKET_FLAG_BINARY);
}

/* Closing the bio ends the connection, so that a transport's Disconnect
 * wakes a reader blocked below a WebSocket as it does for TCP and TLS. */
int WsClose(OruBio* bio, uint32_t)
{
    OruWebSocket* ws = WsOf(bio);
    if (!ws)
        return 1;
    const int32_t state = ws->readyState.load();
    if (state == ORU_WEBSOCKET_OPEN || state == ORU_WEBSOCKET_CLOSING)
        quor::ws::SendClose(ws, static_cast<uint16_t>(ws->closeCode), nullptr, 0, true);
    quor::ws::CloseLower(ws);
    return 1;
}

OruBioDef MakeWsDef()
{
    OruBioDef def{};
    def.type = ORU_BIO_TYPE_WEBSOCKET;
    strcpy(def.name, "WebSocket");
    def.Init = WsInit;
    def.Uninit = WsUninit;
    def.Event = WsEvent;
    def.Call = WsCall;
    def.Read = WsRead;
    def.Write = WsWrite;
    def.Close = WsClose;
    return def;
}

} // namespace

namespace quor::ws
{

void AdvanceState(OruWebSocket* ws)
{
    int32_t state = ws->readyState.load();
    if (state == ORU_WEBSOCKET_OPEN)
        ws->readyState.compare_exchange_strong(state, ORU_WEBSOCKET_CLOSING);
    else if (state == ORU_WEBSOCKET_CLOSING)
        ws->readyState.compare_exchange_strong(state, ORU_WEBSOCKET_CLOSED);
}

void Mask(uint8_t* destination, const uint8_t* source, size_t length, const uint8_t key[4],
          size_t phase)
{
    /* The key turned to the phase and repeated over a 16-byte vector: whole
     * vectors are XORed at once, the tail byte by byte. */
    typedef uint8_t Bytes16 __attribute__((vector_size(16)));
    uint8_t turned[16];
    for (size_t i = 0; i < sizeof(turned); i++)
        turned[i] = key[(phase + i) & 3];
    Bytes16 word;
    memcpy(&word, turned, sizeof(word));
    size_t i = 0;
    for (; i + sizeof(word) <= length; i += sizeof(word))
    {
        Bytes16 chunk;
        memcpy(&chunk, source + i, sizeof(chunk));
        chunk ^= word;
        memcpy(destination + i, &chunk, sizeof(chunk));
    }
    for (; i < length; i++)
        destination[i] = source[i] ^ turned[i & 15];
}

int SendFrame(OruWebSocket* ws, int opcode, bool fin, const void* data, size_t length)
{
    if (!ws || !ws->lower || (!data && length > 0) || length > ORU_WEBSOCKET_MAX_PAYLOAD ||
        length > static_cast<size_t>(INT_MAX) - kMaxHeader)
        return -1;
    const bool mask = ws->server == 0;
    uint8_t header[kMaxHeader];
    size_t headerLength = 0;
    header[headerLength++] = static_cast<uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F));
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (length <= 125)
        header[headerLength++] = static_cast<uint8_t>(maskBit | length);
    else if (length <= 0xFFFF)
    {
        header[headerLength++] = static_cast<uint8_t>(maskBit | 126);
        header[headerLength++] = static_cast<uint8_t>(length >> 8);
        header[headerLength++] = static_cast<uint8_t>(length);
    }
    else
    {
        header[headerLength++] = static_cast<uint8_t>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header[headerLength++] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift);
    }
    uint8_t key[4] = {};
    if (mask)
    {
        if (!OruCrypto_RandomBytes(key, sizeof(key)))
            return -1;
        memcpy(header + headerLength, key, sizeof(key));
        headerLength += sizeof(key);
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> guard(ws->writeLock);
    /* The frame goes down in one write when it fits the reusable send
     * buffer: the header and the payload (masked on the way, for a client)
     * are gathered there. A larger masked payload is masked into the buffer
     * piece by piece, a larger unmasked one is written from the caller's
     * memory after the header; the write lock keeps the pieces of one frame
     * together. */
    const bool whole = headerLength + length <= kSendChunk;
    const size_t first = whole ? length : (mask ? kSendChunk - headerLength : 0);
    try
    {
        const size_t needed = whole ? headerLength + length : kSendChunk;
        if (ws->sendBuffer.size() < needed)
            ws->sendBuffer.resize(needed);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    uint8_t* out = ws->sendBuffer.data();
    memcpy(out, header, headerLength);
    if (mask)
        Mask(out + headerLength, bytes, first, key, 0);
    else
        memcpy(out + headerLength, bytes, first);
    const size_t firstWrite = headerLength + first;
    int written = OruBio_Write(ws->lower, out, firstWrite, 0);
    if (written != static_cast<int>(firstWrite))
        return written < 0 ? written : -1;
    size_t sent = first;
    while (sent < length)
    {
        size_t piece = length - sent;
        const uint8_t* source = bytes + sent;
        if (mask)
        {
            piece = std::min(piece, kSendChunk);
            Mask(out, source, piece, key, sent);
            source = out;
        }
        written = OruBio_Write(ws->lower, source, piece, 0);
        if (written != static_cast<int>(piece))
            return written < 0 ? written : -1;
        sent += piece;
    }
    return static_cast<int>(length);
}

int SendClose(OruWebSocket* ws, uint16_t code, const void* reason, size_t reasonLength,
              bool withCode)
{
    if (ws->closeSent.exchange(true))
        return 0;
    uint8_t payload[2 + ORU_WEBSOCKET_MAX_REASON];
    size_t length = 0;
    if (withCode)
    {
        payload[0] = static_cast<uint8_t>(code >> 8);
        payload[1] = static_cast<uint8_t>(code);
        length = 2;
        if (reason && reasonLength > 0 && reasonLength <= ORU_WEBSOCKET_MAX_REASON)
        {
            memcpy(payload + 2, reason, reasonLength);
            length += reasonLength;
        }
    }
    const int result = SendFrame(ws, ORU_WEBSOCKET_OP_CLOSE, true, payload, length);
    AdvanceState(ws);
    return result;
}

void CloseLower(OruWebSocket* ws)
{
    if (ws->lower && !ws->closed.exchange(true))
        OruBio_Close(ws->lower, 0);
}

} // namespace quor::ws

/* ---- Object functions ---- */

OruWebSocket* OruWebSocket_New(void)
{
    OruWebSocket* ws = new (std::nothrow) OruWebSocket;
    if (!ws)
        return nullptr;
    ws->bio = OruBio_New(OruWebSocketBio_Def());
    if (!ws->bio)
    {
        delete ws;
        return nullptr;
    }
    OruBio_SetContext(ws->bio, ws);
    return ws;
}

void OruWebSocket_Free(OruWebSocket* ws)
{
    if (!ws)
        return;
    if (ws->readyState.load() != ORU_WEBSOCKET_CLOSED)
        OruWebSocket_Disconnect(ws);
    quor::ws::ReleaseChain(ws);
    OruCert_Free(ws->ownCert);
    ws->ownCert = nullptr;
    if (ws->bio)
    {
        /* Detached first, so the bio's Uninit does not come back here. */
        OruBio* bio = ws->bio;
        ws->bio = nullptr;
        bio->context = nullptr;
        OruBio_Free(bio);
    }
    delete ws;
}

OruBio* OruWebSocket_GetBio(OruWebSocket* ws) { return ws ? ws->bio : nullptr; }

int OruWebSocket_SetPath(OruWebSocket* ws, const char* path)
{
    if (!ws)
        return -1;
    if (path && !quor::ws::IsTokenSafe(path))
        return -1;
    ws->path = path ? path : "";
    return 1;
}

int OruWebSocket_SetCert(OruWebSocket* ws, OruCert* cert)
{
    if (!ws)
        return -1;
    if (ws->ownCert != cert)
        OruCert_Free(ws->ownCert);
    ws->ownCert = cert;
    return 1;
}

int OruWebSocket_GetReadyState(OruWebSocket* ws)
{
    return ws ? ws->readyState.load() : ORU_WEBSOCKET_CLOSED;
}

void OruWebSocket_SetMaxPayload(OruWebSocket* ws, uint64_t limit)
{
    if (ws)
        ws->maxPayload.store(std::min<uint64_t>(limit, ORU_WEBSOCKET_MAX_PAYLOAD));
}

int OruWebSocket_Send(OruWebSocket* ws, const void* data, size_t length, uint32_t flags)
{
    const int opcode =
        (flags & ORU_WEBSOCKET_FLAG_BINARY) ? ORU_WEBSOCKET_OP_BINARY : ORU_WEBSOCKET_OP_TEXT;
    return quor::ws::SendFrame(ws, opcode, (flags & ORU_WEBSOCKET_FLAG_FIN) != 0, data, length);
}

int OruWebSocket_Recv(OruWebSocket* ws, void* buffer, size_t size, uint32_t* frameFlags)
{
    if (!ws || !buffer || !frameFlags)
        return -1;
    if (size == 0)
        return 0;
    *frameFlags = 0;
    OruBio* bio = ws->bio;
    if (!bio || !ws->buffer)
        return -1;

    /* A frame whose first byte is here has started: the rest of its header
     * gets the layer's time-out instead of being polled for. */
    const bool started = OruBipBuffer_UsedSize(ws->buffer) > 0;
    int status = OruBio_WaitData(bio, 2, started ? ws->timeout : 0);
    if (status <= 0)
        return status == 0 && started ? -1 : status;
    const uint8_t* head = OruBio_ViewData(bio, 2);
    if (!head)
        return -1;
    if (head[0] == 'H' && head[1] == 'T')
    {
        if (quor::ws::ProcessHttpResponse(ws) > 0)
            return -1;
        if (OruBio_WaitData(bio, 2, ws->timeout) <= 0 || !(head = OruBio_ViewData(bio, 2)))
            return -1;
    }

    const bool fin = (head[0] & 0x80) != 0;
    const int opcode = head[0] & 0x0F;
    const bool masked = (head[1] & 0x80) != 0;
    const int lengthCode = head[1] & 0x7F;
    const size_t headerLength = 2 +
                                (lengthCode == 126   ? 2
                                 : lengthCode == 127 ? 8
                                                     : 0) +
                                (masked ? 4 : 0);
    if (masked && !ws->server)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Recv: server must not mask data");
        return ProtocolError(ws, ORU_WEBSOCKET_CLOSE_PROTOCOL_ERROR);
    }
    if (OruBio_WaitData(bio, headerLength, ws->timeout) <= 0 ||
        !(head = OruBio_ViewData(bio, headerLength)))
        return -1;

    uint64_t payloadLength = static_cast<uint64_t>(lengthCode);
    if (lengthCode == 126)
        payloadLength = ReadBe16(head + 2);
    else if (lengthCode == 127)
        payloadLength = ReadBe64(head + 2);
    if (payloadLength >> 63)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Recv: negative payload size: %" PRId64,
                      static_cast<int64_t>(payloadLength));
        return ProtocolError(ws, ORU_WEBSOCKET_CLOSE_PROTOCOL_ERROR);
    }
    /* Checked before the buffer is asked to hold the frame. */
    if (payloadLength > ws->maxPayload.load())
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Recv: payload too large: %" PRIu64, payloadLength);
        return ProtocolError(ws, ORU_WEBSOCKET_CLOSE_TOO_BIG);
    }
    const size_t total = headerLength + static_cast<size_t>(payloadLength);
    if (OruBio_WaitData(bio, total, ws->timeout) <= 0)
        return -1;
    /* The frame lies in our own buffer, so unmasking in place is allowed. */
    uint8_t* frame = const_cast<uint8_t*>(OruBio_ViewData(bio, total));
    if (!frame)
        return -1;
    uint8_t* payload = frame + headerLength;
    const uint8_t* key = masked ? frame + headerLength - 4 : nullptr;

    if (opcode > ORU_WEBSOCKET_OP_BINARY)
    {
        /* Control frames are used in place and consumed whole: unmask them
         * there. */
        if (key)
            quor::ws::Mask(payload, payload, static_cast<size_t>(payloadLength), key, 0);
        switch (opcode)
        {
        case ORU_WEBSOCKET_OP_CLOSE:
            HandleClose(ws, payload, payloadLength);
            OruBio_SeekData(bio, total);
            return 0;
        case ORU_WEBSOCKET_OP_PING:
            quor::ws::SendFrame(ws, ORU_WEBSOCKET_OP_PONG, true, payload,
                                static_cast<size_t>(payloadLength));
            OruBio_SeekData(bio, total);
            return 0;
        case ORU_WEBSOCKET_OP_PONG:
            OruBio_SeekData(bio, total);
            return 0;
        default:
            ORU_WLOG_WARN(TAG, "OruWebSocket_Recv: unexpected opcode: %d", opcode);
            OruBio_SeekData(bio, total);
            return ProtocolError(ws, ORU_WEBSOCKET_CLOSE_PROTOCOL_ERROR);
        }
    }

    if (ws->readOffset > payloadLength)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Recv: payload too small");
        return ProtocolError(ws, ORU_WEBSOCKET_CLOSE_PROTOCOL_ERROR);
    }
    uint64_t count = payloadLength - ws->readOffset;
    if (count > size)
        count = size;
    if (count > INT_MAX)
        count = INT_MAX;
    /* Data is unmasked on its way out, at its place in the key, so a frame
     * read in pieces is not passed over twice. */
    if (key)
        quor::ws::Mask(static_cast<uint8_t*>(buffer), payload + ws->readOffset,
                       static_cast<size_t>(count), key, static_cast<size_t>(ws->readOffset));
    else
        memcpy(buffer, payload + ws->readOffset, static_cast<size_t>(count));
    ws->readOffset += count;
    if (ws->readOffset == payloadLength)
    {
        if (fin)
            *frameFlags |= ORU_WEBSOCKET_FLAG_FIN;
        OruBio_SeekData(bio, total);
        ws->readOffset = 0;
    }
    return static_cast<int>(count);
}

int OruWebSocket_Close(OruWebSocket* ws, uint16_t code, const char* reason)
{
    if (!ws)
        return -1;
    const size_t reasonLength = reason ? strlen(reason) + 1 : 0;
    if (reasonLength > ORU_WEBSOCKET_MAX_REASON)
        return -1;
    return quor::ws::SendClose(ws, code, reason, reasonLength, true);
}

int OruWebSocket_Disconnect(OruWebSocket* ws)
{
    if (!ws)
        return -1;
    const int32_t state = ws->readyState.load();
    if (state == ORU_WEBSOCKET_OPEN || state == ORU_WEBSOCKET_CLOSING)
        quor::ws::SendClose(ws, static_cast<uint16_t>(ws->closeCode), nullptr, 0, true);
    quor::ws::CloseLower(ws);
    quor::ws::ReleaseChain(ws);
    OruCert_Free(ws->ownCert);
    ws->ownCert = nullptr;
    ws->readyState = ORU_WEBSOCKET_CLOSED;
    ws->closeCode = ORU_WEBSOCKET_CLOSE_NORMAL;
    ws->secure = 0;
    ws->closeSent = false;
    ws->port = 0;
    return 1;
}

int OruWebSocket_GetEventHandles(OruWebSocket* ws, HANDLE* handles)
{
    if (!ws)
        return 0;
    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    if (ws->lower)
        OruBio_Event(ws->lower, &reactor, ORU_BIO_EVENT_DEFAULT);
    if (ws->buffer)
        OruBioReactor_AddEvent(&reactor, OruBipBuffer_GetEvent(ws->buffer));
    if (handles)
        memcpy(handles, reactor.handles, reactor.count * sizeof(HANDLE));
    return static_cast<int>(reactor.count);
}

int OruWebSocket_BioCall(OruWebSocket* ws, int code, void* pointer, intptr_t value)
{
    if (!ws)
        return 0;
    switch (code)
    {
    case ORU_BIO_CTRL_GET_BIP_BUFFER:
        if (pointer)
            *static_cast<OruBipBuffer**>(pointer) = ws->buffer;
        return 0;
    case ORU_BIO_CTRL_SET_VERIFY_CALLBACK:
        ws->verify = reinterpret_cast<OruTlsVerifyX509Certificate>(pointer);
        ws->verifyContext = reinterpret_cast<void*>(value);
        return 1;
    default:
        return 0;
    }
}

const OruBioDef* OruWebSocketBio_Def(void)
{
    static const OruBioDef def = MakeWsDef();
    return &def;
}
