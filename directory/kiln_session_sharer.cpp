/*
 * Brokered sessions, sharer side: the handler of the HTTP requests that the
 * directory tunnels to this machine (initiate, exchange, complete,
 * terminate, status), run on the directory client's thread one at a time,
 * and the short "OruKilnSession" thread that hands the relayed connection
 * to the local server as a new sharer session.
 */
#include "directory/kiln_session_private.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "directory/cert_data.h"
#include "directory/kiln_private.h"
#include "directory/kiln_util.h"
#include "session/admission.h"
#include "session/server.h"
#include "session/sharer.h"
#include "rpc/rpc_http.h"
#include "rpc/rpc_peer.h"
#include "rtc/bio.h"
#include "rtc/connector.h"
#include "rtc/transport.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/file.h"
#include "utils/guid.h"
#include "utils/json.h"
#include "utils/jwt.h"
#include "utils/log_macros.h"

#define TAG "OruKiln"

namespace
{

constexpr char kOk[] = "HTTP/1.1 200 OK\r\n\r\n";
constexpr char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
constexpr char kNotFound[] = "HTTP/1.1 404 Not Found\r\n\r\n";
constexpr char kStatusPrefix[] = "/quor/oru/sessions/";
constexpr size_t kStatusPathLength = 55;
/* Complete's result when the directory's complete failed after the
 * transport was made: the session is to end with it. */
constexpr int kCompleteEnds = -2;
/* The largest tunnelled request the handler reads. */
constexpr size_t kMaxRequest = 1024 * 1024;

/* The parsed request: its line parts, header lines and body. */
struct Request
{
    std::string method;
    std::string path;
    std::vector<std::string> lines; /* header lines without CR LF */
    std::string body;
    const char* text = nullptr;
    size_t length = 0;

    const char* Header(const char* name, std::string* value) const
    {
        const size_t length = strlen(name);
        for (const std::string& line : lines)
        {
            if (line.size() > length && line[length] == ':' &&
                strncasecmp(line.c_str(), name, length) == 0)
            {
                size_t start = length + 1;
                while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
                    start++;
                *value = line.substr(start);
                while (!value->empty() && (value->back() == ' ' || value->back() == '\t'))
                    value->pop_back();
                return value->c_str();
            }
        }
        return nullptr;
    }
    bool IsJson() const
    {
        std::string type;
        return Header("Content-Type", &type) && type == "application/json";
    }
};

bool Parse(const char* text, size_t length, Request* request)
{
    if (!text || length == 0 || length > kMaxRequest)
        return false;
    const std::string all(text, length);
    const size_t headEnd = all.find("\r\n\r\n");
    const std::string head = all.substr(0, headEnd == std::string::npos ? all.size() : headEnd);
    size_t at = 0;
    bool first = true;
    while (at <= head.size())
    {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(at, end - at);
        if (first)
        {
            const size_t a = line.find(' ');
            const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos ||
                line.find(' ', b + 1) != std::string::npos || line.compare(b + 1, 6, "HTTP/1") != 0)
                return false;
            request->method = line.substr(0, a);
            request->path = line.substr(a + 1, b - a - 1);
            first = false;
        }
        else if (!line.empty())
            request->lines.push_back(line);
        at = end + 2;
    }
    if (headEnd != std::string::npos)
        request->body = all.substr(headEnd + 4);
    request->text = text;
    request->length = length;
    return !first;
}

int SetResponse(CrakeHttpCall* call, const std::string& text)
{
    return CrakeHttpCall_SetRsp(call, text.data(), text.size()) == 0 ? 1 : -1;
}

/* The answer to an initiate refused as the viewer's password would be
 * refused now: 403 with that refusal's status, which the viewer shows its
 * user as a direct connection's refusal is shown. */
