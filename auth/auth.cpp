/*
 * The authentication object (see auth.h): type lists, the round drivers of
 * both sides, the AUTHENTICATE messages it sends and the handling of those
 * it receives. Runs on the session's receive thread (the viewer's first
 * Begin on the connecting thread); no lock.
 */
#include "auth/auth.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/log_macros.h"
#include "utils/secret.h"
#include "auth/srd_mechanism.h"
#include "auth/srp.h"
#include "core/proto.h"
#include "core/status.h"

#define TAG "OruAuth"

namespace
{

/* Slots of the callback table, in template order. */
enum : size_t
{
    kOnStateTransition = 0,
    kOnClientBegin = 1,
    kOnServerBegin = 2,
    kOnServerAuthenticating = 3,
    kOnSuccess = 4,
    kOnFailure = 5,
    kWrite = 6,
    kCredentials = 7,
    kOnServerAuthSuccess = 8,
    kCallbackCount = 9,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnStateTransition", nullptr, nullptr},
    {"OnClientBegin", nullptr, nullptr},
    {"OnServerBegin", nullptr, nullptr},
    {"OnServerAuthenticating", nullptr, nullptr},
    {"OnSuccess", nullptr, nullptr},
    {"OnFailure", nullptr, nullptr},
    {"Write", nullptr, nullptr},
    {"Credentials", nullptr, nullptr},
    {"OnServerAuthSuccess", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

typedef int OnStateTransitionFn(void* context, OruAuth* auth, uint32_t oldState, uint32_t newState);
typedef int OnEventFn(void* context);
typedef int OnMessageFn(void* context, _ORU_AUTHENTICATE_MSG* msg);
typedef int CredentialsFn(void* context, ORU_AUTH_CREDENTIALS* credentials);

const char* const kStateNames[] = {"Initial", "Continue", "Finish", "Success",
                                   "Cancel",  "Failure",  "Final"};

/* Messages are built in a buffer of this size, which grows as needed. */
constexpr size_t kMessageCapacity = 256;

/* Frees a step's output buffer when it goes out of scope. */
struct Output
{
    uint8_t* data = nullptr;
    size_t length = 0;
    ~Output() { free(data); }
};

/* A received token, freed when it goes out of scope. */
struct ReceivedMsg
{
    _ORU_AUTHENTICATE_MSG msg = {};
    ~ReceivedMsg() { free(msg.token); }
};

struct TypeList
{
    uint32_t count = 0;
    uint8_t types[ORU_AUTH_MAX_TYPES + 1] = {};
};

} // namespace

struct oru_auth
{
    uint8_t side = 0;
    bool initialised = false;
    uint32_t state = ORU_AUTH_STATE_INITIAL;
    OruCallback callbacks[kCallbackCount + 1] = {};
    char* username = nullptr;
    char* password = nullptr;
    char* newPassword = nullptr;
    uint32_t type = ORU_AUTH_TYPE_SRP;
    TypeList common;
    TypeList local;
    TypeList remote;
    bool rememberPassword = false;
    bool automaticLogin = false;
    uint32_t extendedFlags = 0;
    uint32_t localFlags = 0;
    uint32_t remoteFlags = 0;
    uint32_t status = 0;
    bool retry = true;
    uint32_t attempts = 0;
    uint32_t maxAttempts = ORU_AUTH_DEFAULT_MAX_ATTEMPTS;
    OruAuthProofGate gate = nullptr; /* sharer: asked before each password check */
    void* gateContext = nullptr;
    uint32_t refusal = 0; /* sharer: the gate's refusal of the token being handled, 0 none */
    uint32_t refused = 0; /* sharer: password rounds the gate refused */
    OruPfp* pfp = nullptr;
    OruSrd* srd = nullptr;
    OruSrpClient* srpClient = nullptr;
    OruSrpServer* srpServer = nullptr;
};

namespace
{

/* Fires a slot that takes only its context; fallback when it is not set. */
int FireEvent(OruAuth* auth, size_t slot, int fallback)
{
    const OruCallback* entry = OruCallback_GetSlot(auth->callbacks, slot);
    return entry ? OruCallback_Function<OnEventFn>(entry)(entry->context) : fallback;
}

void FreeMechanisms(OruAuth* auth)
{
    OruPfp_Free(auth->pfp);
    OruSrd_Free(auth->srd);
    OruSrpClient_Free(auth->srpClient);
    OruSrpServer_Free(auth->srpServer);
    auth->pfp = nullptr;
    auth->srd = nullptr;
    auth->srpClient = nullptr;
    auth->srpServer = nullptr;
    auth->initialised = false;
}

void SetList(TypeList* list, const uint8_t* types, size_t count)
{
    if (!types)
        count = 0;
    if (count > ORU_AUTH_MAX_TYPES)
        count = ORU_AUTH_MAX_TYPES;
    if (count)
        memcpy(list->types, types, count);
    list->count = static_cast<uint32_t>(count);
}

void RebuildCommon(OruAuth* auth)
{
    auth->common.count = 0;
    for (uint32_t i = 0; i < auth->local.count; i++)
    {
        const uint8_t type = auth->local.types[i];
        if (OruAuth_IsTypeInList(auth->remote.types, auth->remote.count, type))
            auth->common.types[auth->common.count++] = type;
    }
}

/* Replaces a held text with a copy; a password is wiped on the way out. */
BOOL ReplaceText(char** slot, const char* text, bool secret)
{
    bool failed = false;
    char* copy = OruSecret_CopyText(text, &failed);
    if (failed)
        return FALSE;
    if (secret)
        OruSecret_FreeText(*slot);
    else
        free(*slot);
    *slot = copy;
    return TRUE;
}

int WriteAuthenticateBody(OruStream* stream, void* record)
{
    return OruProto_WriteAuthenticateMsg(stream, static_cast<_ORU_AUTHENTICATE_MSG*>(record));
}

/* Frames one AUTHENTICATE body and hands it to "Write": the send result, or
 * -1 when it cannot be built or no "Write" is registered. */
int SendMsg(OruAuth* auth, _ORU_AUTHENTICATE_MSG* msg)
{
    const OruCallback* write = OruCallback_GetSlot(auth->callbacks, kWrite);
    if (!write)
    {
        ORU_WLOG_ERR(TAG, "No Write callback registered");
        return -1;
    }
    return OruProto_SendMsg(write, ORU_AUTHENTICATE_MSG, 0, WriteAuthenticateBody, msg,
                            kMessageCapacity);
}

int SendToken(OruAuth* auth, const uint8_t* data, size_t length)
{
    if (length > UINT16_MAX)
    {
        ORU_WLOG_ERR(TAG, "Authentication token of %zu bytes is too long", length);
        return -1;
    }
    _ORU_AUTHENTICATE_MSG msg = {};
    msg.subtype = ORU_AUTHENTICATE_TOKEN;
    msg.authType = static_cast<uint8_t>(auth->type);
    msg.length = static_cast<uint16_t>(length);
    msg.token = const_cast<uint8_t*>(data);
    return SendMsg(auth, &msg);
}

int SendSuccess(OruAuth* auth)
{
    _ORU_AUTHENTICATE_MSG msg = {};
    msg.subtype = ORU_AUTHENTICATE_SUCCESS;
    return SendMsg(auth, &msg);
}

int SendFailure(OruAuth* auth, uint32_t status)
{
    _ORU_AUTHENTICATE_MSG msg = {};
    msg.subtype = ORU_AUTHENTICATE_FAILURE;
    msg.flags = auth->retry ? ORU_AUTHENTICATE_FLAG_RETRY : 0;
    msg.status = status;
    ORU_WLOG_DBG(TAG, "Sending failure 0x%08X, retry %d", status, auth->retry ? 1 : 0);
    return SendMsg(auth, &msg);
}

uint32_t OfferedMask(OruAuth* auth)
{
    uint32_t mask = 0;
    if (OruAuth_IsSupported(auth, ORU_AUTH_TYPE_PFP))
        mask |= ORU_AUTH_CRED_TYPE_PROMPT;
    if (OruAuth_IsSupported(auth, ORU_AUTH_TYPE_SRP))
        mask |= ORU_AUTH_CRED_TYPE_PASSWORD;
    if (OruAuth_IsSupported(auth, ORU_AUTH_TYPE_SRD))
        mask |= ORU_AUTH_CRED_TYPE_SYSTEM;
    return mask;
}

/* The round start without a Begin handler: the "Credentials" handler (when
 * registered) picks the kind and fills the texts, then the mechanism is
 * created. 1, or -1 when the handler refused or memory is short. */
int BeginWithCredentials(OruAuth* auth)
{
    ORU_AUTH_CREDENTIALS credentials;
    memset(&credentials, 0, sizeof(credentials));
    credentials.offered = OfferedMask(auth);
    int result = 1;
    if (const OruCallback* entry = OruCallback_GetSlot(auth->callbacks, kCredentials))
        result = OruCallback_Function<CredentialsFn>(entry)(entry->context, &credentials);
    if (result >= 1)
    {
        /* A type outside the common list keeps the current one. */
        switch (credentials.kind)
        {
        case ORU_AUTH_CRED_TYPE_SYSTEM:
            (void)OruAuth_SetType(auth, ORU_AUTH_TYPE_SRD);
            break;
        case ORU_AUTH_CRED_TYPE_PASSWORD:
            (void)OruAuth_SetType(auth, ORU_AUTH_TYPE_SRP);
            break;
        case ORU_AUTH_CRED_TYPE_PROMPT:
            (void)OruAuth_SetType(auth, ORU_AUTH_TYPE_PFP);
            break;
        default:
            break;
        }
        credentials.username[sizeof(credentials.username) - 1] = '\0';
        credentials.password[sizeof(credentials.password) - 1] = '\0';
        if (!ReplaceText(&auth->username, credentials.username, false) ||
            !ReplaceText(&auth->password, credentials.password, true))
            result = -1;
    }
    OruSecret_Wipe(&credentials, sizeof(credentials));
    if (result < 1)
        return -1;
    /* A failed set-up shows as a failed first step. */
    (void)OruAuth_Init(auth);
    return 1;
}

int ClientBegin(OruAuth* auth)
{
    FreeMechanisms(auth);
    int result = 1;
    bool fromHandler = false;
    if (const OruCallback* entry = OruCallback_GetSlot(auth->callbacks, kOnClientBegin))
    {
        result = OruCallback_Function<OnEventFn>(entry)(entry->context);
        if (result < 0)
        {
            OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
            return result;
        }
        if (result == 0)
        {
            OruAuth_TransitionToState(auth, ORU_AUTH_STATE_CANCEL);
            return 0;
        }
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_CONTINUE);
        fromHandler = true;
    }
    else if (BeginWithCredentials(auth) < 1)
    {
        return -1;
    }
    Output output;
    const int step = OruAuth_Authenticate(auth, nullptr, 0, &output.data, &output.length);
    if (step < 0)
    {
        SendFailure(auth, NSTATUS_AUTH_FAILURE);
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
        /* The round did not start: tell the session so that it does not
         * wait for an answer that will never come. */
        return -1;
    }
    if (output.data)
    {
        const int sent = SendToken(auth, output.data, output.length);
        if (sent <= 0)
            OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
        if (fromHandler)
            result = sent;
    }
    OruAuth_TransitionToState(auth, step > 0 ? ORU_AUTH_STATE_CONTINUE : ORU_AUTH_STATE_FINISH);
    return result;
}

int ServerBegin(OruAuth* auth)
{
    FreeMechanisms(auth);
    int result;
    if (OruCallback_GetSlot(auth->callbacks, kOnServerBegin))
    {
        result = FireEvent(auth, kOnServerBegin, 1);
        if (result < 1)
            return result;
    }
    else
    {
        result = BeginWithCredentials(auth);
        if (result < 1)
            return result;
    }
    OruAuth_TransitionToState(auth, ORU_AUTH_STATE_CONTINUE);
    return result;
}

int ClientStep(OruAuth* auth, const uint8_t* data, size_t length, uint8_t** out, size_t* outLength)
{
    switch (auth->type)
    {
    case ORU_AUTH_TYPE_SRP:
        return auth->srpClient
                   ? OruSrpClient_Authenticate(auth->srpClient, data, length, out, outLength)
                   : -1;
    case ORU_AUTH_TYPE_PFP:
        return auth->pfp ? OruPfp_Authenticate(auth->pfp, data, length, out, outLength) : -1;
    case ORU_AUTH_TYPE_SRD:
        return OruSrd_Authenticate(auth->srd, data, length, out, outLength);
    default:
        ORU_WLOG_WARN(TAG, "Authentication type %s is not supported",
                      OruAuth_GetTypeName(auth->type));
        return -1;
    }
}

/* Asks the gate whether the proof in hand may be checked now: true when it
 * may (or no gate is set); otherwise the refusal is kept for the token's
 * answer. */
bool MayCheckProof(OruAuth* auth)
{
    if (!auth->gate)
        return true;
    auth->refusal = auth->gate(auth->gateContext, ORU_AUTH_PROOF_ARRIVED);
    return auth->refusal == 0;
}

/* Tells the gate how the check it let run went. */
void ProofChecked(OruAuth* auth, bool right)
{
    if (auth->gate)
        (void)auth->gate(auth->gateContext, right ? ORU_AUTH_PROOF_RIGHT : ORU_AUTH_PROOF_WRONG);
}

int ServerSrpStep(OruAuth* auth, const uint8_t* data, size_t length, uint8_t** out,
                  size_t* outLength)
{
    OruSrpServer* server = auth->srpServer;
    if (!server)
        return -1;
    if (OruSrpServer_Configure(server, data, length) > 0 &&
        OruCallback_GetSlot(auth->callbacks, kOnServerAuthenticating))
    {
        if (!ReplaceText(&auth->username, OruSrpServer_GetUsername(server), false))
            return -1;
        FireEvent(auth, kOnServerAuthenticating, 1);
    }
    /* Accepted once per round; later calls change nothing. */
    (void)OruSrpServer_SetCredentials(server, auth->username, auth->password);
    const bool proof = data && length > 0 && OruSrpServer_AwaitsProof(server);
    if (proof && !MayCheckProof(auth))
        return -1;
    const int result = OruSrpServer_Authenticate(server, data, length, out, outLength);
    if (proof)
        ProofChecked(auth, OruSrpServer_IsAuthenticated(server) != FALSE);
    return result;
}

/* The delegated credentials are checked by the logon handler once the
 * exchange has decoded them. */
int ServerSrdStep(OruAuth* auth, const uint8_t* data, size_t length, uint8_t** out,
                  size_t* outLength)
{
    const int step = OruAuthSrd_ServerExchange(auth->srd, data, length, out, outLength);
    if (step != 0)
        return step;
    if (!MayCheckProof(auth))
        return -1;
    const int verdict = OruAuthSrd_ServerLogon(auth->srd, out, outLength);
    ProofChecked(auth, verdict == 0);
    return verdict;
}

int ServerStep(OruAuth* auth, const uint8_t* data, size_t length, uint8_t** out, size_t* outLength)
{
    if (!OruAuth_IsSupported(auth, auth->type))
    {
        ORU_WLOG_WARN(TAG, "Authentication type %s was not offered",
                      OruAuth_GetTypeName(auth->type));
        return -1;
    }
    int result;
    switch (auth->type)
    {
    case ORU_AUTH_TYPE_SRP:
        result = ServerSrpStep(auth, data, length, out, outLength);
        break;
    case ORU_AUTH_TYPE_PFP:
        result = auth->pfp ? OruPfp_Authenticate(auth->pfp, data, length, out, outLength) : -1;
        break;
    case ORU_AUTH_TYPE_SRD:
        result = ServerSrdStep(auth, data, length, out, outLength);
        break;
    default:
        ORU_WLOG_WARN(TAG, "Authentication type %s is not supported",
                      OruAuth_GetTypeName(auth->type));
        result = -1;
        break;
    }
    if (result == 0)
        FireEvent(auth, kOnServerAuthSuccess, 1);
    return result;
}

int HandleClientToken(OruAuth* auth, const _ORU_AUTHENTICATE_MSG* msg)
{
    if (auth->state != ORU_AUTH_STATE_CONTINUE)
        return -1;
    Output output;
    const int step =
        OruAuth_Authenticate(auth, msg->token, msg->length, &output.data, &output.length);
    if (step >= 0)
    {
        if (output.data && SendToken(auth, output.data, output.length) <= 0)
            OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
        if (step == 0)
            OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FINISH);
    }
    else if (auth->type == ORU_AUTH_TYPE_PFP)
    {
        auth->retry = false;
        const bool cancelled = OruPfp_IsCancelled(auth->pfp);
        SendFailure(auth, cancelled ? NSTATUS_AUTH_CANCELLED : NSTATUS_AUTH_FAILURE);
        OruAuth_TransitionToState(auth, cancelled ? ORU_AUTH_STATE_CANCEL : ORU_AUTH_STATE_FAILURE);
    }
    else
    {
        SendFailure(auth, NSTATUS_AUTH_FAILURE);
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
    }
    return 1;
}

int HandleServerToken(OruAuth* auth, const _ORU_AUTHENTICATE_MSG* msg)
{
    if (auth->state == ORU_AUTH_STATE_FAILURE && !auth->retry)
        return -1;
    const bool starts =
        auth->state == ORU_AUTH_STATE_INITIAL || auth->state == ORU_AUTH_STATE_FAILURE;
    if (starts)
    {
        /* The viewer names the type of the new round; the step refuses a
         * type that was not offered. */
        auth->type = msg->authType;
        if (ServerBegin(auth) <= 0)
            return -1;
    }
    if (auth->state != ORU_AUTH_STATE_CONTINUE)
        return -1;
    Output output;
    const int step =
        OruAuth_Authenticate(auth, msg->token, msg->length, &output.data, &output.length);
    if (step < 0 && auth->refusal != 0)
    {
        /* The gate refused the proof: the password is not checked, so the
         * answer tells a guesser nothing, and no round follows. */
        auth->retry = false;
        auth->refused++;
        SendFailure(auth, auth->refusal);
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
        return 1;
    }
    if (step < 0)
    {
        if (auth->attempts > auth->maxAttempts)
            auth->retry = false;
        /* A refused or cancelled prompt is not asked again. */
        if (auth->type == ORU_AUTH_TYPE_PFP)
            auth->retry = false;
        uint32_t status = NSTATUS_AUTH_FAILURE;
        if (auth->type == ORU_AUTH_TYPE_SRD && OruSrd_GetAuthFailureStatus(auth->srd) != 0)
            status = OruSrd_GetAuthFailureStatus(auth->srd);
        SendFailure(auth, status);
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
        return 1;
    }
    if (output.data && SendToken(auth, output.data, output.length) <= 0)
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
    if (step == 0)
    {
        SendSuccess(auth);
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_SUCCESS);
    }
    return 1;
}

