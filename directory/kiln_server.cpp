/*
 * The KilnServer interface: parameter blocks, thunks, client stubs and the
 * names of its return codes.
 */
#include "directory/kiln_server.h"

#include "rpc/rpc_call.h"
#include "rpc/rpc_data.h"

#include <cstddef>
#include <cstring>

namespace
{

constexpr uint32_t kIn = CRAKE_RPC_PARAM_IN;
constexpr uint32_t kOut = CRAKE_RPC_PARAM_OUT;
constexpr uint32_t kPtr = CRAKE_RPC_PARAM_POINTER;
constexpr uint32_t kAlloc = CRAKE_RPC_PARAM_ALLOC;
constexpr uint32_t kRef = CRAKE_RPC_PARAM_BYREF;

#define KILN_HEADER(Proc, count)                                                                   \
    CrakeRpcParamDef                                                                               \
    {                                                                                              \
        CRAKE_RPC_TYPE_STRUCT, CRAKE_RPC_PARAM_STRUCT, "crake_KilnServer_" #Proc "_Params", 0,     \
            sizeof(KilnServer_##Proc##_Params), count                                              \
    }
#define KILN_RETURN(Proc)                                                                          \
    CrakeRpcParamDef                                                                               \
    {                                                                                              \
        CRAKE_RPC_TYPE_INT32, CRAKE_RPC_PARAM_OUT | CRAKE_RPC_PARAM_RETURN, "crake_return",        \
            offsetof(KilnServer_##Proc##_Params, crake_return), 0, 0                               \
    }
#define KILN_PARAM(Proc, type, flags, field, size)                                                 \
    CrakeRpcParamDef { type, flags, #field, offsetof(KilnServer_##Proc##_Params, field), size, 0 }

const CrakeRpcParamDef kHandshake[] = {
    KILN_HEADER(Handshake, 3),
    KILN_RETURN(Handshake),
    KILN_PARAM(Handshake, CRAKE_RPC_TYPE_UINT32, kIn | kOut | kRef, version, 0),
    KILN_PARAM(Handshake, CRAKE_RPC_TYPE_UINT32, kIn | kOut | kRef, capabilities, 0),
};
const CrakeRpcParamDef kGetId[] = {
    KILN_HEADER(GetId, 3),
    KILN_RETURN(GetId),
    KILN_PARAM(GetId, CRAKE_RPC_TYPE_STRING, kIn | kOut | kPtr | kAlloc | kRef, id, 0),
    KILN_PARAM(GetId, CRAKE_RPC_TYPE_BYTES, kIn | kOut | kPtr, token, KILN_SERVER_TOKEN_SIZE),
};
const CrakeRpcParamDef kGetCaChain[] = {
    KILN_HEADER(GetCaChain, 3),
    KILN_RETURN(GetCaChain),
    KILN_PARAM(GetCaChain, CRAKE_RPC_TYPE_STRING, kIn | kPtr | kAlloc, hash, 0),
    KILN_PARAM(GetCaChain, CRAKE_RPC_TYPE_STRING, kOut | kPtr | kAlloc | kRef, chain, 0),
};
const CrakeRpcParamDef kRequestCertificate[] = {
    KILN_HEADER(RequestCertificate, 3),
    KILN_RETURN(RequestCertificate),
    KILN_PARAM(RequestCertificate, CRAKE_RPC_TYPE_STRING, kIn | kPtr | kAlloc, csr, 0),
    KILN_PARAM(RequestCertificate, CRAKE_RPC_TYPE_STRING, kOut | kPtr | kAlloc | kRef, cert, 0),
};
const CrakeRpcParamDef kTerminate[] = {
    KILN_HEADER(Terminate, 2),
    KILN_RETURN(Terminate),
    KILN_PARAM(Terminate, CRAKE_RPC_TYPE_UINT32, kIn, reason, 0),
};
const CrakeRpcParamDef kSessionInitiate[] = {
    KILN_HEADER(SessionInitiate, 5),
    KILN_RETURN(SessionInitiate),
    KILN_PARAM(SessionInitiate, CRAKE_RPC_TYPE_STRING, kIn | kPtr, targetId,
               KILN_SERVER_TARGET_ID_SIZE),
    KILN_PARAM(SessionInitiate, CRAKE_RPC_TYPE_UINT32, kOut | kRef, sessionId, 0),
    KILN_PARAM(SessionInitiate, CRAKE_RPC_TYPE_STRING, kIn | kOut | kPtr | kAlloc | kRef, publicIp,
               0),
    KILN_PARAM(SessionInitiate, CRAKE_RPC_TYPE_STRING, kIn | kOut | kPtr | kAlloc | kRef, peerInfo,
               0),
};
const CrakeRpcParamDef kSessionTerminate[] = {
    KILN_HEADER(SessionTerminate, 3),
    KILN_RETURN(SessionTerminate),
    KILN_PARAM(SessionTerminate, CRAKE_RPC_TYPE_UINT32, kIn, sessionId, 0),
    KILN_PARAM(SessionTerminate, CRAKE_RPC_TYPE_UINT32, kIn, reason, 0),
};
const CrakeRpcParamDef kSessionGetIceServers[] = {
    KILN_HEADER(SessionGetIceServers, 3),
    KILN_RETURN(SessionGetIceServers),
    KILN_PARAM(SessionGetIceServers, CRAKE_RPC_TYPE_UINT32, kIn, sessionId, 0),
    KILN_PARAM(SessionGetIceServers, CRAKE_RPC_TYPE_STRING, kOut | kPtr | kAlloc | kRef, servers,
               0),
};

template <typename Params, typename Fn, typename Call>
void Thunk(const void* handler, void* params, Call call)
{
    Params* p = static_cast<Params*>(params);
    p->crake_return = call(reinterpret_cast<Fn>(const_cast<void*>(handler)), p);
}

void HandshakeThunk(const void* h, void* params)
{
    Thunk<KilnServer_Handshake_Params, KilnServer_Handshake_Fn>(
        h, params,
        [](auto fn, auto* p)
        { return fn(p->words[0], p->words[1], &p->version, &p->capabilities); });
}
void GetIdThunk(const void* h, void* params)
{
    Thunk<KilnServer_GetId_Params, KilnServer_GetId_Fn>(
        h, params, [](auto fn, auto* p) { return fn(p->words[0], p->words[1], &p->id, p->token); });
}
void GetCaChainThunk(const void* h, void* params)
{
    Thunk<KilnServer_GetCaChain_Params, KilnServer_GetCaChain_Fn>(
        h, params,
        [](auto fn, auto* p) { return fn(p->words[0], p->words[1], p->hash, &p->chain); });
}
void RequestCertificateThunk(const void* h, void* params)
{
    Thunk<KilnServer_RequestCertificate_Params, KilnServer_RequestCertificate_Fn>(
        h, params, [](auto fn, auto* p) { return fn(p->words[0], p->words[1], p->csr, &p->cert); });
}
void TerminateThunk(const void* h, void* params)
{
    Thunk<KilnServer_Terminate_Params, KilnServer_Terminate_Fn>(
        h, params, [](auto fn, auto* p) { return fn(p->words[0], p->words[1], p->reason); });
}
void SessionInitiateThunk(const void* h, void* params)
{
    Thunk<KilnServer_SessionInitiate_Params, KilnServer_SessionInitiate_Fn>(
        h, params,
        [](auto fn, auto* p) {
            return fn(p->words[0], p->words[1], p->targetId, &p->sessionId, &p->publicIp,
                      &p->peerInfo);
        });
}
void SessionTerminateThunk(const void* h, void* params)
{
    Thunk<KilnServer_SessionTerminate_Params, KilnServer_SessionTerminate_Fn>(
        h, params,
        [](auto fn, auto* p) { return fn(p->words[0], p->words[1], p->sessionId, p->reason); });
}
void SessionGetIceServersThunk(const void* h, void* params)
{
    Thunk<KilnServer_SessionGetIceServers_Params, KilnServer_SessionGetIceServers_Fn>(
        h, params,
        [](auto fn, auto* p) { return fn(p->words[0], p->words[1], p->sessionId, &p->servers); });
}

const CrakeRpcProcDefinition kProcs[KILN_SERVER_PROC_COUNT] = {
    {"Handshake", 0, sizeof(KilnServer_Handshake_Params), HandshakeThunk, kHandshake},
    {"GetId", 1, sizeof(KilnServer_GetId_Params), GetIdThunk, kGetId},
    {"GetCaChain", 2, sizeof(KilnServer_GetCaChain_Params), GetCaChainThunk, kGetCaChain},
    {"RequestCertificate", 3, sizeof(KilnServer_RequestCertificate_Params), RequestCertificateThunk,
     kRequestCertificate},
    {"Terminate", 4, sizeof(KilnServer_Terminate_Params), TerminateThunk, kTerminate},
    {"SessionInitiate", 5, sizeof(KilnServer_SessionInitiate_Params), SessionInitiateThunk,
     kSessionInitiate},
    {"SessionTerminate", 6, sizeof(KilnServer_SessionTerminate_Params), SessionTerminateThunk,
     kSessionTerminate},
    {"SessionGetIceServers", 7, sizeof(KilnServer_SessionGetIceServers_Params),
     SessionGetIceServersThunk, kSessionGetIceServers},
};

const CrakeRpcIfaceDefinition kDefinition = {"KilnServer", KILN_SERVER_PROC_COUNT, kProcs};

/* Runs the call; crake_return, or -1 when the RPC failed. */
template <typename Params>
int32_t Run(CrakeRpcBindContext* bind, int* rpcResult, int proc, Params* params)
{
    const int result = CrakeRpc_CallSync(bind, proc, params, -1);
    if (rpcResult)
        *rpcResult = result;
    return result == 0 ? params->crake_return : -1;
}

/* An answer's new text replaces *out when the call succeeded. */
void TakeText(int rpc, char* answer, const char* sent, char** out)
{
    if (rpc == 0 && answer != sent)
        *out = answer;
}

} // namespace

const CrakeRpcIfaceDefinition* KilnServer_GetIfaceDef(void) { return &kDefinition; }

const char* KilnServer_GetReturnName(int32_t code)
{
    static const char* const kNames[] = {
        "SUCCESS",      "INTERNAL",         "VERSION",         "TIMEOUT",          "PROTOCOL",
        "CAPABILITIES", "NOT_SUPPORTED",    "NOT_FOUND",       "NOT_AVAILABLE",    "UNRESOLVED",
        "UNREACHABLE",  "UNEXPECTED_VALUE", "UNEXPECTED_TYPE", "INVALID_ARGUMENT", "INVALID_FLAGS",
        "BAD_REQUEST",  "UNAUTHORIZED",     "FORBIDDEN",       "LOOPBACK"};
    return code >= 0 && code < 19 ? kNames[code] : "UNKNOWN";
}

int32_t KilnServer_Handshake(CrakeRpcBindContext* bind, int* rpcResult, uint32_t* version,
                             uint32_t* capabilities)
{
    KilnServer_Handshake_Params p{};
    p.version = version ? *version : 0;
    p.capabilities = capabilities ? *capabilities : 0;
    const int32_t ret = Run(bind, rpcResult, KILN_SERVER_HANDSHAKE, &p);
    if (ret != -1 || (rpcResult && *rpcResult == 0))
    {
        if (version)
            *version = p.version;
        if (capabilities)
            *capabilities = p.capabilities;
    }
    return ret;
}

int32_t KilnServer_GetId(CrakeRpcBindContext* bind, int* rpcResult, char** id, uint8_t* token)
{
    KilnServer_GetId_Params p{};
    const char* sent = id ? *id : nullptr;
    p.id = const_cast<char*>(sent);
    p.token = token;
    int rpc = 0;
    const int32_t ret = Run(bind, &rpc, KILN_SERVER_GET_ID, &p);
    if (rpcResult)
        *rpcResult = rpc;
    if (id)
        TakeText(rpc, p.id, sent, id);
    return ret;
}

int32_t KilnServer_GetCaChain(CrakeRpcBindContext* bind, int* rpcResult, const char* hash,
                              char** chain)
{
    KilnServer_GetCaChain_Params p{};
    p.hash = const_cast<char*>(hash);
    int rpc = 0;
    const int32_t ret = Run(bind, &rpc, KILN_SERVER_GET_CA_CHAIN, &p);
    if (rpcResult)
        *rpcResult = rpc;
    if (chain)
        *chain = rpc == 0 ? p.chain : nullptr;
    else
        free(p.chain);
    return ret;
}

int32_t KilnServer_RequestCertificate(CrakeRpcBindContext* bind, int* rpcResult, const char* csr,
                                      char** cert)
{
    KilnServer_RequestCertificate_Params p{};
    p.csr = const_cast<char*>(csr);
    int rpc = 0;
    const int32_t ret = Run(bind, &rpc, KILN_SERVER_REQUEST_CERTIFICATE, &p);
    if (rpcResult)
        *rpcResult = rpc;
    if (cert)
        *cert = rpc == 0 ? p.cert : nullptr;
    else
        free(p.cert);
    return ret;
}

int32_t KilnServer_Terminate(CrakeRpcBindContext* bind, int* rpcResult, uint32_t reason)
{
    KilnServer_Terminate_Params p{};
    p.reason = reason;
    return Run(bind, rpcResult, KILN_SERVER_TERMINATE, &p);
}

int32_t KilnServer_SessionInitiate(CrakeRpcBindContext* bind, int* rpcResult, const char* targetId,
                                   uint32_t* sessionId, char** publicIp, char** peerInfo)
{
    KilnServer_SessionInitiate_Params p{};
    p.targetId = const_cast<char*>(targetId);
    const char* sentIp = publicIp ? *publicIp : nullptr;
    const char* sentInfo = peerInfo ? *peerInfo : nullptr;
    p.publicIp = const_cast<char*>(sentIp);
    p.peerInfo = const_cast<char*>(sentInfo);
    int rpc = 0;
    const int32_t ret = Run(bind, &rpc, KILN_SERVER_SESSION_INITIATE, &p);
    if (rpcResult)
        *rpcResult = rpc;
    if (sessionId && rpc == 0)
        *sessionId = p.sessionId;
    if (publicIp)
        TakeText(rpc, p.publicIp, sentIp, publicIp);
    if (peerInfo)
        TakeText(rpc, p.peerInfo, sentInfo, peerInfo);
    return ret;
}

int32_t KilnServer_SessionTerminate(CrakeRpcBindContext* bind, int* rpcResult, uint32_t sessionId,
                                    uint32_t reason)
{
    KilnServer_SessionTerminate_Params p{};
    p.sessionId = sessionId;
    p.reason = reason;
    return Run(bind, rpcResult, KILN_SERVER_SESSION_TERMINATE, &p);
}

int32_t KilnServer_SessionGetIceServers(CrakeRpcBindContext* bind, int* rpcResult,
                                        uint32_t sessionId, char** servers)
{
    KilnServer_SessionGetIceServers_Params p{};
    p.sessionId = sessionId;
    int rpc = 0;
    const int32_t ret = Run(bind, &rpc, KILN_SERVER_SESSION_GET_ICE_SERVERS, &p);
    if (rpcResult)
        *rpcResult = rpc;
    if (servers)
        *servers = rpc == 0 ? p.servers : nullptr;
    else
        free(p.servers);
    return ret;
}

const KilnServerClientStubs* KilnServer_GetClientStubs(void)
{
    static const KilnServerClientStubs kStubs = {
        KilnServer_Handshake,        KilnServer_GetId,
        KilnServer_GetCaChain,       KilnServer_RequestCertificate,
        KilnServer_Terminate,        KilnServer_SessionInitiate,
        KilnServer_SessionTerminate, KilnServer_SessionGetIceServers};
    return &kStubs;
}