std::string RefusalResponse(uint32_t status)
{
    const std::string body = "{\"status\":" + std::to_string(status) + "}";
    return "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

/* The CA chain of the server peer certificate, or "" (logged). */
std::string ReadCaChain(OruKiln* kiln)
{
    size_t size = 0;
    char* text =
        OruFile_Load(OruCertData_GetCaChainPath(OruKiln_GetServerPeerCertData(kiln)), &size, 0);
    if (!text)
    {
        ORU_WLOG_WARN(TAG, "Couldn't read CA chain file");
        return std::string();
    }
    std::string chain(text);
    free(text);
    return chain;
}

/* The viewer's signature over the whole request (version 3). */
bool CheckPeerSignature(OruKilnSession* session, const Request& request)
{
    const std::string chain = ReadCaChain(session->kiln);
    if (chain.empty())
        return false;
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!ops || !ops->httpSigCheck ||
        ops->httpSigCheck(TRUE, session->peerIdText, OruKiln_GetClockDiff(session->kiln),
                          chain.c_str(), request.text, request.length, nullptr) != 1)
    {
        ORU_WLOG_WARN(TAG, "Invalid HTTP signature (V3)");
        return false;
    }
    return true;
}

/* The claims of a checked version-2 session token that bind it: "sid"
 * must name this session and "dst" this machine (the directory id it
 * registered with), so that a token the directory issued for another
 * session or another machine is refused here; "src" is the viewer it
 * vouches for, as OruKilnSession_ViewerKey gives it, and an empty "src"
 * counts it as the one viewer without id. Empty when the claims do not
 * bind the token to this session or name a viewer that is not taken. */
std::string BoundTokenSource(OruKilnSession* session, const char* token, const char* id)
{
    OruJwt* jwt = OruJwt_New();
    std::string source;
    const char* self = OruKiln_GetId(session->kiln);
    if (jwt && OruJwt_Load(jwt, token) == 1)
    {
        const char* sid = OruJwt_GetPayloadStringValue(jwt, "sid");
        const char* dst = OruJwt_GetPayloadStringValue(jwt, "dst");
        if (!sid || strcmp(sid, id) != 0 ||
            OruJwt_GetPayloadStringLength(jwt, "sid") != strlen(sid))
            ORU_WLOG_WARN(TAG, "The session token (V2) names another session");
        else if (!dst || !self || !self[0] || strcmp(dst, self) != 0 ||
                 OruJwt_GetPayloadStringLength(jwt, "dst") != strlen(dst))
            ORU_WLOG_WARN(TAG, "The session token (V2) names another machine");
        else if (OruJwt_GetPayloadStringLength(jwt, "src") == 0)
        {
            /* Viewers without an id of this kind (those that signed in for
             * the newer protocol and fell back) all count as one viewer:
             * a fresh identity for each session would let one guesser
             * escape every wait. */
            source = ORU_ADMISSION_VIEWER_WITHOUT_ID;
        }
        else
        {
            source = OruKilnSession_ViewerKey(OruJwt_GetPayloadStringValue(jwt, "src"),
                                              OruJwt_GetPayloadStringLength(jwt, "src"));
            if (source.empty())
                ORU_WLOG_WARN(TAG, "The session token (V2) names no viewer that is taken");
        }
    }
    OruJwt_Free(jwt);
    return source;
}

/* Zib-Version: 2 when absent; 0 for a value of 1 or less (logged). */
uint32_t ZibVersionOf(const Request& request)
{
    std::string value;
    if (!request.Header("Zib-Version", &value))
        return 2;
    const long version = strtol(value.c_str(), nullptr, 10);
    if (version <= 1)
    {
        ORU_WLOG_WARN(TAG, "Unexpected Zib-Version: %d", static_cast<int>(version));
        return 0;
    }
    return static_cast<uint32_t>(version);
}

/* Common to both initiates: token checked by check, then id, listing, 200;
 * *failure is the answer to a refused viewer. */