/* Whether the viewer may take the sharer's word for success now: only when
 * its own mechanism finished (for SRP: the sharer proved the password), or
 * for a prompt once the request is out. */
bool ClientMayAcceptSuccess(const OruAuth* auth)
{
    if (auth->state == ORU_AUTH_STATE_FINISH)
        return true;
    return auth->state == ORU_AUTH_STATE_CONTINUE && auth->type == ORU_AUTH_TYPE_PFP && auth->pfp;
}

int HandleSuccess(OruAuth* auth, _ORU_AUTHENTICATE_MSG* msg)
{
    if (auth->side == ORU_AUTH_SIDE_SERVER)
        return -1;
    if (!ClientMayAcceptSuccess(auth))
    {
        ORU_WLOG_WARN(TAG, "Success received in state %s before the %s exchange finished",
                      OruAuth_GetStateName(auth->state), OruAuth_GetTypeName(auth->type));
        auth->status = NSTATUS_AUTH_FAILURE;
        auth->retry = false;
        OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
        return -1;
    }
    OruAuth_TransitionToState(auth, ORU_AUTH_STATE_SUCCESS);
    const OruCallback* entry = OruCallback_GetSlot(auth->callbacks, kOnSuccess);
    return entry ? OruCallback_Function<OnMessageFn>(entry)(entry->context, msg) : 1;
}

