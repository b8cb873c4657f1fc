/*
 * Brokered sessions: the object, its list in the directory client, its end,
 * and the viewer side (create at the directory, initiate at the target,
 * exchange, connect, complete). Initiate runs on the session engine's
 * connection thread; the end runs on whichever thread closes the transport.
 */
#include "directory/kiln_session_private.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/status.h"
#include "directory/cert_data.h"
#include "directory/kiln_private.h"
#include "session/sharee.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_error.h"
#include "rtc/connector.h"
#include "rtc/transport.h"
#include "utils/event.h"
#include "utils/guid.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/timer.h"

#define TAG "OruKiln"

namespace
{

/* A manual-reset event of our own when the caller has none: the relay
 * association refuses a missing cancel event. */
class CancelEvent
{
public:
    explicit CancelEvent(HANDLE given) : handle_(given)
    {
        if (!handle_)
            handle_ = own_ = oru_event_create(TRUE, FALSE);
    }
    ~CancelEvent()
    {
        if (own_)
            (void)oru_event_close(own_);
    }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
    HANDLE own_ = nullptr;
};

/* What is left of a budget started at construction. */
class Budget
{
public:
    explicit Budget(uint32_t timeoutMs)
    {
        (void)OruTimer_Create(&timer_, static_cast<int32_t>(timeoutMs), 0);
        (void)OruTimer_Start(&timer_, 0);
    }
    uint32_t Left() { return OruTimer_GetTimeout(&timer_, 0); }

private:
    OruTimer timer_{};
};

bool KeyOf(const char* uuid, uint32_t* key)
{
    GUID guid{};
    if (!OruGuid_StrToBin(uuid, &guid))
        return false;
    *key = guid.Data1;
    return true;
}

std::string Request(const char* method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body = std::string())
{
    std::string text;
    text.reserve(ORU_KILN_SESSION_REQUEST_SIZE);
    text += std::string(method) + " " + path + " HTTP/1.1\r\n";
    for (const auto& header : headers)
        text += header.first + ": " + header.second + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

bool IsJsonReply(const OruKilnHttpReply& reply)
{
    std::string type;
    return OruKiln_FindHeader(reply, "Content-Type", &type) && type == "application/json";
}

/* Sends a version-2 request to the target (0: the directory); 1 with the
 * reply, -1 on an RPC failure (logged). */
int Send(OruKilnSession* session, uint32_t target, const std::string& request,
         OruKilnHttpReply* reply, uint32_t timeoutMs, HANDLE cancel)
{
    return OruKiln_HttpCallTo(session->kiln, target, request, reply, timeoutMs, cancel);
}

/* Step A: the session at the directory. */
int CreateAtDirectory(OruKilnSession* session, const char* target, uint32_t timeoutMs,
                      HANDLE cancel)
{
    /* The target is user input: the JSON writer escapes it. */
    JsonPtr body(OruJson_NewObject());
    if (!body ||
        OruJson_ObjectSetString(body.get(), "kiln_source_id", OruKiln_GetId(session->kiln)) < 0 ||
        OruJson_ObjectSetString(body.get(), "kiln_target_id", target) < 0)
        return -1;
    char* text = OruJson_Serialize(body.get(), 0);
    if (!text)
        return -1;
    const std::string json(text);
    free(text);
    const std::string request = Request("POST", "/session",
                                        {{"Kiln-Version", std::to_string(session->version)},
                                         {"Content-Type", "application/json"},
                                         {"Content-Length", std::to_string(json.size())}},
                                        json);
    OruKilnHttpReply reply;
    if (Send(session, 0, request, &reply, timeoutMs, cancel) != 1 || reply.status != 200 ||
        !IsJsonReply(reply))
        return -1;
    JsonPtr answer(OruJson_Parse(reply.body.data(), reply.body.size(), 0));
    const char* id = answer ? OruJson_ObjectGetString(answer.get(), "session_id") : nullptr;
    const char* token = answer ? OruJson_ObjectGetString(answer.get(), "session_token") : nullptr;
    /* Both go into header lines of later requests. */
    if (!id || !token || !OruKilnSession_IsHeaderSafe(id) || !OruKilnSession_IsHeaderSafe(token))
        return -1;
    OruKilnSession_SetUuid(session, id);
    OruKilnSession_SetToken(session, token);
    (void)OruKilnSession_InsertByUuid(session, session->uuid);
    return 1;
}

/* The bio chain of the selected candidate turned into the session's
 * transport, under a TLS layer whatever the candidate's kind. */
int MakeTransport(OruKilnSession* session, OruConnector* connector)
{
    if (!OruConnector_TlsInit(connector))
        return -1;
    OruTransport* transport = OruTransport_New(ORU_TRANSPORT_BIO);
    if (!transport)
        return -1;
    if (OruTransport_BioAccept(transport, OruConnector_GetBio(connector)) != 1)
    {
        OruTransport_Free(transport);
        return -1;
    }
    OruConnector_Clear(connector);
    if (OruTransport_RegisterCallback(transport, "OnClose",
                                      OruCallback_Proc(OruKilnSession_OnClose), session) != 1)
    {
        OruTransport_Free(transport);
        return -1;
    }
    session->transport = transport;
    return 1;
}

/* Connect: exchange, the race, the peer complete. */
int ConnectV2(OruKilnSession* session, uint32_t timeoutMs, HANDLE cancel)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!ops || !ops->zibNew)
        return -1;
    ZibAssociation* association = ops->zibNew(0);
    if (!association)
        return -1;
    int result = -1;
    OruConnector* connector = nullptr;
    char* selected = nullptr;
    char* offer = nullptr;
    const std::vector<std::pair<std::string, std::string>> common = {
        {"Kiln-Source-Id", OruKiln_GetId(session->kiln)},
        {"Kiln-Session-Id", session->uuid},
        {"Kiln-Version", std::to_string(session->version)}};
    do
    {
        if (!ops->zibSetId(association, session->uuid))
            break;
        ops->zibSetVersion(association, session->zibVersion);
        ops->zibSetPreferRelay(association, TRUE);
        offer = ops->zibWriteDescription(association);
        if (!offer)
            break;
        ORU_WLOG_DBG(TAG, "Offer:\n%s", offer);
        auto headers = common;
        headers.push_back({"Content-Type", "application/json"});
        headers.push_back({"Content-Length", std::to_string(strlen(offer))});
        OruKilnHttpReply reply;
        if (Send(session, session->peerId,
                 Request("POST", "/quor/oru/peer/exchange", headers, offer), &reply, timeoutMs,
                 cancel) != 1)
            break;
        /* Only a 200 carries the answer; an error text is no description. */
        if (reply.status != 200 || !IsJsonReply(reply) || reply.body.empty())
            break;
        ORU_WLOG_DBG(TAG, "Answer:\n%s", reply.body.c_str());
        ops->zibReadDescription(association, reply.body.c_str());
        result = ops->zibConnect(association, timeoutMs, cancel);
        if (result <= 0)
            break;
        OruBio* chain = ops->zibComplete(association);
        const uint32_t type = chain ? OruBio_GetType(chain) : 0;
        selected = ops->zibGetSelectedId(association);
        connector = OruConnector_New(0);
        const bool taken =
            connector &&
            ((type == ORU_BIO_TYPE_TCP && OruConnector_TcpTake(connector, chain)) ||
             (type == ORU_BIO_TYPE_WEBSOCKET && OruConnector_WsTake(connector, chain)));
        if (!taken)
            OruBio_ChainFree(chain);
        /* A connect that yields no transport is a failure. */
        result = -1;
        if (!taken || !selected)
            break;
        char body[128];
        snprintf(body, sizeof(body), "{\"candidate\":{\"id\":\"%s\"}}", selected);
        headers = common;
        headers.push_back({"Content-Type", "application/json"});
        headers.push_back({"Content-Length", std::to_string(strlen(body))});
        OruKilnHttpReply completed;
        if (Send(session, session->peerId,
                 Request("POST", "/quor/oru/peer/complete", headers, body), &completed, timeoutMs,
                 cancel) != 1 ||
            completed.status != 200)
            break;
        result = MakeTransport(session, connector);
    } while (false);
    free(offer);
    free(selected);
    OruConnector_Free(connector);
    ops->zibFree(association);
    return result;
}