template <typename Check>
int InitiateCommon(OruKilnSession* session, const Request& request, CrakeHttpCall* call,
                   std::string* failure, const char* invalidText, Check check)
{
    std::string id;
    std::string token;
    if (!request.Header("Kiln-Session-Id", &id) || !request.Header("Kiln-Session-Token", &token))
        return -1;
    const char* key = OruKiln_GetPublicKey(session->kiln);
    if (!key || !key[0])
    {
        ORU_WLOG_WARN(TAG, "Couldn't load kiln public key pem file");
        return -1;
    }
    const uint32_t zib = ZibVersionOf(request);
    if (zib == 0)
        return -1;
    session->zibVersion = zib;
    if (!check(token.c_str(), key, id.c_str()))
    {
        ORU_WLOG_WARN(TAG, "%s", invalidText);
        return -1;
    }
    /* A viewer whose password round would be refused anyway (it waits for
     * its failed passwords, or it is a stranger while the budget of wrong
     * passwords is spent) is refused now, before the exchange and the
     * handshake cost this thread, which every brokered request waits for. */
    OruServer* server = OruKiln_GetServer(session->kiln);
    if (const uint32_t refusal =
            server ? OruServer_RefusesBrokered(server, session->viewer.c_str()) : 0)
    {
        ORU_WLOG_DBG(TAG,
                     "brokered session of viewer %s refused at its start: its password "
                     "round would be refused",
                     session->viewer.c_str());
        *failure = RefusalResponse(refusal);
        return -1;
    }
    OruKilnSession_SetUuid(session, id.c_str());
    /* Only a whole GUID lists the session. */
    if (id.size() != ORU_GUID_STRING_LENGTH || !OruKilnSession_InsertByUuid(session, id.c_str()))
        return -1;
    return SetResponse(call, kOk);
}

int InitiateV2(OruKilnSession* session, const Request& request, CrakeHttpCall* call,
               std::string* failure)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    return InitiateCommon(session, request, call, failure, "Invalid session token (V2)",
                          [session, ops](const char* token, const char* key, const char* id)
                          {
                              if (!ops || !ops->jwtCheck ||
                                  ops->jwtCheck(token, key, OruKiln_GetClockDiff(session->kiln)) !=
                                      1)
                                  return false;
                              session->viewer = BoundTokenSource(session, token, id);
                              return !session->viewer.empty();
                          });
}

int InitiateV3(OruKilnSession* session, const Request& request, CrakeHttpCall* call,
               std::string* failure)
{
    ORU_WLOG_DBG(TAG, "OruKilnSession_InitiateV3_s: experimental V3 session creation");
    std::string peer;
    if (!request.Header("Kiln-Peer-Id", &peer))
    {
        ORU_WLOG_ERR(TAG, "Kiln-Peer-Id header is missing from client's HTTP request (V3)");
        return -1;
    }
    /* A longer id is refused, not cut to one that another viewer could
     * hold. */
    if (peer.size() > ORU_KILN_SESSION_ID_SIZE - 1)
    {
        ORU_WLOG_WARN(TAG, "Kiln-Peer-Id is too long (V3)");
        return -1;
    }
    snprintf(session->peerIdText, sizeof(session->peerIdText), "%s", peer.c_str());
    const OruKilnOps* ops = OruKiln_GetOps();
    return InitiateCommon(
        session, request, call, failure, "Invalid session token (V3)",
        [session, ops, &request](const char* token, const char* key, const char* id)
        {
            if (!ops || !ops->jwtCheckSessionToken ||
                ops->jwtCheckSessionToken(token, key, OruKiln_GetClockDiff(session->kiln),
                                          session->peerIdText,
                                          OruKiln_GetServerUniqueId(session->kiln), id) != 1)
                return false;
            /* The signature failure logs its own text; the token's then
             * follows, as the request is refused either way. */
            if (!CheckPeerSignature(session, request))
                return false;
            session->viewer =
                OruKilnSession_ViewerKey(session->peerIdText, strlen(session->peerIdText));
            return !session->viewer.empty();
        });
}

/* Exchange: the association in the server role, its candidates, the
 * accept, the answer. */