int HandleFailure(OruAuth* auth, _ORU_AUTHENTICATE_MSG* msg)
{
    ORU_WLOG_DBG(TAG, "Failure 0x%08X received, retry %d", msg->status,
                 (msg->flags & ORU_AUTHENTICATE_FLAG_RETRY) ? 1 : 0);
    auth->status = msg->status;
    OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
    /* The peer can only take a retry away, never give one back. */
    if (!(msg->flags & ORU_AUTHENTICATE_FLAG_RETRY))
        auth->retry = false;
    const OruCallback* entry = OruCallback_GetSlot(auth->callbacks, kOnFailure);
    return entry ? OruCallback_Function<OnMessageFn>(entry)(entry->context, msg) : 1;
}

} // namespace

OruAuth* OruAuth_New(uint8_t side)
{
    OruAuth* auth = new (std::nothrow) OruAuth;
    if (!auth)
        return nullptr;
    auth->side = side;
    OruCallback_Init(auth->callbacks, kCallbackTemplate);
    return auth;
}

void OruAuth_Free(OruAuth* auth)
{
    if (!auth)
        return;
    FreeMechanisms(auth);
    free(auth->username);
    OruSecret_FreeText(auth->password);
    OruSecret_FreeText(auth->newPassword);
    delete auth;
}