/* Step B: resolve the target, initiate there, connect. */
int InitiateV2(OruKilnSession* session, const char* target, uint32_t timeoutMs, HANDLE cancel)
{
    Budget budget(timeoutMs);
    session->version = 2;
    session->zibVersion = 2;
    CrakeRpcPeer* peer = OruKiln_AcquirePeer(session->kiln);
    if (!peer)
        return -1;
    uint32_t peerId = 0;
    const int resolved =
        CrakeRpc_ResolveSync(peer, target, &peerId, static_cast<int>(budget.Left()), cancel);
    OruKiln_ReleasePeer(session->kiln);
    if (resolved != 0)
    {
        ORU_WLOG_ERR(TAG, "CrakeRpc_ResolveSync failure: %s", CrakeRpc_GetErrorName(resolved));
        return -1;
    }
    session->peerId = peerId;
    const std::string request =
        Request("POST", "/quor/oru/peer/initiate",
                {{"Kiln-Source-Id", OruKiln_GetId(session->kiln)},
                 {"Kiln-Session-Id", session->uuid},
                 {"Kiln-Session-Token", session->token ? session->token : ""},
                 {"Kiln-Version", std::to_string(session->version)},
                 {"Zib-Version", std::to_string(session->zibVersion)}});
    OruKilnHttpReply reply;
    if (Send(session, peerId, request, &reply, budget.Left(), cancel) != 1)
        return -1;
    OruKilnSession_NoteInitiateAnswer(session, reply.status, reply.body.data(), reply.body.size());
    if (reply.status != 200)
        return -1;
    const int result = ConnectV2(session, budget.Left(), cancel);
    return result >= 1 ? result : -1;
}

} // namespace