int Exchange(OruKilnSession* session, const Request& request, CrakeHttpCall* call,
             uint32_t timeoutMs, HANDLE cancel)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    OruServer* server = OruKiln_GetServer(session->kiln);
    if (!request.IsJson() || request.body.empty() || !server || !ops || !ops->zibNew)
        return -1;
    if (session->version >= 3)
    {
        ORU_WLOG_DBG(TAG, "OruKilnSession_ExchangeV3_s: experimental V3");
        if (!CheckPeerSignature(session, request))
            return -1;
    }
    ZibAssociation* association = ops->zibNew(1);
    if (!association)
        return -1;
    int result = -1;
    char* answer = nullptr;
    do
    {
        if (!ops->zibSetId(association, session->uuid))
            break;
        ops->zibSetVersion(association, session->zibVersion);
        ops->zibSetPreferRelay(association, TRUE);
        ops->zibReadDescription(association, request.body.c_str());
        std::string relays;
        if (session->version >= 3)
        {
            char buffer[ORU_KILN_SESSION_RELAYS_SIZE] = {};
            OruCertData* peer = OruKiln_GetServerPeerCertData(session->kiln);
            if (!ops->sessionGatherRelaysV3 ||
                ops->sessionGatherRelaysV3(session, OruCertData_GetKeyFilePath(peer),
                                           OruCertData_GetCertPath(peer),
                                           OruKiln_GetServerUniqueId(session->kiln), buffer,
                                           sizeof(buffer), timeoutMs) <= 0)
                break;
            relays = buffer;
        }
        else
        {
            OruKilnHttpReply reply;
            const std::string text =
                std::string("POST /session/") + session->uuid +
                "/relays HTTP/1.1\r\nKiln-Source-Id: " + OruKiln_GetId(session->kiln) + "\r\n\r\n";
            if (OruKiln_HttpCallTo(session->kiln, 0, text, &reply, timeoutMs, cancel) == 1 &&
                reply.status == 200)
                relays = reply.body;
        }
        ORU_WLOG_DBG(TAG, "GatherRelays: %s", relays.c_str());
        if (!relays.empty() && ops->zibAddRelayServers(association, relays.c_str()) != 1)
            ORU_WLOG_WARN(TAG, "Failed to add relay servers: %s", relays.c_str());
        if (OruEnv_GetBoolValue(ORU_KILN_ZIB_GATHER_HOSTS_ENV, TRUE))
        {
            char* hosts = nullptr;
            const int gathered = OruServer_GatherHosts(server, session->uuid, &hosts);
            if (gathered > 0 && hosts)
            {
                ORU_WLOG_DBG(TAG, "GatherHosts: %s", hosts);
                (void)ops->zibAddHostCandidates(association, hosts);
            }
            free(hosts);
            if (gathered < 0)
            {
                ORU_WLOG_WARN(TAG, "Failed to gather host candidates");
                break;
            }
        }
        /* Host candidates alone can carry the session. */
        if (ops->zibGatherRelayCandidates(association) < 1)
            ORU_WLOG_WARN(TAG, "Failed to gather relay candidates from %s", relays.c_str());
        const int accepted = ops->zibAccept(association, timeoutMs, cancel);
        if (accepted <= 0)
        {
            ORU_WLOG_WARN(TAG, "ZibAssociation_Accept failure: %d", accepted);
            break;
        }
        answer = ops->zibWriteDescription(association);
        if (!answer)
            break;
        ORU_WLOG_DBG(TAG, "Offer:\n%s", request.body.c_str());
        ORU_WLOG_DBG(TAG, "Answer:\n%s", answer);
        const std::string text = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json"
                                             "\r\nContent-Length: ") +
                                 std::to_string(strlen(answer)) + "\r\n\r\n" + answer;
        if (SetResponse(call, text) != 1)
            break;
        if (session->association)
            ops->zibFree(session->association);
        session->association = association;
        association = nullptr;
        result = 1;
    } while (false);
    free(answer);
    if (association)
        ops->zibFree(association);
    return result;
}

/* The viewer of a brokered session as the sharer's log names it: the relay
 * that carries it, or the viewer's own address when it reached one of our
 * listeners (a host candidate), with its peer id when the protocol gives
 * one (version 3, checked against the session token by now). */