BOOL OruAuth_RegisterCallback(OruAuth* auth, const char* name, OruCallbackProc function,
                              void* context)
{
    return OruCallback_Register(auth ? auth->callbacks : nullptr, name, function, context);
}

void OruAuth_SetLocalList(OruAuth* auth, const uint8_t* types, size_t count)
{
    if (!auth)
        return;
    SetList(&auth->local, types, count);
    RebuildCommon(auth);
}

void OruAuth_SetRemoteList(OruAuth* auth, const uint8_t* types, size_t count)
{
    if (!auth)
        return;
    SetList(&auth->remote, types, count);
    RebuildCommon(auth);
}

size_t OruAuth_GetCommonList(OruAuth* auth, const uint8_t** types)
{
    if (types)
        *types = auth ? auth->common.types : nullptr;
    return auth ? auth->common.count : 0;
}

void OruAuth_SetLocalFlags(OruAuth* auth, uint32_t flags)
{
    if (!auth)
        return;
    auth->localFlags = flags;
    if (auth->side == ORU_AUTH_SIDE_SERVER && (flags & 1) && (auth->remoteFlags & 1))
        auth->extendedFlags |= 1;
}

void OruAuth_SetRemoteFlags(OruAuth* auth, uint32_t flags)
{
    if (!auth)
        return;
    auth->remoteFlags = flags;
    if (auth->side == ORU_AUTH_SIDE_CLIENT && (flags & 1) && (auth->localFlags & 1))
        auth->extendedFlags |= 1;
}

