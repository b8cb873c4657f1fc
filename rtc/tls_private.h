/*
 * The TLS layer's record and the helpers its two source files share: the
 * bio operations and key log (rtc/tls.cpp) and the handshakes with the
 * library's record I/O (rtc/tls_handshake.cpp). Not for other callers.
 */
#pragma once

#include "rtc/tls.h"
#include "utils/callback.h"
#include "utils/timer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <mbedtls/ssl.h>

struct OruTls
{
    OruCallback callbacks[2];    /* "VerifyX509Certificate" */
    uint8_t endpoint = 0;        /* 0 client, 1 server */
    uint8_t initialised = 0;     /* ssl and conf set up; guarded by lock */
    int* ciphersuites = nullptr; /* zero-terminated; guarded by lock */
    mbedtls_ssl_context ssl;     /* guarded by lock */
    mbedtls_ssl_config conf;     /* guarded by lock */
    char serverName[ORU_TLS_SERVER_NAME_MAX + 1] = {};
    OruCert* ownCert = nullptr;    /* a clone, owned */
    OruBio* bio = nullptr;         /* recorded by Init */
    HANDLE pendingEvent = nullptr; /* set while decrypted bytes wait */

    std::mutex lock;                      /* every library call, output queue, tickets */
    bool queueOutput = false;             /* after the handshake: records go to outQueue */
    std::string outQueue;                 /* sealed records not yet sent */
    uint64_t nextTicket = 0;              /* under lock */
    std::mutex sendLock;                  /* guards servingTicket */
    std::condition_variable sendTurn;     /* signalled when servingTicket moves */
    uint64_t servingTicket = 0;           /* under sendLock */
    std::atomic<bool> handshaking{false}; /* Connect or Accept is running */
    std::atomic<bool> established{false}; /* the handshake completed and was accepted */
    std::atomic<bool> closed{false};      /* Close ran */
    OruTimer handshakeTimer = {};         /* during the handshake */
    HANDLE cancel = nullptr;              /* during the handshake */
};

namespace quor::tls
{

/* The layer of a TLS bio, and the bio below the layer's bio; NULL when
 * missing. */
OruTls* TlsOf(OruBio* bio);
OruBio* NextOf(OruTls* tls);

/* Frees what a handshake attempt set up (contexts, suite list, queued
 * records). Called under the lock, or when no other thread can reach the
 * layer. */
void FreeContexts(OruTls* tls);

/* The library may be used for application data. Under lock. */
bool Usable(OruTls* tls);

/* The library's record I/O over the bio below; context is the layer's
 * bio. Before the handshake completes records go straight down, after it
 * into the output queue; during the handshake a receive waits, bounded by
 * the handshake's time left and ended by its cancel event. */
int SendRecords(void* context, const unsigned char* data, size_t length);
int ReceiveRecords(void* context, unsigned char* buffer, size_t size, uint32_t timeoutMs);

} // namespace quor::tls