std::string ViewerOf(const OruKilnSession* session, OruTransport* transport, bool relayed)
{
    char address[64] = {};
    if (!OruBio_PeerText(OruTransport_GetBio(transport, ORU_BIO_TYPE_TCP), address,
                         sizeof(address)))
        snprintf(address, sizeof(address), "an unknown address");
    const std::string id =
        OruKilnSession_ViewerKey(session->peerIdText, strlen(session->peerIdText));
    if (relayed)
        return std::string("the relay at ") + address + (id.empty() ? "" : " (viewer " + id + ")");
    return std::string(address) + " (brokered by the directory" +
           (id.empty() ? "" : ", viewer " + id) + ")";
}

/* The "OruKilnSession" thread: the server handshake over transport (given
 * at the start: an end may take it from the session meanwhile), then a
 * sharer session for the local server, its viewer named who and its failed
 * passwords counted for viewer. */
void HandOver(OruKilnSession* session, OruTransport* transport, const std::string& who,
              const std::string& viewer)
{
    OruSetThreadName("OruKilnSession");
    OruServer* server = OruKiln_GetServer(session->kiln);
    OruSettings* settings = OruKiln_GetSettings(session->kiln);
    (void)OruTransport_TlsAccept(transport, 0, nullptr);
    OruSharer* sharer = server && settings ? OruSharer_New(settings) : nullptr;
    OruSharer_SetPeer(sharer, who.c_str());
    if (sharer && OruServer_AcceptClient(server, sharer) == 1 &&
        OruSharer_SetTransport(sharer, transport) == 1)
    {
        if (OruServer_AttachBrokered(server, sharer, viewer.c_str()) == 1)
        {
            oru_event_set(session->threadEnded);
            return;
        }
        /* It frees the transport it holds, which ends (and frees) the
         * session on this thread: nothing of it is touched after. */
        OruSharer_Free(sharer);
        return;
    }
    OruSharer_Free(sharer);
    /* No sharer holds the transport: closing it ends the session. */
    OruTransport_Free(transport);
}

int Complete(OruKilnSession* session, const Request& request, CrakeHttpCall* call,
             uint32_t timeoutMs, HANDLE cancel)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!session->association || !ops)
        return -1;
    if (session->version >= 3)
    {
        ORU_WLOG_DBG(TAG, "OruKilnSession_CompleteV3_s: experimental V3");
        if (!CheckPeerSignature(session, request))
            return -1;
    }
    JsonPtr body(request.IsJson() ? OruJson_Parse(request.body.data(), request.body.size(), 0)
                                  : nullptr);
    const char* candidate = body ? OruJson_ObjectDotGetString(body.get(), "candidate.id") : nullptr;
    if (!candidate || !ops->zibSelect(session->association, candidate))
        return -1;
    const bool relayed =
        ops->zibGetSelectedType && ops->zibGetSelectedType(session->association) == 1;
    OruBio* chain = ops->zibComplete(session->association);
    ops->zibFree(session->association);
    session->association = nullptr;
    const uint32_t type = chain ? OruBio_GetType(chain) : 0;
    OruConnector* connector = OruConnector_New(0);
    const bool taken =
        connector && ((type == ORU_BIO_TYPE_TCP && OruConnector_TcpTake(connector, chain)) ||
                      (type == ORU_BIO_TYPE_WEBSOCKET && OruConnector_WsTake(connector, chain)));
    if (!taken)
    {
        OruBio_ChainFree(chain);
        OruConnector_Free(connector);
        return -1;
    }
    /* Every candidate gets the TLS layer: the relay sees records only. */
    OruCert* cert = OruKiln_GetServerCert(session->kiln);
    OruTransport* transport = nullptr;
    if (cert && OruConnector_TlsInit(connector) &&
        OruBio_Call(OruConnector_GetBio(connector), ORU_BIO_CTRL_SET_CERTIFICATE, cert, 0) >= 0)
        transport = OruTransport_New(ORU_TRANSPORT_BIO);
    if (!transport || OruTransport_BioAccept(transport, OruConnector_GetBio(connector)) != 1)
    {
        OruTransport_Free(transport);
        OruConnector_Free(connector);
        return -1;
    }
    OruConnector_Clear(connector);
    OruConnector_Free(connector);
    (void)OruTransport_RegisterCallback(transport, "OnClose",
                                        OruCallback_Proc(OruKilnSession_OnClose), session);
    session->transport = transport;
    if (SetResponse(call, kOk) != 1)
        return -1;
    int result = 1;
    if (session->version >= 3)
    {
        OruCertData* peer = OruKiln_GetServerPeerCertData(session->kiln);
        result = ops->sessionCompleteV3
                     ? ops->sessionCompleteV3(session, OruCertData_GetKeyFilePath(peer),
                                              OruCertData_GetCertPath(peer),
                                              OruKiln_GetServerUniqueId(session->kiln), timeoutMs)
                     : -1;
    }
    else
    {
        OruKilnHttpReply reply;
        const std::string text =
            std::string("POST /session/") + session->uuid +
            "/complete HTTP/1.1\r\nKiln-Source-Id: " + OruKiln_GetId(session->kiln) + "\r\n\r\n";
        (void)OruKiln_HttpCallTo(session->kiln, 0, text, &reply, timeoutMs, cancel);
    }
    if (result <= 0)
    {
        /* The session ends with its transport; not here, where the step
         * holds a use of it that the end would wait for. */
        return kCompleteEnds;
    }
    if (!session->thread.joinable())
    {
        session->threadEnded =
            session->threadEnded ? session->threadEnded : oru_event_create(TRUE, FALSE);
        if (!session->threadEnded)
            return -1;
        try
        {
            session->thread = std::thread(HandOver, session, transport,
                                          ViewerOf(session, transport, relayed), session->viewer);
        }
        catch (const std::exception&)
        {
            return -1;
        }
    }
    return 1;
}