BOOL OruAuth_IsSupported(OruAuth* auth, uint32_t type)
{
    return auth && OruAuth_IsTypeInList(auth->common.types, auth->common.count, type);
}

BOOL OruAuth_IsTypeInList(const uint8_t* types, size_t count, uint32_t type)
{
    if (!types || type > 0xFF)
        return FALSE;
    return memchr(types, static_cast<int>(type), count) != nullptr;
}

BOOL OruAuth_SetType(OruAuth* auth, uint32_t type)
{
    if (!auth || !OruAuth_IsSupported(auth, type & 0xFF))
        return FALSE;
    auth->type = type & 0xFF;
    return TRUE;
}

uint8_t OruAuth_GetType(OruAuth* auth) { return auth ? static_cast<uint8_t>(auth->type) : 0; }

BOOL OruAuth_IsSrpExtended(OruAuth* auth) { return auth && (auth->extendedFlags & 1); }

const char* OruAuth_GetUsername(OruAuth* auth) { return auth ? auth->username : nullptr; }

BOOL OruAuth_SetUsername(OruAuth* auth, const char* username)
{
    return auth && ReplaceText(&auth->username, username, false);
}

const char* OruAuth_GetPassword(OruAuth* auth) { return auth ? auth->password : nullptr; }

BOOL OruAuth_SetPassword(OruAuth* auth, const char* password)
{
    return auth && ReplaceText(&auth->password, password, true);
}

