/*
 * The WebSocket layer's chains and handshakes: the own chain (TCP, or TLS
 * over TCP) with its connect through the proxy or directly, the chain over
 * an external lower bio, the client and server opening handshakes, and the
 * reading of an HTTP response that turns up inside the frame stream. Runs on
 * the thread that opens or accepts the connection (the HTTP response on the
 * reader thread).
 */
#include "rtc/websocket.h"

#include "rtc/crypto.h"
#include "rtc/http_message.h"
#include "rtc/proxy.h"
#include "rtc/url.h"
#include "rtc/websocket_private.h"
#include "utils/bip_buffer.h"
#include "utils/log_macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mbedtls/base64.h>

#include <winpr/wlog.h>

#define TAG "OruWebSocket"

namespace
{

constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr size_t kHeadEndLength = 4;
/* The TLS handshake time of a server over an own chain. */
constexpr uint32_t kTlsAcceptMs = 10000;
/* Characters kept of a received Sec-WebSocket-Key. */
constexpr size_t kMaxKeyLength = 29;

/* base64 of length bytes into out (of outSize bytes, NUL included). */
bool Base64(const uint8_t* data, size_t length, char* out, size_t outSize)
{
    size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out), outSize, &written, data,
                              length) != 0)
        return false;
    out[written] = '\0';
    return true;
}

/* The Sec-WebSocket-Accept value of key: base64 of SHA-1 over the key and
 * the GUID. */
bool ComputeAccept(const char* key, char* out, size_t outSize)
{
    const std::string text = std::string(key) + ORU_WEBSOCKET_GUID;
    uint8_t digest[ORU_SHA1_DIGEST_LENGTH];
    if (!oru_SHA1(text.data(), text.size(), digest, sizeof(digest)))
        return false;
    return Base64(digest, sizeof(digest), out, outSize);
}

/* Takes the head up to and including its blank line out of the receive
 * buffer (the marker was found there). false when it is not there. */
bool TakeHead(OruWebSocket* ws, std::string* head)
{
    const int offset = OruBio_FindMarker(ws->bio, kHeadEnd, kHeadEndLength);
    if (offset <= 0)
        return false;
    const size_t length = static_cast<size_t>(offset) + kHeadEndLength;
    const uint8_t* bytes = OruBio_ViewData(ws->bio, length);
    if (!bytes)
        return false;
    head->assign(reinterpret_cast<const char*>(bytes), length);
    OruBio_SeekData(ws->bio, length);
    return true;
}

/* The header lines of a head; free the block with free(). */
struct Lines
{
    explicit Lines(const std::string& head)
    {
        count = OruHttp_SplitHeaderLines(head.data(), head.size(), &lines);
        if (count < 0)
        {
            count = 0;
            lines = nullptr;
        }
    }
    ~Lines() { free(lines); }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    void Log(DWORD level) const
    {
        static wLog* const log = OruWLog_Get(TAG);
        for (int i = 0; i < count; i++)
            WLog_Print(log, level, "%s", lines[i]);
    }

    char** lines = nullptr;
    int count = 0;
};

/* The client's verdict on a response head: 1, or -1 with its warning. */
int CheckResponse(OruWebSocket* ws, const Lines& lines)
{
    int statusCode = 0;
    const char* reason = nullptr;
    if (lines.count < 1 ||
        OruHttp_ParseStatusLine(lines.lines[0], nullptr, nullptr, &statusCode, &reason) != 1)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Open: invalid HTTP status line");
        return -1;
    }
    if (statusCode != 101)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Open: unexpected status code %d (%s)", statusCode,
                      reason ? reason : "");
        return -1;
    }
    const char* accept = OruHttp_GetFieldValue(lines.lines, lines.count, "Sec-WebSocket-Accept");
    if (!accept)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Open: missing Sec-WebSocket-Accept field");
        return -1;
    }
    if (strcmp(accept, ws->accept) != 0)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Open: invalid Sec-WebSocket-Accept field");
        return -1;
    }
    return 1;
}