OruConnector* OruKilnSession_TakeConnection(OruBio* chain)
{
    const uint32_t type = chain ? OruBio_GetType(chain) : 0;
    if (type != ORU_BIO_TYPE_TCP && type != ORU_BIO_TYPE_WEBSOCKET)
    {
        OruBio_ChainFree(chain);
        return nullptr;
    }
    OruConnector* connector = OruConnector_New(0);
    if (!connector)
    {
        OruBio_ChainFree(chain);
        return nullptr;
    }
    const BOOL taken = type == ORU_BIO_TYPE_TCP ? OruConnector_TcpTake(connector, chain)
                                                : OruConnector_WsTake(connector, chain);
    if (!taken)
    {
        /* A refused take leaves the chain with us. */
        OruBio_ChainFree(chain);
        OruConnector_Free(connector);
        return nullptr;
    }
    return connector;
}

int OruKilnSession_AdoptConnection(OruKilnSession* session, OruConnector* connector)
{
    if (!session || !connector)
        return -1;
    return MakeTransport(session, connector);
}

bool OruKilnSession_IsHeaderSafe(const char* value) { return value && !strpbrk(value, "\r\n"); }

void OruKilnSession_NoteInitiateAnswer(OruKilnSession* session, uint32_t httpStatus,
                                       const char* body, size_t length)
{
    if (!session || httpStatus != 403 || !body)
        return;
    JsonPtr answer(OruJson_Parse(body, length, 0));
    OruJsonValue* value = answer ? OruJson_ObjectGet(answer.get(), "status") : nullptr;
    int64_t status = 0;
    if (!value || !OruJson_GetInt64(value, &status))
        return;
    /* Only the two refusals of a password: the sharer picks no other text. */
    if (status == NSTATUS_AUTH_FAILURE)
        session->refusal = ORU_SHAREE_DIRECTORY_REFUSED_WAITING;
    else if (status == NSTATUS_AUTH_INVALID_LOGON_HOURS)
        session->refusal = ORU_SHAREE_DIRECTORY_REFUSED_LOGON_HOURS;
}

