/*
 * The directory client's record and the helpers its sources share. Only
 * directory's sources include this.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "directory/kiln.h"
#include "directory/kiln_server.h"
#include "directory/kiln_util.h"
#include "utils/array_list.h"
#include "utils/callback.h"
#include "utils/dispatch_queue.h"
#include "utils/json.h"
#include "utils/timer.h"
#include "utils/timer_queue.h"

struct CrakeRpc;
struct CrakeRpcIface;
struct CrakeRpcBindContext;
struct curl_slist;

struct OruKiln
{
    OruCallback callbacks[3];
    std::atomic<bool> enabled{false};
    std::atomic<bool> connectWanted{true};
    std::atomic<bool> changed{false};
    std::atomic<bool> onDemand{false};
    std::atomic<bool> serviceProcess{false};
    std::atomic<uint32_t> capabilities{0};
    std::atomic<uint32_t> version{2};
    std::atomic<int32_t> useCount{0};
    std::atomic<uint32_t> state{ORU_KILN_STATE_INITIAL};
    HANDLE stopEvent = nullptr;
    HANDLE refreshEvent = nullptr;
    HANDLE connectedEvent = nullptr;
    HANDLE endedEvent = nullptr; /* set when the thread function returns */
    std::thread thread;
    std::atomic<bool> threadRunning{false};
    /* Hand-over threads that ended their own session: joined by
     * OruKiln_Stop (not by the next adoption, which may run inside a
     * teardown the earlier thread is still unwinding through). */
    std::mutex endedThreadsLock;
    std::vector<std::thread> endedThreads;
    CrakeRpc* rpc = nullptr;
    int32_t connectAttempts = 0;
    OruTimer idleTimer{};
    OruTimer connectTimer{};
    uint32_t idleDelay = ORU_KILN_IDLE_DELAY;
    uint32_t connectTimeout = ORU_KILN_CONNECT_TIMEOUT;
    uint32_t reconnectDelay = ORU_KILN_RECONNECT_DELAY;
    OruTimerQueue* timers = nullptr;
    OruDispatchQueue* dispatch = nullptr;
    CrakeRpcIface* iface = nullptr;
    CrakeRpcBindContext* bind = nullptr;
    std::atomic<OruSettings*> settings{nullptr};
    OruArrayList* sessions = nullptr;
    /* The RPC peer, counted by its users (Resolve on other threads). */
    std::mutex peerLock;
    std::condition_variable peerIdle;
    CrakeRpcPeer* peer = nullptr;
    int peerUsers = 0;
    uint32_t kilnPeerId = 0;
    std::atomic<int64_t> clockDiff{0};
    const KilnServerClientStubs* stubs = nullptr;
    std::atomic<OruServer*> server{nullptr};
    std::recursive_mutex editLock;
    char id[ORU_KILN_ID_SIZE + 1] = {};
    char token[ORU_KILN_TOKEN_SIZE + 1] = {};
    char machineName[ORU_KILN_NAME_SIZE + 1] = {};
    char url[ORU_KILN_URL_SIZE + 1] = {};
    char httpUrl[ORU_KILN_HTTP_URL_SIZE] = {};
    uint64_t connectionTime = 0;
    char connectionInfo[ORU_KILN_INFO_SIZE] = {};
    OruKilnConfiguration config{};
    char dataRealmPath[ORU_KILN_PATH_SIZE] = {};
    char serverRealmPath[ORU_KILN_PATH_SIZE] = {};
    OruCertData* idCert = nullptr;
    char* publicKey = nullptr;
    OruKilnHttpClient* httpClient = nullptr;
    OruKilnOAuthData* oauth = nullptr;
    char userAgent[256] = {};
    char machineUniqueId[ORU_KILN_UNIQUE_ID_SIZE] = {};
    char serverUniqueId[ORU_KILN_UNIQUE_ID_SIZE] = {};
    OruCertData* serverPeerCert = nullptr;
    char clientUniqueId[ORU_KILN_UNIQUE_ID_SIZE] = {};
    OruCertData* clientPeerCert = nullptr;
};

/* An owned JSON document. */
struct OruKilnJsonDeleter
{
    void operator()(OruJsonValue* value) const { OruJson_Free(value); }
};
using JsonPtr = std::unique_ptr<OruJsonValue, OruKilnJsonDeleter>;

/* Sets the state (connected event, callback) when it differs. */
void OruKiln_SetState(OruKiln* kiln, uint32_t state);

/* KILN_VERSION read as the client takes it: 2 or 3, anything else 2. */
uint32_t OruKiln_ReadEnvVersion(void);

/* An HTTP exchange over the core's HTTP client: method "GET", "POST" or
 * "DELETE", extra headers (kept by the caller), a body for POST. The
 * status into *status, the reply body into *reply. 1 when the transfer
 * worked and the status is in accepted (zero-terminated); -1 otherwise;
 * -2 when the request cannot be set up ("OruWebPki_CurlConfig failure!"
 * logged). */
int OruKilnUtil_HttpRequest(const char* method, const char* url, const char* callName,
                            curl_slist* headers, const std::string* body, const long* accepted,
                            long* status, std::string* reply);

/* A tunnelled HTTP request to the directory's kiln peer: 1 with the
 * status and the reply's headers and body, -1 (logged) when the RPC layer
 * fails or the answer is not HTTP. */
struct OruKilnHttpReply
{
    int status = 0;
    std::string head; /* header lines, each ending in "\r\n" */
    std::string body;
};
int OruKiln_HttpCall(OruKiln* kiln, const std::string& request, OruKilnHttpReply* reply,
                     uint32_t timeoutMs, HANDLE cancel);
/* The same to another machine's RPC id (0: the directory's kiln id). */
int OruKiln_HttpCallTo(OruKiln* kiln, uint32_t targetId, const std::string& request,
                       OruKilnHttpReply* reply, uint32_t timeoutMs, HANDLE cancel);
/* The value of header name (case ignored) or FALSE when absent. */
BOOL OruKiln_FindHeader(const OruKilnHttpReply& reply, const char* name, std::string* value);
/* Parses an HTTP response text: status line, head, body (Content-Length
 * when present). */
BOOL OruKiln_ParseHttpReply(const char* text, size_t length, OruKilnHttpReply* reply);

/* The peer with one use counted, or NULL; OruKiln_ReleasePeer ends the
 * use. */
/* Takes a session's hand-over thread that is ending its own session (so
 * cannot join itself); OruKiln_Stop joins it. */
void OruKiln_AdoptEndedThread(OruKiln* kiln, std::thread thread);

CrakeRpcPeer* OruKiln_AcquirePeer(OruKiln* kiln);
void OruKiln_ReleasePeer(OruKiln* kiln);

/* Copies at most max bytes of text (NULL: "") into field (max + 1 bytes);
 * TRUE when the stored text changed. */
BOOL OruKiln_CopyText(char* field, size_t max, const char* text);