BOOL OruAuth_SetNewPassword(OruAuth* auth, const char* password)
{
    return auth && ReplaceText(&auth->newPassword, password, true);
}

BOOL OruAuth_GetRememberPassword(OruAuth* auth) { return auth && auth->rememberPassword; }

void OruAuth_SetRememberPassword(OruAuth* auth, BOOL remember)
{
    if (auth)
        auth->rememberPassword = remember != FALSE;
}

BOOL OruAuth_GetAutomaticLogin(OruAuth* auth) { return auth && auth->automaticLogin; }

void OruAuth_SetAutomaticLogin(OruAuth* auth, BOOL automatic)
{
    if (auth)
        auth->automaticLogin = automatic != FALSE;
}

int OruAuth_Init(OruAuth* auth)
{
    if (!auth)
        return -1;
    if (auth->initialised)
        return 1;
    FreeMechanisms(auth);
    const BOOL extended = OruAuth_IsSrpExtended(auth);
    const bool server = auth->side == ORU_AUTH_SIDE_SERVER;
    switch (auth->type)
    {
    case ORU_AUTH_TYPE_PFP:
        auth->pfp = OruPfp_New(server ? 1 : 0);
        break;
    case ORU_AUTH_TYPE_SRD:
        auth->srd =
            OruAuthSrd_Create(auth->side, auth->username, auth->password, auth->newPassword);
        break;
    case ORU_AUTH_TYPE_SRP:
        if (server)
        {
            auth->srpServer = OruSrpServer_New();
            if (auth->srpServer && OruSrpServer_Init(auth->srpServer, extended) < 1)
                FreeMechanisms(auth);
        }
        else
        {
            auth->srpClient = OruSrpClient_New();
            const char* user = auth->username ? auth->username : ORU_AUTH_DEFAULT_USERNAME;
            if (auth->srpClient &&
                OruSrpClient_Init(auth->srpClient, extended, user, auth->password) < 1)
                FreeMechanisms(auth);
        }
        break;
    default:
        /* Reported as a warning by the step that follows. */
        ORU_WLOG_DBG(TAG, "No mechanism for authentication type %s",
                     OruAuth_GetTypeName(auth->type));
        break;
    }
    if (!auth->pfp && !auth->srd && !auth->srpClient && !auth->srpServer)
        return -1;
    auth->initialised = true;
    return 1;
}