/* ---- Object ---- */

OruKilnSession* OruKilnSession_New(OruKiln* kiln)
{
    OruKiln* client = kiln;
    if (client)
    {
        if (OruKiln_AddRef(client) <= 0)
            return nullptr;
    }
    else if (!(client = OruKiln_Get(nullptr)))
        return nullptr;
    OruKilnSession* session = new (std::nothrow) OruKilnSession();
    if (!session)
    {
        OruKiln_Release(client);
        return nullptr;
    }
    session->kiln = client;
    return session;
}

int OruKilnSession_Stop(OruKilnSession* session)
{
    if (!session || !session->thread.joinable())
        return 1;
    /* The thread itself may end its session (a failed hand-over): the
     * directory client joins it once it has returned. */
    if (session->thread.get_id() == std::this_thread::get_id())
    {
        OruKiln_AdoptEndedThread(session->kiln, std::move(session->thread));
        return 1;
    }
    if (oru_wait_single(session->threadEnded, ORU_KILN_SESSION_STOP_WAIT) != 0)
        ORU_WLOG_WARN(TAG, "OruKilnSession_Stop timeout");
    /* The thread touches the session: it is joined before the free. */
    session->thread.join();
    return 1;
}

void OruKilnSession_Free(OruKilnSession* session)
{
    if (!session)
        return;
    (void)OruKilnSession_Stop(session);
    /* Never left listed once freed, whichever path listed it. */
    OruKilnSession_Release(session);
    if (session->threadEnded)
        (void)oru_event_close(session->threadEnded);
    if (OruTransport* transport = session->transport.load())
        (void)OruTransport_RegisterCallback(transport, "OnClose", nullptr, nullptr);
    const OruKilnOps* ops = OruKiln_GetOps();
    if (session->association && ops && ops->zibFree)
        ops->zibFree(session->association);
    OruKiln_Release(session->kiln);
    free(session->token);
    delete session;
}

BOOL OruKilnSession_Insert(OruKilnSession* session, uint32_t key)
{
    if (!session || !session->kiln || !session->kiln->sessions)
        return FALSE;
    /* The key changes under the list's lock: a listed session (a fallback
     * lists it again under its new id) may be looked up meanwhile. */
    OruArrayList_Lock(session->kiln->sessions);
    session->key = key;
    const int index = OruKiln_AddSession(session->kiln, session);
    OruArrayList_Unlock(session->kiln->sessions);
    return index >= 0 ? TRUE : FALSE;
}

BOOL OruKilnSession_InsertByUuid(OruKilnSession* session, const char* uuid)
{
    uint32_t key = 0;
    return KeyOf(uuid, &key) ? OruKilnSession_Insert(session, key) : FALSE;
}

void OruKilnSession_Release(OruKilnSession* session)
{
    if (session && session->kiln)
        (void)OruKiln_RemoveSession(session->kiln, session);
}

