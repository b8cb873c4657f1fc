/*
 * The TLS layer over mbed TLS 2.28: its bio operations, object functions and
 * key log. Read and Peek run on the reader thread, Write on the writer
 * thread, Close on any thread; the handshakes live in rtc/tls_handshake.cpp.
 *
 * After the handshake the library writes records into an output queue
 * instead of the bio below; whoever made them (a writer, or a reader whose
 * read produced an alert) takes a ticket under the layer's lock and sends
 * them outside it, in ticket order. The library thus only ever runs under
 * the lock, records leave in the order the library sealed them, and no
 * network wait holds the lock.
 */
#include "rtc/tls.h"

#include "rtc/tls_private.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <winpr/winsock.h>

#define TAG "OruTls"

using quor::tls::FreeContexts;
using quor::tls::NextOf;
using quor::tls::TlsOf;
using quor::tls::Usable;

namespace
{

const OruCallback kCallbackTemplate[] = {
    {"VerifyX509Certificate", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

/* Writes in a row that may report want-read or want-write without
 * progress before the write is given up. */
constexpr int kMaxWriteRetries = 64;

std::atomic<bool> g_keyLogEnabled{false};

} // namespace

namespace quor::tls
{

OruTls* TlsOf(OruBio* bio) { return bio ? static_cast<OruTls*>(bio->context) : nullptr; }

OruBio* NextOf(OruTls* tls) { return tls && tls->bio ? tls->bio->next : nullptr; }

void FreeContexts(OruTls* tls)
{
    if (tls->initialised)
    {
        mbedtls_ssl_free(&tls->ssl);
        mbedtls_ssl_config_free(&tls->conf);
        tls->initialised = 0;
    }
    delete[] tls->ciphersuites;
    tls->ciphersuites = nullptr;
    tls->queueOutput = false;
    tls->outQueue.clear();
    tls->established = false;
}

bool Usable(OruTls* tls) { return tls->initialised && tls->established && !tls->closed; }

} // namespace quor::tls

namespace
{

/* Sends what the library queued, in ticket order; lock is held on entry
 * and released on return. 0, or -1 when the bio below failed. */
int FlushAndUnlock(OruTls* tls, std::unique_lock<std::mutex>& lock)
{
    if (tls->outQueue.empty())
    {
        lock.unlock();
        return 0;
    }
    std::string data;
    data.swap(tls->outQueue);
    const uint64_t ticket = tls->nextTicket++;
    OruBio* next = NextOf(tls);
    lock.unlock();

    std::unique_lock<std::mutex> turn(tls->sendLock);
    tls->sendTurn.wait(turn, [&] { return tls->servingTicket == ticket; });
    turn.unlock();
    const int written = next ? OruBio_Write(next, data.data(), data.size(), 0) : -1;
    turn.lock();
    tls->servingTicket++;
    tls->sendTurn.notify_all();
    return written == static_cast<int>(data.size()) ? 0 : -1;
}

/* Nothing queued by anybody is still on its way out. Under lock. */
bool SendIdle(OruTls* tls)
{
    std::lock_guard<std::mutex> turn(tls->sendLock);
    return tls->servingTicket == tls->nextTicket;
}

/* The bio below can take a few bytes at once: true unless it is a socket
 * whose send buffer is full. */
bool NextWritable(OruTls* tls)
{
    SOCKET socket = INVALID_SOCKET;
    OruBio_Call(NextOf(tls), ORU_BIO_CTRL_GET_SOCKET, &socket, 0);
    if (socket == INVALID_SOCKET)
        return true;
    struct pollfd p = {static_cast<int>(socket), POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

void UpdatePending(OruTls* tls)
{
    if (!tls->pendingEvent)
        return;
    if (mbedtls_ssl_get_bytes_avail(&tls->ssl) > 0)
        oru_event_set(tls->pendingEvent);
    else
        oru_event_reset(tls->pendingEvent);
}

bool IsRetry(int status)
{
    return status == MBEDTLS_ERR_SSL_WANT_READ || status == MBEDTLS_ERR_SSL_WANT_WRITE ||
           status == MBEDTLS_ERR_SSL_TIMEOUT;
}

/* Waits on the layer's bio (pending data and the lower layers) for the
 * time left: 1 ready, 0 timed out, -1 failed. */
int WaitReady(OruBio* bio, OruTimer* timer)
{
    const int status = OruBio_Wait(bio, OruTimer_GetTimeout(timer, 0), ORU_BIO_EVENT_DEFAULT);
    if (status == ORU_BIO_WAIT_TIMEOUT)
        return 0;
    return status < 0 ? -1 : 1;
}

/* ---- Bio operations ---- */

int TlsInit(OruBio* bio, uint32_t flags)
{
    OruTls* tls = TlsOf(bio);
    if (!tls)
        return -1;
    HANDLE event = oru_event_create(TRUE, FALSE);
    if (!event)
        return -1;
    if (tls->pendingEvent)
        oru_event_close(tls->pendingEvent);
    tls->pendingEvent = event;
    tls->bio = bio;
    bio->flags |= flags;
    return 1;
}

int TlsUninit(OruBio* bio)
{
    OruTls* tls = TlsOf(bio);
    if (!tls)
        return 1;
    {
        std::lock_guard<std::mutex> guard(tls->lock);
        if (tls->pendingEvent)
            oru_event_close(tls->pendingEvent);
        tls->pendingEvent = nullptr;
    }
    if (OruBio_IsOwner(bio))
    {
        bio->context = nullptr;
        OruTls_Free(tls);
    }
    return 1;
}

int TlsEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    OruTls* tls = TlsOf(bio);
    if (tls && (flags & ORU_BIO_EVENT_READ) && tls->pendingEvent)
        OruBioReactor_AddEvent(reactor, tls->pendingEvent);
    if (bio && bio->next)
        OruBio_Event(bio->next, reactor, flags);
    return 0;
}

int CopyPeerCertificate(OruTls* tls, void* buffer, intptr_t size)
{
    std::lock_guard<std::mutex> guard(tls->lock);
    if (!tls->initialised)
        return -1;
    const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&tls->ssl);
    if (!peer || !peer->raw.p || peer->raw.len > INT_MAX)
        return -1;
    if (buffer && size >= 0 && static_cast<size_t>(size) >= peer->raw.len)
        memcpy(buffer, peer->raw.p, peer->raw.len);
    return static_cast<int>(peer->raw.len);
}

int TlsCall(OruBio* bio, int code, void* pointer, intptr_t value)
{
    OruTls* tls = TlsOf(bio);
    if (!tls)
        return 0;
    switch (code)
    {
    case ORU_BIO_CTRL_SET_HOST_NAME:
    {
        const char* name = static_cast<const char*>(pointer);
        if (name && strlen(name) > ORU_TLS_SERVER_NAME_MAX)
            return -1;
        snprintf(tls->serverName, sizeof(tls->serverName), "%s", name ? name : "");
        return 1;
    }
    case ORU_BIO_CTRL_SET_CERTIFICATE:
    {
        std::lock_guard<std::mutex> guard(tls->lock);
        /* A server's library configuration points into the own certificate
         * until Close frees it. */
        if (tls->initialised && tls->endpoint == MBEDTLS_SSL_IS_SERVER)
            return -1;
        OruCert* clone = pointer ? OruCert_Clone(static_cast<OruCert*>(pointer)) : nullptr;
        if (pointer && !clone)
            return -1;
        OruCert_Free(tls->ownCert);
        tls->ownCert = clone;
        return 1;
    }
    case ORU_BIO_CTRL_SET_VERIFY_CALLBACK:
        return OruCallback_Register(tls->callbacks, "VerifyX509Certificate",
                                    reinterpret_cast<OruCallbackProc>(pointer),
                                    reinterpret_cast<void*>(value))
                   ? 1
                   : 0;
    case ORU_BIO_CTRL_GET_PEER_CERTIFICATE:
        return CopyPeerCertificate(tls, pointer, value);
    default:
        return 0;
    }
}

/* Starts timer as the deadline of a read that may wait timeoutMs
 * (ORU_TIMEOUT_INFINITE: none). */
void StartDeadline(OruTimer* timer, uint32_t timeoutMs)
{
    OruTimer_Create(timer,
                    timeoutMs == ORU_TIMEOUT_INFINITE ? ORU_TIMER_NEVER
                                                      : static_cast<int32_t>(timeoutMs & INT32_MAX),
                    0);
    OruTimer_Start(timer, 0);
}

/* What a step of WaitingRead gives to wait for more. */
constexpr int kReadAgain = INT_MIN;

/* The loop of Read and Peek: waits for the chain until the deadline of
 * timeoutMs, then runs step(timer) under the lock on a usable session,
 * settles the pending event and the queued output, and returns the step's
 * result unless it is kReadAgain. 0 when the wait times out; -1 on a
 * failed wait, an unusable session or a failed flush. */
template <typename Step> int WaitingRead(OruBio* bio, OruTls* tls, uint32_t timeoutMs, Step step)
{
    OruTimer timer;
    StartDeadline(&timer, timeoutMs);
    for (;;)
    {
        const int ready = WaitReady(bio, &timer);
        if (ready <= 0)
            return ready;
        std::unique_lock<std::mutex> lock(tls->lock);
        if (!Usable(tls))
            return -1;
        const int result = step(&timer);
        UpdatePending(tls);
        if (FlushAndUnlock(tls, lock) != 0)
            return -1;
        if (result != kReadAgain)
            return result;
    }
}

int TlsRead(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs)
{
    OruTls* tls = TlsOf(bio);
    if (!tls || !buffer)
        return -1;
    if (size == 0)
        return 0;
    return WaitingRead(
        bio, tls, timeoutMs,
        [&](OruTimer* timer)
        {
            const int status = mbedtls_ssl_read(&tls->ssl, static_cast<unsigned char*>(buffer),
                                                size > INT_MAX ? INT_MAX : size);
            if (status >= 0)
                return status;
            if (!IsRetry(status))
            {
                ORU_WLOG_DBG(TAG, "mbedtls_ssl_read: 0x%04X", static_cast<unsigned>(-status));
                return -1;
            }
            /* A record still on its way: wait for the rest
             * while time is left. */
            return OruTimer_IsExpired(timer, 0) ? 0 : kReadAgain;
        });
}

int TlsWrite(OruBio* bio, const void* data, size_t length, uint32_t)
{
    OruTls* tls = TlsOf(bio);
    if (!tls || (!data && length > 0) || length > INT_MAX)
        return -1;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t sent = 0;
    int retries = 0;
    while (sent < length)
    {
        std::unique_lock<std::mutex> lock(tls->lock);
        if (!Usable(tls))
            return -1;
        const int status = mbedtls_ssl_write(&tls->ssl, bytes + sent, length - sent);
        if (FlushAndUnlock(tls, lock) != 0)
            return -1;
        if (status > 0)
        {
            sent += static_cast<size_t>(status);
            retries = 0;
            continue;
        }
        if ((status == MBEDTLS_ERR_SSL_WANT_READ || status == MBEDTLS_ERR_SSL_WANT_WRITE) &&
            ++retries <= kMaxWriteRetries)
            continue;
        ORU_WLOG_DBG(TAG, "mbedtls_ssl_write: 0x%04X", static_cast<unsigned>(-status));
        return -1;
    }
    return static_cast<int>(length);
}

int TlsPeek(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs)
{
    OruTls* tls = TlsOf(bio);
    if (!tls || !buffer)
        return -1;
    if (size == 0 || size > INT_MAX)
        return size == 0 ? 0 : -1;
    return WaitingRead(bio, tls, timeoutMs,
                       [&](OruTimer* timer)
                       {
                           const int status = mbedtls_ssl_read(&tls->ssl, nullptr, 0);
                           const size_t available = mbedtls_ssl_get_bytes_avail(&tls->ssl);
                           if (status >= 0 && available >= size)
                           {
                               /* The library keeps the decrypted bytes of the
                                * current record at in_offt until they are
                                * read. */
                               memcpy(buffer, tls->ssl.in_offt, size);
                               return static_cast<int>(size);
                           }
                           if (IsRetry(status) && available == 0)
                               return OruTimer_IsExpired(timer, 0) ? 0 : kReadAgain;
                           return -1;
                       });
}

int TlsClose(OruBio* bio, uint32_t)
{
    OruTls* tls = TlsOf(bio);
    if (!tls)
        return 1;
    OruBio* next = NextOf(tls);
    if (tls->handshaking)
    {
        /* The handshake thread owns the contexts; closing the bio below
         * makes it fail soon, and OruTls_Free or the next handshake frees
         * them. */
        tls->closed = true;
    }
    else
    {
        std::unique_lock<std::mutex> lock(tls->lock);
        const bool notify = Usable(tls) && SendIdle(tls) && NextWritable(tls);
        /* From here on no thread calls into the library, which lets the
         * contexts be freed once the close-notify is out. */
        tls->closed = true;
        if (notify)
            mbedtls_ssl_close_notify(&tls->ssl);
        FlushAndUnlock(tls, lock);
        lock.lock();
        FreeContexts(tls);
        if (tls->pendingEvent)
            oru_event_reset(tls->pendingEvent);
    }
    if (next)
        OruBio_Close(next, 0);
    return 1;
}

OruBioDef MakeTlsDef()
{
    OruBioDef def{};
    def.type = ORU_BIO_TYPE_TLS;
    strcpy(def.name, "Tls");
    def.Init = TlsInit;
    def.Uninit = TlsUninit;
    def.Event = TlsEvent;
    def.Call = TlsCall;
    def.Read = TlsRead;
    def.Write = TlsWrite;
    def.Peek = TlsPeek;
    def.Close = TlsClose;
    return def;
}

void HexUpper(const unsigned char* bytes, size_t length, std::string* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; i++)
    {
        out->push_back(kDigits[bytes[i] >> 4]);
        out->push_back(kDigits[bytes[i] & 0xF]);
    }
}

/* Opens path for appending: created 0600, refused when it is a link, not a
 * regular file, not this user's, or readable or writable by others. The
 * descriptor, or -1. */
int OpenPrivateAppend(const char* path)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace
OruTls* OruTls_New(void)
{
    OruTls* tls = new (std::nothrow) OruTls;
    if (!tls)
        return nullptr;
    OruCallback_Init(tls->callbacks, kCallbackTemplate);
    return tls;
}

void OruTls_Free(OruTls* tls)
{
    if (!tls)
        return;
    FreeContexts(tls);
    OruCert_Free(tls->ownCert);
    if (tls->pendingEvent)
        oru_event_close(tls->pendingEvent);
    if (tls->bio && tls->bio->context == tls)
        tls->bio->context = nullptr;
    delete tls;
}

OruBio* OruTls_GetBio(OruTls* tls) { return tls ? tls->bio : nullptr; }

OruBio* OruTls_NewBio(uint32_t flags)
{
    return OruBio_NewWithLayer(OruTlsBio_Def(), OruTls_New, OruTls_Free, flags);
}

void OruTls_SetKeyLogEnabled(BOOL enabled) { g_keyLogEnabled = enabled != FALSE; }

BOOL OruTls_IsKeyLogEnabled(void) { return g_keyLogEnabled ? TRUE : FALSE; }

int OruTls_WriteKeyLog(OruTls* tls, const char* path)
{
    if (!tls || !path || !g_keyLogEnabled)
        return -1;
    std::string line = "RSA Session-ID:";
    {
        std::lock_guard<std::mutex> guard(tls->lock);
        if (!Usable(tls) || !tls->ssl.session)
            return -1;
        const mbedtls_ssl_session* session = tls->ssl.session;
        HexUpper(session->id, session->id_len < 32 ? session->id_len : 32, &line);
        line += " Master-Key:";
        HexUpper(session->master, sizeof(session->master), &line);
        line += "\r\n";
    }
    const int fd = OpenPrivateAppend(path);
    bool ok = fd >= 0;
    if (ok)
    {
        ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ok = close(fd) == 0 && ok;
    }
    mbedtls_platform_zeroize(&line[0], line.size());
    return ok ? 1 : -1;
}

const OruBioDef* OruTlsBio_Def(void)
{
    static const OruBioDef def = MakeTlsDef();
    return &def;
}
