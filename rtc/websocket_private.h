/*
 * The WebSocket layer's record and the helpers its two source files share:
 * the object, bio, frames and close handling (rtc/websocket.cpp) and the
 * chains, connect and handshakes (rtc/websocket_handshake.cpp). Not for
 * other callers.
 */
#pragma once

#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/websocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct OruWebSocket
{
    uint8_t server = 0; /* 1 accepting, 0 connecting: decides masking */
    std::string host;   /* from the URL */
    int32_t port = 0;   /* from the URL */
    std::string path;   /* request path; empty asks for "/" */
    std::atomic<int32_t> readyState{ORU_WEBSOCKET_CLOSED};
    int32_t closeCode = ORU_WEBSOCKET_CLOSE_NORMAL; /* sent by Disconnect */
    uint8_t secure = 0;                             /* "wss", or a TLS bio below */
    std::atomic<bool> closeSent{false};             /* a close frame went out */
    char key[30] = {};                              /* Sec-WebSocket-Key */
    char accept[30] = {};                           /* Sec-WebSocket-Accept */
    uint64_t readOffset = 0;    /* payload bytes of the current frame already returned */
    OruCert* ownCert = nullptr; /* for "wss" accepts; owned */
    OruTlsVerifyX509Certificate verify = nullptr; /* for the own TLS layer */
    void* verifyContext = nullptr;
    uint32_t timeout = ORU_WEBSOCKET_TIMEOUT; /* frame and HTTP waits */
    OruBio* bio = nullptr;                    /* own bio */
    OruBio* lower = nullptr;                  /* top of the chain below */
    OruBipBuffer* buffer = nullptr;           /* raw bytes from below */
    std::atomic<bool> closed{false};          /* the lower chain was closed */
    OruTcp* tcp = nullptr;                    /* own layers and their bios */
    OruTls* tls = nullptr;
    OruBio* tcpBio = nullptr;
    OruBio* tlsBio = nullptr;
    uint8_t external = 0;            /* the lower chain belongs to someone else */
    std::mutex writeLock;            /* one frame at a time goes down */
    std::vector<uint8_t> sendBuffer; /* frames gathered for one write, under writeLock */
    /* The longest payload a received frame may announce (the reader's and
     * its owner's, who lowers it for a peer not trusted yet). */
    std::atomic<uint64_t> maxPayload{ORU_WEBSOCKET_MAX_PAYLOAD};
};

namespace quor::ws
{

/* Advances the ready state on a close: 1 becomes 2, 2 becomes 3. */
void AdvanceState(OruWebSocket* ws);

/* XORs length bytes of source with the masking key into destination (which
 * may be source itself), starting at the key byte phase modulo 4. */
void Mask(uint8_t* destination, const uint8_t* source, size_t length, const uint8_t key[4],
          size_t phase);

/* Writes one frame (opcode, FIN as given) to the lower bio under the write
 * lock, in one write when header and payload fit the send buffer (256 KiB),
 * else in pieces: the payload length, or the negative write result (-1 for
 * a refused length or no chain). */
int SendFrame(OruWebSocket* ws, int opcode, bool fin, const void* data, size_t length);

/* Sends a close frame with code and an optional reason of reasonLength
 * bytes, once: a later call sends nothing and gives 0. Marks the close as
 * sent and advances the state. The send result. */
int SendClose(OruWebSocket* ws, uint16_t code, const void* reason, size_t reasonLength,
              bool withCode);

/* Closes the lower chain once. */
void CloseLower(OruWebSocket* ws);

/* Frees the receive buffer, the own certificate and the own chain. */
void ReleaseChain(OruWebSocket* ws);

/* The own chain for Open and Accept: TCP, or TLS over TCP when secure;
 * links the own bio over it, passes the verify callback down, makes the
 * receive buffer. false when something could not be made (nothing left). */
bool SetUpOwnChain(OruWebSocket* ws);

/* Over an external chain: links the own bio over lower and makes the
 * receive buffer. false when it could not be made. */
bool SetUpExternalChain(OruWebSocket* ws, OruBio* lower, uint8_t server);

/* The handshakes over the chain set up (rtc/websocket_handshake.cpp). */
int ClientHandshake(OruWebSocket* ws);
int ServerHandshake(OruWebSocket* ws);

/* An unexpected HTTP response inside the frame stream: 1 when it was read
 * and its status line is valid (it is consumed), else -1. */
int ProcessHttpResponse(OruWebSocket* ws);

/* true when text holds no byte below 0x21 and no 0x7F. */
bool IsTokenSafe(const char* text);

} // namespace quor::ws