int OruKilnSession_Initiate(OruKilnSession* session, const char* target, uint32_t timeoutMs,
                            HANDLE cancel)
{
    if (!session || !session->kiln || !target || !target[0])
        return -1;
    Budget budget(timeoutMs);
    CancelEvent event(cancel);
    if (!event.Get())
        return -1;
    session->zibVersion = 2;
    session->terminateAtDirectory = false;
    session->refusal = 0;
    const uint32_t clientVersion = OruKiln_GetVersion(session->kiln);
    int result = -1;
    if (clientVersion >= 3)
    {
        session->version = clientVersion;
        const OruKilnOps* ops = OruKiln_GetOps();
        OruCertData* peer = OruKiln_GetClientPeerCertData(session->kiln);
        result =
            ops && ops->sessionInitiateV3
                ? ops->sessionInitiateV3(session, target, OruCertData_GetKeyFilePath(peer),
                                         OruCertData_GetCertPath(peer), budget.Left(), event.Get())
                : -1;
        if (result > 0)
            return result;
        /* The sharer refused this viewer as it would refuse its password:
         * version 2 would only ask again under another viewer, and its
         * user is told why now. */
        if (session->refusal && !oru_event_is_set(event.Get()))
        {
            ORU_WLOG_INFO(TAG, "the sharer refused the session at its start");
            return session->refusal;
        }
        ORU_WLOG_WARN(TAG, "OruKilnSession_InitiateV3_c failed, fallback to V2");
    }
    if (clientVersion > 1)
    {
        session->version = 2;
        result = CreateAtDirectory(session, target, budget.Left(), event.Get()) > 0
                     ? InitiateV2(session, target, budget.Left(), event.Get())
                     : -1;
        if (result <= 0 && oru_event_is_set(event.Get()))
            return 0;
    }
    /* The sharer's refusal of either version tells the user why. */
    return result <= 0 && session->refusal ? session->refusal : result;
}

int OruKilnSession_Terminate(OruKilnSession* session)
{
    if (!session)
        return -1;
    if (session->version >= 3)
    {
        const OruKilnOps* ops = OruKiln_GetOps();
        OruCertData* peer = OruKiln_GetServerPeerCertData(session->kiln);
        if (session->terminateAtDirectory && ops && ops->sessionTerminateV3)
            (void)ops->sessionTerminateV3(
                session, OruCertData_GetKeyFilePath(peer), OruCertData_GetCertPath(peer),
                OruKiln_GetServerUniqueId(session->kiln), ORU_KILN_SESSION_STEP_TIMEOUT);
        return 1;
    }
    if (session->version == 2)
    {
        if (session->terminateAtDirectory)
        {
            CancelEvent event(nullptr);
            OruKilnHttpReply reply;
            (void)Send(session, 0,
                       Request("POST", std::string("/session/") + session->uuid + "/terminate",
                               {{"Kiln-Source-Id", OruKiln_GetId(session->kiln)}}),
                       &reply, ORU_KILN_SESSION_STEP_TIMEOUT, event.Get());
        }
        return 1;
    }
    ORU_WLOG_ERR(TAG, "OruKilnSession_Terminate: Unexpected KilnVersion: %d",
                 static_cast<int>(session->version));
    return -1;
}

namespace
{

/* The end that won the closing flag. The transport stays its owner's: it
 * calls "OnClose" once, whoever closed it, so after a disconnect here that
 * call has begun (on this thread, or on the owner's that closed it first)
 * before the transport is let go, and the owner's call waits for the let-go
 * before its owner may free the transport. fromClose: run by "OnClose",
 * which the final wait leaves out. */
void EndWon(OruKilnSession* session, bool disconnect, bool heldUse, bool fromClose)
{
    {
        std::lock_guard<std::mutex> guard(session->useLock);
        session->closer = std::this_thread::get_id();
    }
    OruTransport* transport = session->transport.exchange(nullptr);
    if (transport && disconnect)
        (void)OruTransport_Disconnect(transport);
    {
        std::unique_lock<std::mutex> guard(session->useLock);
        if (transport && disconnect)
            session->useIdle.wait(guard, [session] { return session->closeCalled; });
        session->transportReleased = true;
        session->useIdle.notify_all();
    }
    (void)OruKilnSession_Terminate(session);
    OruKilnSession_Release(session);
    {
        std::unique_lock<std::mutex> guard(session->useLock);
        if (heldUse)
            session->uses--;
        session->useIdle.wait(guard,
                              [session, fromClose] {
                                  return session->uses == 0 && (fromClose || !session->closeInside);
                              });
    }
    OruKilnSession_Free(session);
}

} // namespace