void OruAuth_Uninit(OruAuth* auth)
{
    if (auth)
        FreeMechanisms(auth);
}

BOOL OruAuth_IsInitialized(OruAuth* auth) { return auth && auth->initialised; }

OruPfp* OruAuth_GetPfp(OruAuth* auth) { return auth ? auth->pfp : nullptr; }

OruSrd* OruAuth_GetSrd(OruAuth* auth) { return auth ? auth->srd : nullptr; }

int OruAuth_Begin(OruAuth* auth)
{
    if (!auth)
        return -1;
    return auth->side == ORU_AUTH_SIDE_SERVER ? ServerBegin(auth) : ClientBegin(auth);
}

int OruAuth_RecvMsg(OruAuth* auth, OruStream* stream)
{
    if (!auth)
        return -1;
    ReceivedMsg received;
    if (OruProto_ReadAuthenticateMsg(stream, &received.msg) < 0)
    {
        ORU_WLOG_WARN(TAG, "Short AUTHENTICATE message");
        return -1;
    }
    switch (received.msg.subtype)
    {
    case ORU_AUTHENTICATE_FAILURE:
        return HandleFailure(auth, &received.msg);
    case ORU_AUTHENTICATE_SUCCESS:
        return HandleSuccess(auth, &received.msg);
    case ORU_AUTHENTICATE_TOKEN:
        return auth->side == ORU_AUTH_SIDE_SERVER ? HandleServerToken(auth, &received.msg)
                                                  : HandleClientToken(auth, &received.msg);
    default:
        return 1;
    }
}