/* Terminate and status of version 3: the viewer's signature when the
 * request carries its certificate, else the directory's. */
bool CheckTerminateSignature(OruKilnSession* session, const Request& request)
{
    const std::string chain = ReadCaChain(session->kiln);
    if (chain.empty())
        return false;
    std::string certificate;
    const bool fromViewer = request.Header("Kiln-Peer-Certificate", &certificate) != nullptr;
    if (fromViewer)
        return CheckPeerSignature(session, request);
    const char* key = OruKiln_GetPublicKey(session->kiln);
    if (!key || !key[0])
    {
        ORU_WLOG_WARN(TAG, "Couldn't load kiln public key pem file");
        return false;
    }
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!ops || !ops->httpSigCheck ||
        ops->httpSigCheck(FALSE, "kiln-server", OruKiln_GetClockDiff(session->kiln), chain.c_str(),
                          request.text, request.length, key) != 1)
    {
        ORU_WLOG_WARN(TAG, "Invalid HTTP signature (V3)");
        return false;
    }
    return true;
}

/* The listed sharer-side session that the request names, with one use;
 * NULL (answered with status) otherwise. Requests after the initiate come
 * only from its sender (terminate also from the directory). */
OruKilnSession* Lookup(OruKiln* kiln, const std::string& uuid, uint32_t sourceId, bool terminate)
{
    OruKilnSession* session = OruKilnSession_Use(kiln, uuid.c_str(), OruKilnSide::Sharer);
    if (!session)
        return nullptr;
    const uint32_t directory = kiln->kilnPeerId;
    if (sourceId != session->sourceId && !(terminate && sourceId == directory))
    {
        OruKilnSession_EndUse(session);
        return nullptr;
    }
    return session;
}