/* Frees the own bios and layers: the TLS bio is detached from its layer
 * before either goes; the TCP bio releases its socket before its layer is
 * freed. */
void FreeOwnLayers(OruWebSocket* ws)
{
    OruBio_SetContext(ws->tlsBio, nullptr);
    OruTls_Free(ws->tls);
    OruBio_Free(ws->tlsBio);
    OruBio_Free(ws->tcpBio);
    OruTcp_Free(ws->tcp);
    ws->tls = nullptr;
    ws->tlsBio = nullptr;
    ws->tcpBio = nullptr;
    ws->tcp = nullptr;
}

} // namespace

namespace quor::ws
{

bool IsTokenSafe(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    {
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

void ReleaseChain(OruWebSocket* ws)
{
    OruBipBuffer_Free(ws->buffer);
    ws->buffer = nullptr;
    if (!ws->external)
        FreeOwnLayers(ws);
    ws->lower = nullptr;
    if (ws->bio)
        ws->bio->next = nullptr;
    ws->external = 0;
    ws->readOffset = 0;
}

bool SetUpOwnChain(OruWebSocket* ws)
{
    ReleaseChain(ws);
    /* Neither bio is owner: FreeOwnLayers frees the layers. */
    ws->tcpBio = OruTcp_NewBio(0);
    ws->tcp = static_cast<OruTcp*>(OruBio_GetContext(ws->tcpBio));
    bool ok = ws->tcpBio != nullptr;
    if (ok && ws->secure)
    {
        ws->tlsBio = OruTls_NewBio(0);
        ws->tls = static_cast<OruTls*>(OruBio_GetContext(ws->tlsBio));
        ok = ws->tlsBio != nullptr;
        OruBio_SetNext(ws->tlsBio, ws->tcpBio);
    }
    if (ok)
        ws->buffer = OruBipBuffer_New(ORU_WEBSOCKET_BUFFER_SIZE, FALSE);
    if (!ok || !ws->buffer)
    {
        ReleaseChain(ws);
        return false;
    }
    ws->lower = ws->secure ? ws->tlsBio : ws->tcpBio;
    ws->bio->next = ws->lower;
    ws->closed = false;
    ws->closeSent = false;
    if (ws->verify)
    {
        OruBio_Call(ws->lower, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                    reinterpret_cast<void*>(ws->verify),
                    reinterpret_cast<intptr_t>(ws->verifyContext));
    }
    return true;
}

bool SetUpExternalChain(OruWebSocket* ws, OruBio* lower, uint8_t server)
{
    ReleaseChain(ws);
    ws->buffer = OruBipBuffer_New(ORU_WEBSOCKET_BUFFER_SIZE, FALSE);
    if (!ws->buffer)
        return false;
    ws->server = server;
    ws->external = 1;
    ws->lower = lower;
    ws->bio->next = lower;
    ws->secure = OruBio_GetType(lower) == ORU_BIO_TYPE_TLS ? 1 : 0;
    ws->closed = false;
    ws->closeSent = false;
    return true;
}

int ClientHandshake(OruWebSocket* ws)
{
    uint8_t nonce[16];
    const std::string path = ws->path.empty() ? "/" : ws->path;
    if (!OruCrypto_RandomBytes(nonce, sizeof(nonce)) ||
        !Base64(nonce, sizeof(nonce), ws->key, sizeof(ws->key)) ||
        !ComputeAccept(ws->key, ws->accept, sizeof(ws->accept)) || !IsTokenSafe(path.c_str()) ||
        !IsTokenSafe(ws->host.c_str()))
    {
        ws->readyState = ORU_WEBSOCKET_CLOSED;
        return -1;
    }
    std::string host = ws->host;
    if (ws->port != 80 && ws->port != 443)
        host += ":" + std::to_string(ws->port);
    const std::string request = "GET " + path + " HTTP/1.1\r\n" +
                                "Upgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Host: " +
                                host + "\r\nSec-WebSocket-Version: 13\r\n" +
                                "Sec-WebSocket-Key: " + ws->key + "\r\n\r\n";
    const int written = OruBio_Write(ws->lower, request.data(), request.size(), 0);
    if (written <= 0)
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_SendHandshakeReq: %d", written);
        ws->readyState = ORU_WEBSOCKET_CLOSED;
        return written;
    }
    std::string head;
    if (OruBio_WaitMarker(ws->bio, kHeadEnd, kHeadEndLength, ORU_WEBSOCKET_TIMEOUT, 0) != 1 ||
        !TakeHead(ws, &head))
    {
        ORU_WLOG_WARN(TAG, "OruWebSocket_Open: did not receive handshake response");
        ws->readyState = ORU_WEBSOCKET_CLOSED;
        return -1;
    }
    const Lines lines(head);
    const int result = CheckResponse(ws, lines);
    lines.Log(result > 0 ? WLOG_DEBUG : WLOG_WARN);
    ws->readyState = result > 0 ? ORU_WEBSOCKET_OPEN : ORU_WEBSOCKET_CLOSED;
    return result;
}

int ServerHandshake(OruWebSocket* ws)
{
    const int waited = OruBio_WaitMarker(ws->bio, kHeadEnd, kHeadEndLength, ORU_WEBSOCKET_TIMEOUT,
                                         ORU_WEBSOCKET_MAX_REQUEST_HEAD);
    if (waited == ORU_BIO_MARKER_TOO_FAR)
    {
        /* Debug level: a stranger may send many of these. */
        ORU_WLOG_DBG(TAG, "upgrade request head longer than %u bytes: refused",
                     ORU_WEBSOCKET_MAX_REQUEST_HEAD);
        static constexpr char kTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                            "Connection: close\r\n\r\n";
        (void)OruBio_Write(ws->lower, kTooLarge, sizeof(kTooLarge) - 1, 0);
        return -1;
    }
    if (waited <= 0)
        return waited;
    std::string head;
    if (!TakeHead(ws, &head))
        return -1;
    const Lines lines(head);
    const char* key = OruHttp_GetFieldValue(lines.lines, lines.count, "Sec-WebSocket-Key");
    if (!key)
        return -1;
    snprintf(ws->key, sizeof(ws->key), "%.*s", static_cast<int>(kMaxKeyLength), key);
    if (!ComputeAccept(ws->key, ws->accept, sizeof(ws->accept)))
        return -1;
    const std::string response = std::string("HTTP/1.1 101 Switching Protocols\r\n"
                                             "Upgrade: websocket\r\n"
                                             "Connection: Upgrade\r\n"
                                             "Sec-WebSocket-Accept: ") +
                                 ws->accept + "\r\n\r\n";
    if (OruBio_Write(ws->lower, response.data(), response.size(), 0) < 0)
        ORU_WLOG_WARN(TAG, "failed to send the handshake response");
    ws->readyState = ORU_WEBSOCKET_OPEN;
    return waited;
}

int ProcessHttpResponse(OruWebSocket* ws)
{
    ORU_WLOG_WARN(TAG, "processing unexpected HTTP response in WebSocket connection");
    if (OruBio_WaitData(ws->bio, 4, ws->timeout) <= 0)
        return -1;
    const uint8_t* start = OruBio_ViewData(ws->bio, 4);
    if (!start || memcmp(start, "HTTP", 4) != 0)
        return -1;
    std::string head;
    if (OruBio_WaitMarker(ws->bio, kHeadEnd, kHeadEndLength, ws->timeout, 0) != 1 ||
        !TakeHead(ws, &head))
        return -1;
    const Lines lines(head);
    const bool valid = lines.count > 0 && OruHttp_ParseStatusLine(lines.lines[0], nullptr, nullptr,
                                                                  nullptr, nullptr) == 1;
    lines.Log(WLOG_WARN);
    if (!valid)
    {
        ORU_WLOG_WARN(TAG, "unexpected HTTP response has an invalid status line");
        return -1;
    }
    return 1;
}

} // namespace quor::ws

int OruWebSocket_ParseUrl(OruWebSocket* ws, const char* url)
{
    if (!ws)
        return -1;
    OruUrl parts;
    if (OruUrl_Split(url, &parts, 0) != 1)
        return -1;
    int result = -1;
    const bool plain = parts.scheme && strcmp(parts.scheme, "ws") == 0;
    const bool wss = parts.scheme && strcmp(parts.scheme, "wss") == 0;
    if ((plain || wss) && parts.host && parts.path && quor::ws::IsTokenSafe(parts.host) &&
        quor::ws::IsTokenSafe(parts.path))
    {
        ws->secure = wss ? 1 : 0;
        ws->host = parts.host;
        ws->port = parts.port;
        ws->path = parts.path;
        result = 1;
    }
    OruUrl_Free(&parts);
    return result;
}

int OruWebTransport_Connect(OruWebSocket* ws, const char* host, int port, uint32_t timeoutMs,
                            HANDLE cancel)
{
    if (!ws || !ws->tcpBio || !ws->lower || !host)
        return -1;
    OruBio_Call(ws->lower, ORU_BIO_CTRL_SET_HOST_NAME, const_cast<char*>(host), 0);
    OruProxy* proxy = OruProxy_Get();
    bool direct = true;
    if (OruProxy_IsEnabled(proxy, host))
    {
        const int status = OruProxy_Connect(proxy, ws->tcpBio, host, port, timeoutMs, cancel);
        if (status == 0)
        {
            OruProxy_Release();
            return 0;
        }
        if (status < 0)
            ORU_WLOG_WARN(TAG, "connection through proxy failed, attempting a direct connection");
        else
            direct = false;
    }
    if (direct)
    {
        SOCKET socket = INVALID_SOCKET;
        const int status = OruTcp_ConnectResolve(&socket, host, port, timeoutMs, cancel);
        if (status <= 0)
        {
            OruProxy_Release();
            return status;
        }
        OruBio_Call(ws->tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    }
    int result = 1;
    if (ws->secure)
        result = OruTls_Connect(ws->tls, timeoutMs, cancel);
    OruProxy_Release();
    return result;
}

int OruWebSocket_Open(OruWebSocket* ws, const char* url, int, int, uint32_t timeoutMs,
                      HANDLE cancel)
{
    if (!ws)
        return -1;
    const int parsed = OruWebSocket_ParseUrl(ws, url);
    if (parsed < 0)
        return parsed;
    ws->server = 0;
    if (!quor::ws::SetUpOwnChain(ws))
        return -1;
    ws->readyState = ORU_WEBSOCKET_CONNECTING;
    const std::string host = ws->host;
    const int connected = OruWebTransport_Connect(ws, host.c_str(), ws->port, timeoutMs, cancel);
    if (connected <= 0)
    {
        ws->readyState = ORU_WEBSOCKET_CLOSED;
        return connected;
    }
    return quor::ws::ClientHandshake(ws);
}

int OruWebSocket_Accept(OruWebSocket* ws, SOCKET socket, const char* url)
{
    if (!ws)
        return -1;
    const int parsed = OruWebSocket_ParseUrl(ws, url);
    if (parsed < 0)
        return parsed;
    ws->server = 1;
    if (!quor::ws::SetUpOwnChain(ws))
        return -1;
    OruBio_Call(ws->tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    if (ws->secure)
    {
        if (ws->ownCert)
            OruBio_Call(ws->tlsBio, ORU_BIO_CTRL_SET_CERTIFICATE, ws->ownCert, 0);
        const int status = OruTls_Accept(ws->tls, kTlsAcceptMs, nullptr);
        if (status <= 0)
            return status;
    }
    return quor::ws::ServerHandshake(ws);
}

int OruWebSocket_BioConnect(OruWebSocket* ws, OruBio* lower, uint32_t, HANDLE)
{
    if (!ws || !lower || !quor::ws::SetUpExternalChain(ws, lower, 0))
        return -1;
    return quor::ws::ClientHandshake(ws);
}

int OruWebSocket_BioAccept(OruWebSocket* ws, OruBio* lower)
{
    if (!ws || !lower || !quor::ws::SetUpExternalChain(ws, lower, 1))
        return -1;
    return quor::ws::ServerHandshake(ws);
}