BOOL OruKilnSession_End(OruKilnSession* session, bool disconnect, bool heldUse)
{
    bool expected = false;
    if (!session->closing.compare_exchange_strong(expected, true))
    {
        if (heldUse)
            OruKilnSession_EndUse(session);
        return FALSE;
    }
    EndWon(session, disconnect, heldUse, false);
    return TRUE;
}

int OruKilnSession_OnClose(void* context)
{
    OruKilnSession* session = static_cast<OruKilnSession*>(context);
    if (!session)
        return 1;
    {
        std::lock_guard<std::mutex> guard(session->useLock);
        session->closeCalled = true;
        session->closeInside = true;
        session->useIdle.notify_all();
    }
    bool expected = false;
    if (session->closing.compare_exchange_strong(expected, true))
    {
        EndWon(session, false, false, true);
        return 1;
    }
    /* Another end runs. Unless it is this thread's (its disconnect called
     * here), it may still use the transport, which the caller frees once
     * this returns: wait for its let-go. The end frees the session only
     * after this has left. */
    std::unique_lock<std::mutex> guard(session->useLock);
    if (session->closer != std::this_thread::get_id())
        session->useIdle.wait(guard, [session] { return session->transportReleased; });
    session->closeInside = false;
    session->useIdle.notify_all();
    return 1;
}

/* ---- Lookups ---- */

namespace
{

/* Under the list's lock: the first session matching. */
template <typename Match> OruKilnSession* FindListed(OruKiln* kiln, Match match)
{
    OruKiln* client = kiln ? kiln : OruKiln_Get(nullptr);
    if (!client || !client->sessions)
        return nullptr;
    OruKilnSession* found = nullptr;
    OruArrayList_Lock(client->sessions);
    void** items = nullptr;
    const int32_t count = OruArrayList_Items(client->sessions, &items);
    for (int32_t i = 0; i < count && !found; i++)
    {
        OruKilnSession* session = static_cast<OruKilnSession*>(items[i]);
        if (match(session))
            found = session;
    }
    OruArrayList_Unlock(client->sessions);
    if (!kiln)
        OruKiln_Release(client);
    return found;
}

} // namespace

OruKilnSession* OruKiln_FindSession(OruKiln* kiln, uint32_t key)
{
    return FindListed(kiln, [key](OruKilnSession* s) { return s->key == key; });
}

OruKilnSession* OruKiln_FindSessionByUuid(OruKiln* kiln, const char* uuid)
{
    uint32_t key = 0;
    if (!KeyOf(uuid, &key))
        return nullptr;
    return FindListed(kiln, [key, uuid](OruKilnSession* s)
                      { return s->key == key && strcasecmp(s->uuid, uuid) == 0; });
}

OruKilnSession* OruKilnSession_Use(OruKiln* kiln, const char* uuid, OruKilnSide side)
{
    uint32_t key = 0;
    if (!kiln || !KeyOf(uuid, &key))
        return nullptr;
    const bool sharer = side == OruKilnSide::Sharer;
    return FindListed(kiln,
                      [key, uuid, sharer](OruKilnSession* s)
                      {
                          if (s->key != key || s->terminateAtDirectory != sharer ||
                              strcasecmp(s->uuid, uuid) != 0 || s->closing)
                              return false;
                          /* Counted under the list's lock: an end waits. */
                          std::lock_guard<std::mutex> guard(s->useLock);
                          s->uses++;
                          return true;
                      });
}

void OruKilnSession_EndUse(OruKilnSession* session)
{
    std::lock_guard<std::mutex> guard(session->useLock);
    session->uses--;
    session->useIdle.notify_all();
}

/* ---- Accessors ---- */

OruTransport* OruKilnSession_GetTransport(OruKilnSession* session)
{
    return session ? session->transport.load() : nullptr;
}

void OruKilnSession_SetTransport(OruKilnSession* session, OruTransport* transport)
{
    if (session)
        session->transport = transport;
}

uint32_t OruKilnSession_GetVersion(OruKilnSession* session)
{
    return session ? session->version : 0;
}

uint32_t OruKilnSession_GetZibVersion(OruKilnSession* session)
{
    return session ? session->zibVersion : 0;
}