int Dispatch(OruKiln* kiln, const Request& request, CrakeHttpCall* call, HANDLE cancel,
             std::string* failure)
{
    const uint32_t timeout = ORU_KILN_SESSION_STEP_TIMEOUT;
    if (request.method == "POST" && request.path == "/quor/oru/peer/initiate")
    {
        std::string value;
        long version = 2;
        if (request.Header("Kiln-Version", &value))
        {
            version = strtol(value.c_str(), nullptr, 10);
            if (version <= 1)
            {
                ORU_WLOG_WARN(TAG, "Unexpected Kiln-Version: %d", static_cast<int>(version));
                return -1;
            }
        }
        OruKilnSession* session = OruKilnSession_New(kiln);
        if (!session)
            return -1;
        session->terminateAtDirectory = true;
        session->version = static_cast<uint32_t>(version);
        session->sourceId = call->srcId;
        /* Two initiates of one session id would shadow each other. */
        std::string id;
        OruKilnSession* existing = request.Header("Kiln-Session-Id", &id)
                                       ? OruKilnSession_Use(kiln, id.c_str(), OruKilnSide::Sharer)
                                       : nullptr;
        int result = -1;
        if (existing)
            OruKilnSession_EndUse(existing);
        else
            result = version == 2 ? InitiateV2(session, request, call, failure)
                                  : InitiateV3(session, request, call, failure);
        if (result <= 0)
        {
            OruKilnSession_Release(session);
            OruKilnSession_Free(session);
        }
        return result;
    }
    const bool status = request.method == "GET" && request.path.rfind(kStatusPrefix, 0) == 0;
    std::string uuid;
    if (status)
    {
        if (request.path.size() != kStatusPathLength)
            return -1;
        uuid = request.path.substr(strlen(kStatusPrefix));
    }
    else if (request.method != "POST" || !request.Header("Kiln-Session-Id", &uuid))
        return -1;
    const bool terminate = request.path == "/quor/oru/peer/terminate";
    const bool exchange = request.path == "/quor/oru/peer/exchange";
    const bool complete = request.path == "/quor/oru/peer/complete";
    if (!status && !terminate && !exchange && !complete)
        return -1;
    OruKilnSession* session = Lookup(kiln, uuid, call->srcId, terminate);
    if (!session)
    {
        if (status)
            *failure = kNotFound;
        return -1;
    }
    int result = -1;
    if (exchange)
        result = Exchange(session, request, call, timeout, cancel);
    else if (complete)
    {
        result = Complete(session, request, call, timeout, cancel);
        if (result == kCompleteEnds)
        {
            /* A failed complete disconnects its transport, which no one
             * else holds yet: the end gives up this step's use, the
             * transport is freed after it. */
            OruTransport* transport = session->transport.load();
            (void)OruKilnSession_End(session, true, true);
            OruTransport_Free(transport);
            return -1;
        }
    }
    else if (status)
        result = session->version < 3 || CheckTerminateSignature(session, request)
                     ? SetResponse(call, kOk)
                     : -1;
    else
    {
        if (session->version >= 3 && !CheckTerminateSignature(session, request))
            result = -1;
        else
        {
            result = SetResponse(call, kOk);
            /* Acts once: an "OnClose" that came first leaves nothing. */
            (void)OruKilnSession_End(session, true, true);
            return result;
        }
    }
    OruKilnSession_EndUse(session);
    return result;
}

} // namespace

std::string OruKilnSession_ViewerKey(const char* id, size_t length)
{
    std::string key;
    if (!id || length == 0 || length > ORU_KILN_VIEWER_ID_MAX)
        return key;
    for (size_t i = 0; i < length; i++)
    {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c != 0 && strchr("-_.@", c)))
            key += static_cast<char>(c);
        else
        {
            char escaped[4];
            snprintf(escaped, sizeof(escaped), "%%%02X", c);
            key += escaped;
        }
    }
    return key;
}

int OruKiln_HttpHandler(CrakeRpcPeer*, void* context, CrakeHttpCall* call)
{
    OruKiln* kiln = static_cast<OruKiln*>(context);
    if (!kiln || !call)
        return -1;
    HANDLE cancel = oru_event_create(TRUE, FALSE);
    const uint32_t version = OruKiln_GetVersion(kiln);
    int result = -1;
    std::string failure = kBadRequest;
    Request request;
    if (!cancel)
        ;
    else if (version != 2 && version != 3)
        ORU_WLOG_DBG(TAG, "OruKiln_HttpHandler: refused at version %u", version);
    else if (Parse(call->request, call->requestLength, &request))
    {
        const std::string line(call->request, strcspn(call->request, "\r\n"));
        ORU_WLOG_DBG(TAG, "OruKiln_HttpHandler: %s", line.c_str());
        result = Dispatch(kiln, request, call, cancel, &failure);
    }
    if (result <= 0 || !call->response)
        (void)SetResponse(call, failure);
    if (cancel)
        (void)oru_event_close(cancel);
    return result;
}