int OruAuth_Authenticate(OruAuth* auth, const uint8_t* data, size_t length, uint8_t** out,
                         size_t* outLength)
{
    if (!auth || !out || !outLength)
        return -1;
    *out = nullptr;
    *outLength = 0;
    auth->refusal = 0;
    const int result = auth->side == ORU_AUTH_SIDE_SERVER
                           ? ServerStep(auth, data, length, out, outLength)
                           : ClientStep(auth, data, length, out, outLength);
    if (result < 0)
    {
        /* A proof the gate refused was not checked: no attempt. */
        if (auth->refusal == 0)
            auth->attempts++;
        free(*out);
        *out = nullptr;
        *outLength = 0;
    }
    return result;
}

uint32_t OruAuth_GetState(OruAuth* auth) { return auth ? auth->state : ORU_AUTH_STATE_INITIAL; }

const char* OruAuth_GetStateName(uint32_t state)
{
    return state < sizeof(kStateNames) / sizeof(kStateNames[0]) ? kStateNames[state] : "Unknown";
}

int OruAuth_TransitionToState(OruAuth* auth, uint32_t state)
{
    if (!auth)
        return -1;
    ORU_WLOG_DBG(TAG, "TransitionToState: %s -> %s", OruAuth_GetStateName(auth->state),
                 OruAuth_GetStateName(state));
    if (const OruCallback* entry = OruCallback_GetSlot(auth->callbacks, kOnStateTransition))
    {
        const int allowed = OruCallback_Function<OnStateTransitionFn>(entry)(entry->context, auth,
                                                                             auth->state, state);
        if (allowed <= 0)
            return allowed;
    }
    auth->state = state;
    return 1;
}

uint32_t OruAuth_GetStatus(OruAuth* auth) { return auth ? auth->status : 0; }

BOOL OruAuth_ShouldRetry(OruAuth* auth) { return auth && auth->retry; }

uint32_t OruAuth_GetNumAttempts(OruAuth* auth) { return auth ? auth->attempts : 0; }

void OruAuth_SetNumAttempts(OruAuth* auth, uint32_t attempts)
{
    if (auth)
        auth->attempts = attempts;
}

uint32_t OruAuth_GetMaxAttempts(OruAuth* auth) { return auth ? auth->maxAttempts : 0; }

int OruAuth_Refuse(OruAuth* auth, uint32_t status)
{
    if (!auth || auth->side != ORU_AUTH_SIDE_SERVER)
        return -1;
    auth->retry = false;
    const int sent = SendFailure(auth, status);
    OruAuth_TransitionToState(auth, ORU_AUTH_STATE_FAILURE);
    return sent;
}

void OruAuth_SetProofGate(OruAuth* auth, OruAuthProofGate gate, void* context)
{
    if (!auth)
        return;
    auth->gate = gate;
    auth->gateContext = context;
}

uint32_t OruAuth_GetNumRefused(OruAuth* auth) { return auth ? auth->refused : 0; }

void OruAuth_SetMaxAttempts(OruAuth* auth, uint32_t maxAttempts)
{
    if (auth)
        auth->maxAttempts = maxAttempts;
}