uint32_t OruKilnSession_GetPeerId(OruKilnSession* session) { return session ? session->peerId : 0; }

void OruKilnSession_SetPeerId(OruKilnSession* session, uint32_t peerId)
{
    if (session)
        session->peerId = peerId;
}

const char* OruKilnSession_GetUuid(OruKilnSession* session)
{
    return session ? session->uuid : nullptr;
}

void OruKilnSession_SetUuid(OruKilnSession* session, const char* uuid)
{
    if (session)
        snprintf(session->uuid, sizeof(session->uuid), "%.*s", ORU_KILN_SESSION_ID_SIZE - 1,
                 uuid ? uuid : "");
}

const char* OruKilnSession_GetToken(OruKilnSession* session)
{
    return session ? session->token : nullptr;
}

void OruKilnSession_SetToken(OruKilnSession* session, const char* token)
{
    if (!session)
        return;
    free(session->token);
    session->token = token ? strdup(token) : nullptr;
}

OruKiln* OruKilnSession_GetKiln(OruKilnSession* session)
{
    return session ? session->kiln : nullptr;
}

const char* OruKilnSession_GetKilnUrl(OruKilnSession* session)
{
    return session ? OruKiln_GetUrl(session->kiln) : nullptr;
}

const char* OruKilnSession_GetSourceId(OruKilnSession* session)
{
    return session ? OruKiln_GetId(session->kiln) : nullptr;
}

const char* OruKilnSession_GetPeerIdText(OruKilnSession* session)
{
    return session ? session->peerIdText : nullptr;
}

/* ---- The session engine's table ---- */

namespace
{

int ShareeResolve(const char* id, uint32_t timeoutMs, HANDLE cancel)
{
    return OruKiln_Resolve(nullptr, id, nullptr, timeoutMs, cancel);
}
void* ShareeSessionNew(void) { return OruKilnSession_New(nullptr); }
void* ShareeSessionGetKiln(void* session)
{
    return OruKilnSession_GetKiln(static_cast<OruKilnSession*>(session));
}
int ShareeKilnWait(void* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    return OruKiln_Wait(static_cast<OruKiln*>(kiln), timeoutMs, cancel);
}
uint32_t ShareeKilnGetVersion(void* kiln)
{
    return OruKiln_GetVersion(static_cast<OruKiln*>(kiln));
}
int ShareeSessionInitiate(void* session, const char* id, uint32_t timeoutMs, HANDLE cancel)
{
    return OruKilnSession_Initiate(static_cast<OruKilnSession*>(session), id, timeoutMs, cancel);
}
OruTransport* ShareeSessionGetTransport(void* session)
{
    return OruKilnSession_GetTransport(static_cast<OruKilnSession*>(session));
}
uint32_t ShareeSessionGetVersion(void* session)
{
    return OruKilnSession_GetVersion(static_cast<OruKilnSession*>(session));
}
uint32_t ShareeSessionGetZibVersion(void* session)
{
    return OruKilnSession_GetZibVersion(static_cast<OruKilnSession*>(session));
}
void ShareeSessionRelease(void* session)
{
    OruKilnSession_Release(static_cast<OruKilnSession*>(session));
}
void ShareeSessionFree(void* session)
{
    /* The transport, when one was made, belongs to the viewing session. */
    OruKilnSession_Free(static_cast<OruKilnSession*>(session));
}

const OruShareeDirectoryOps kShareeOps = {
    ShareeResolve,
    ShareeSessionNew,
    ShareeSessionGetKiln,
    ShareeKilnWait,
    ShareeKilnGetVersion,
    ShareeSessionInitiate,
    ShareeSessionGetTransport,
    ShareeSessionGetVersion,
    ShareeSessionGetZibVersion,
    ShareeSessionRelease,
    ShareeSessionFree,
};

} // namespace

void OruKilnSession_InstallShareeOps(void) { OruSharee_SetDirectoryOps(&kShareeOps); }
