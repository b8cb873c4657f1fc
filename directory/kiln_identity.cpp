/*
 * Directory identity: capabilities, registration, verification and
 * certificates; see kiln.h. Version-2 requests are HTTP texts tunnelled
 * over the RPC link to the directory's kiln peer; version-3 steps go
 * through the entry table of kiln_ops.h. Runs on the client's thread.
 */
#include "directory/kiln_private.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "directory/cert_data.h"
#include "directory/kiln_http_client.h"
#include "directory/kiln_ops.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_error.h"
#include "rpc/rpc_http.h"
#include "utils/cert.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/log_macros.h"

#define TAG "OruKiln"

namespace
{

constexpr int64_t kMaxClockDiff = 10800;
constexpr size_t kPeerCertBufferSize = 4096;
constexpr size_t kMaxReplyBody = 1024 * 1024;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0)
        return "";
    if (static_cast<size_t>(length) < sizeof(buffer))
        return std::string(buffer, static_cast<size_t>(length));
    std::string out(static_cast<size_t>(length) + 1, '\0');
    va_start(args, format);
    vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(length));
    return out;
}

/* A header value is taken only without CR or LF. */
bool IsCleanValue(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}

bool IsJsonType(const OruKilnHttpReply& reply)
{
    std::string type;
    return OruKiln_FindHeader(reply, "Content-Type", &type) &&
           strncasecmp(type.c_str(), "application/json", 16) == 0;
}

/* The certificate PEM of a version-3 request or renewal into data's file. */
int SavePeerCertificate(OruCertData* data, int result, const char* pem)
{
    if (result != 1 || !pem[0] || !OruCertData_SaveCrtFile(data, pem))
        return -1;
    return 1;
}

const char* MaskedToken(const char* token) { return token && token[0] ? "***" : ""; }

} // namespace

/* ---- Tunnelled HTTP ---- */

BOOL OruKiln_ParseHttpReply(const char* text, size_t length, OruKilnHttpReply* reply)
{
    if (!text || !reply)
        return FALSE;
    const std::string all(text, length);
    const size_t lineEnd = all.find("\r\n");
    const size_t headEnd = all.find("\r\n\r\n");
    if (lineEnd == std::string::npos || headEnd == std::string::npos ||
        all.compare(0, 5, "HTTP/") != 0)
        return FALSE;
    const size_t space = all.find(' ');
    if (space == std::string::npos || space > lineEnd)
        return FALSE;
    const int status = atoi(all.c_str() + space + 1);
    if (status < 100 || status > 999)
        return FALSE;
    reply->status = status;
    reply->head = all.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
    reply->body = all.substr(headEnd + 4);
    std::string declared;
    if (OruKiln_FindHeader(*reply, "Content-Length", &declared))
    {
        const unsigned long long count = strtoull(declared.c_str(), nullptr, 10);
        if (count > kMaxReplyBody || count > reply->body.size())
            return FALSE;
        reply->body.resize(static_cast<size_t>(count));
    }
    return TRUE;
}

BOOL OruKiln_FindHeader(const OruKilnHttpReply& reply, const char* name, std::string* value)
{
    const size_t nameLength = strlen(name);
    size_t pos = 0;
    while (pos < reply.head.size())
    {
        size_t end = reply.head.find("\r\n", pos);
        if (end == std::string::npos)
            end = reply.head.size();
        const std::string line = reply.head.substr(pos, end - pos);
        if (line.size() > nameLength && line[nameLength] == ':' &&
            strncasecmp(line.c_str(), name, nameLength) == 0)
        {
            size_t start = nameLength + 1;
            while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
                start++;
            size_t stop = line.size();
            while (stop > start && (line[stop - 1] == ' ' || line[stop - 1] == '\t'))
                stop--;
            if (value)
                *value = line.substr(start, stop - start);
            return TRUE;
        }
        pos = end + 2;
    }
    return FALSE;
}

int OruKiln_HttpCall(OruKiln* kiln, const std::string& request, OruKilnHttpReply* reply,
                     uint32_t timeoutMs, HANDLE cancel)
{
    return OruKiln_HttpCallTo(kiln, 0, request, reply, timeoutMs, cancel);
}

int OruKiln_HttpCallTo(OruKiln* kiln, uint32_t targetId, const std::string& request,
                       OruKilnHttpReply* reply, uint32_t timeoutMs, HANDLE cancel)
{
    CrakeRpcPeer* peer = OruKiln_AcquirePeer(kiln);
    if (!peer)
        return -1;
    if (targetId == 0)
        targetId = kiln->kilnPeerId;
    CrakeHttpCall* call = CrakeHttpCall_New();
    int result =
        call ? CrakeHttpCall_SetReq(call, request.data(), request.size()) : CRAKE_RPC_ERROR_MEMORY;
    if (result == 0)
        result = CrakeRpc_HttpCallSync(peer, targetId, call, static_cast<int>(timeoutMs), cancel);
    OruKiln_ReleasePeer(kiln);
    if (result < 0)
    {
        ORU_WLOG_ERR(TAG, "%s received error code from CrakeRpc: %s", "CrakeRpc_HttpCallSync",
                     CrakeRpc_GetErrorName(result));
        CrakeHttpCall_Free(call);
        return -1;
    }
    const BOOL parsed = OruKiln_ParseHttpReply(call->response, call->responseLength, reply);
    CrakeHttpCall_Free(call);
    return parsed ? 1 : -1;
}

/* ---- Signatures ---- */

int OruKilnUtil_CreateHttpSignature(const char* keyFile, const char* keyId, const char* signingText,
                                    char* output, size_t size)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!keyFile || !keyId || !signingText || !output || size == 0 || !ops || !ops->httpSigSign)
        return -1;
    size_t length = 0;
    char* key = OruFile_Load(keyFile, &length, ORU_FILE_LOAD_COUNT_NUL);
    if (!key)
        return -1;
    const int signedOk =
        ops->httpSigSign(output, size, keyId, signingText, reinterpret_cast<const uint8_t*>(key),
                         length, ORU_KILN_HTTP_SIG_HASH);
    memset(key, 0, length);
    free(key);
    return signedOk == 1 ? 1 : -1;
}

int OruKilnUtil_SignDate(const char* keyFile, const char* keyId, char* date, size_t dateSize,
                         char* authorization, size_t authorizationSize)
{
    if (!keyFile || !keyFile[0] || !OruFile_Exists(keyFile))
    {
        ORU_WLOG_ERR(TAG, "No private key. We can't create a http signature.");
        return -1;
    }
    const OruKilnOps* ops = OruKiln_GetOps();
    char signingText[128];
    if (!ops || !ops->getHttpDateHeader || ops->getHttpDateHeader(date, dateSize) < 0 ||
        snprintf(signingText, sizeof(signingText), "date: %s", date) >=
            static_cast<int>(sizeof(signingText)) ||
        OruKilnUtil_CreateHttpSignature(keyFile, keyId, signingText, authorization,
                                        authorizationSize) != 1)
    {
        ORU_WLOG_ERR(TAG, "CreateHttpSignature failed.");
        return -1;
    }
    return 1;
}

/* ---- Capabilities ---- */

int OruKiln_Capabilities(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    kiln->version = OruKiln_ReadEnvVersion();
    int result = -1;
    if (kiln->version == 3)
    {
        const OruKilnOps* ops = OruKiln_GetOps();
        result = ops && ops->capabilitiesV3 ? ops->capabilitiesV3(kiln, timeoutMs, cancel) : -1;
        if (result < 0)
            ORU_WLOG_WARN(TAG, "OruKiln_CapabilitiesV3 failure: %d", result);
        else
        {
            const int64_t diff = kiln->clockDiff;
            if (diff < -kMaxClockDiff || diff > kMaxClockDiff)
            {
                ORU_WLOG_WARN(TAG,
                              "OruKiln_Capabilities failure: clock difference with server is big");
                result = -1;
            }
        }
    }
    else
    {
        result = OruKiln_CapabilitiesV2(kiln, timeoutMs, cancel);
        if (result < 0)
            ORU_WLOG_WARN(TAG, "OruKiln_CapabilitiesV2 failure: %d", result);
    }
    ORU_WLOG_DBG(TAG, "OruKiln_Capabilities: version: %d capabilities: 0x%08X",
                 static_cast<int>(kiln->version.load()), kiln->capabilities.load());
    return result;
}

int OruKiln_CapabilitiesV2(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    const std::string body = Format("{\"kiln_version\":%d}", static_cast<int>(kiln->version));
    const std::string request = Format("POST %s HTTP/1.1\r\n", "/quor/capabilities") +
                                Format("Content-Type: %s\r\n", "application/json") +
                                Format("Content-Length: %d\r\n", static_cast<int>(body.size())) +
                                "\r\n" + body;
    OruKilnHttpReply reply;
    if (OruKiln_HttpCall(kiln, request, &reply, timeoutMs, cancel) != 1 || reply.status != 200 ||
        !IsJsonType(reply))
        return -1;
    JsonPtr doc(OruJson_Parse(reply.body.data(), reply.body.size(), ORU_JSON_COMMENTS));
    if (!doc || OruJson_Type(doc.get()) != ORU_JSON_OBJECT)
        return -1;
    const double version = OruJson_ObjectGetNumber(doc.get(), "kiln_version");
    kiln->version = version == 1.0 || version == 2.0 ? static_cast<uint32_t>(version) : 2u;
    const bool login = OruJson_ObjectGetBoolean(doc.get(), "login_required") == 1;
    kiln->capabilities = ORU_KILN_CAP_V2 | (login ? ORU_KILN_CAP_LOGIN_REQUIRED : 0u);
    return 1;
}

/* ---- Identify, register, verify ---- */

int OruKiln_Identify(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    if (kiln->settings)
        OruKiln_ImportSettings(kiln, kiln->settings);
    if (OruKiln_InitOAuthData(kiln) < 0)
        return -1;
    OruKilnHttpClient_Free(kiln->httpClient);
    kiln->httpClient = OruKilnHttpClient_New();
    if (!kiln->httpClient)
        return -1;
    if (OruKilnHttpClient_Init(kiln->httpClient, kiln->url, &kiln->config) == 1)
        (void)OruKilnHttpClient_LoadCertificate(kiln->httpClient, 0);
    (void)OruKiln_LoadKilnState(kiln);
    const int registered = OruKiln_Register(kiln, timeoutMs, cancel);
    if (registered <= 0)
    {
        ORU_WLOG_WARN(TAG, "OruKiln_Register failure: %d", registered);
        return -1;
    }
    ORU_WLOG_DBG(TAG, "Identity after Register %s (%s)", kiln->id, MaskedToken(kiln->token));
    (void)OruKiln_SaveKilnState(kiln);
    if (OruKiln_ServerIdentityNeeded(kiln))
    {
        const int verified = OruKiln_Verify(kiln, timeoutMs, cancel);
        if (verified <= 0)
        {
            ORU_WLOG_WARN(TAG, "OruKiln_Verify failure: %d", verified);
            return -1;
        }
    }
    if (kiln->settings)
        OruKiln_ExportSettings(kiln, kiln->settings);
    return 1;
}

int OruKiln_Register(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    if (kiln->version == 3)
    {
        const OruKilnOps* ops = OruKiln_GetOps();
        if (!ops || !ops->registerClientV3 || !ops->registerHostV3)
            return -1;
        if (!kiln->serviceProcess)
        {
            const int result = ops->registerClientV3(
                kiln, OruCertData_GetKeyFilePath(kiln->clientPeerCert),
                OruCertData_GetCertPath(kiln->clientPeerCert), timeoutMs, cancel);
            if (result <= 0)
                return result;
            if (!kiln->server)
                return 1;
        }
        return ops->registerHostV3(kiln, OruCertData_GetKeyFilePath(kiln->serverPeerCert),
                                   OruCertData_GetCertPath(kiln->serverPeerCert), timeoutMs,
                                   cancel);
    }
    std::string request = Format("POST %s HTTP/1.1\r\n", "/quor/register");
    if (kiln->id[0] && kiln->token[0])
        request += Format("Kiln-Id: %s\r\n", kiln->id) + Format("Kiln-Token: %s\r\n", kiln->token);
    request += Format("Kiln-Version: %d\r\n", static_cast<int>(kiln->version));
    request += Format("User-Agent: %s\r\n", kiln->userAgent);
    request += Format("Oru-Machine-Name: %s\r\n", kiln->machineName);
    request += Format("Oru-Client-Type: %s\r\n", OruKiln_GetClientType(kiln));
    request += Format("Oru-Server-Type: %s\r\n", OruKiln_GetServerType(kiln));
    const char* clientUnique = OruKiln_GetClientUniqueId(kiln);
    if (clientUnique)
        request += Format("Oru-Client-Unique-Id: %s\r\n", clientUnique);
    if (kiln->machineUniqueId[0])
        request += Format("Oru-Machine-Unique-Id: %s\r\n", kiln->machineUniqueId);
    if (OruKiln_IsMachineRegistered(kiln))
    {
        /* Signed under the id the machine was registered with. */
        char machineId[ORU_KILN_UNIQUE_ID_SIZE] = "";
        char date[64] = "";
        char authorization[1024] = "";
        OruCertData* data = OruKilnHttpClient_GetCertData(kiln->httpClient);
        if (OruKilnHttpClient_GetUniqueId(machineId, sizeof(machineId)) < 0 ||
            OruKilnUtil_SignDate(OruCertData_GetKeyFilePath(data), machineId, date, sizeof(date),
                                 authorization, sizeof(authorization)) < 0)
            return -1;
        request += Format("Date: %s\r\n", date) + Format("Authorization: %s\r\n", authorization);
    }
    else
    {
        char* token = OruKiln_GetAccessToken(kiln);
        if (token && token[0])
            request += Format("Authorization: %s %s\r\n", "Bearer", token);
        free(token);
    }
    request += "\r\n";
    OruKilnHttpReply reply;
    if (OruKiln_HttpCall(kiln, request, &reply, timeoutMs, cancel) != 1 || reply.status != 200)
        return -1;
    std::string id, token, pop;
    if (!OruKiln_FindHeader(reply, "Kiln-Id", &id) ||
        !OruKiln_FindHeader(reply, "Kiln-Token", &token) ||
        !OruKiln_FindHeader(reply, "Pop-Token", &pop) || !IsCleanValue(id) ||
        !IsCleanValue(token) || !IsCleanValue(pop) || !OruKilnUtil_IsPlainName(id.c_str()) ||
        token.empty() || pop.empty())
    {
        ORU_WLOG_WARN(TAG, "the registration answer lacks a valid id, token or pop token");
        return -1;
    }
    OruKiln_SetId(kiln, id.c_str());
    OruKiln_SetToken(kiln, token.c_str());
    OruKiln_SetPopToken(kiln, pop.c_str());
    return 1;
}

int OruKiln_Verify(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    const char* pop = OruKiln_GetPopToken(kiln);
    std::string text;
    text.reserve(512);
    text += Format("GET %s HTTP/1.1\r\n", "/");
    text += Format("Kiln-Id: %s\r\n", kiln->id);
    text += Format("Kiln-Pop-Token: %s\r\n", pop ? pop : "");
    text += "\r\n";
    CrakeRpcPeer* peer = OruKiln_AcquirePeer(kiln);
    if (!peer)
        return -1;
    uint8_t* answer = nullptr;
    size_t answerLength = 0;
    const int result = CrakeRpc_VerifySync(peer, text.data(), text.size(), &answer, &answerLength,
                                           static_cast<int>(timeoutMs), cancel);
    OruKiln_ReleasePeer(kiln);
    if (result < 0)
    {
        ORU_WLOG_ERR(TAG, "%s received error code from CrakeRpc: %s", "CrakeRpc_VerifySync",
                     CrakeRpc_GetErrorName(result));
        return -1;
    }
    OruKilnHttpReply reply;
    const BOOL parsed =
        OruKiln_ParseHttpReply(reinterpret_cast<const char*>(answer), answerLength, &reply);
    CrakeRpc_MemFree(answer);
    return parsed && reply.status == 200 ? 1 : -1;
}

/* ---- Certificates ---- */

namespace
{

/* Refreshes data's CA chain from the directory and hands it to the store. */
int RefreshChain(OruKiln* kiln, OruCertData* data, BOOL* changed)
{
    const int result = OruCertData_GetKilnCaChain(data, kiln->httpUrl, changed);
    if (result < 0)
    {
        ORU_WLOG_WARN(TAG, "OruKiln_GetCaChain failure: %d", result);
        return result;
    }
    OruCert* chain = OruCertData_GetTrustCa(data);
    if (!chain)
    {
        ORU_WLOG_WARN(TAG, "OruCertData_GetTrustCa failed");
        return -1;
    }
    if (OruCertData_AddCaChainInCertStore(data, chain) <= 0)
        OruCert_Free(chain);
    return result;
}

} // namespace

int OruKiln_RequestPeerCertificate(OruKiln* kiln, OruCertData* data, const char* peerId,
                                   uint32_t timeoutMs, HANDLE cancel)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!kiln || !data || !peerId || !ops || !ops->requestPeerIdV3)
        return -1;
    char* csr = OruCertData_GetCsr(data, peerId, kiln->serviceProcess ? TRUE : FALSE);
    if (!csr)
        return -1;
    free(csr);
    std::string pem(kPeerCertBufferSize, '\0');
    const int result = ops->requestPeerIdV3(kiln, peerId, OruCertData_GetKeyFilePath(data),
                                            pem.data(), pem.size(), timeoutMs, cancel);
    pem.back() = '\0';
    return SavePeerCertificate(data, result, pem.c_str());
}

int OruKiln_RenewPeerCertificate(OruKiln* kiln, OruCertData* data, const char* peerId,
                                 uint32_t timeoutMs, HANDLE cancel)
{
    const OruKilnOps* ops = OruKiln_GetOps();
    if (!kiln || !data || !peerId || !ops || !ops->renewPeerIdV3)
        return -1;
    std::string pem(kPeerCertBufferSize, '\0');
    const int result = ops->renewPeerIdV3(kiln, peerId, OruCertData_GetKeyFilePath(data),
                                          OruCertData_GetCertPath(data), pem.data(), pem.size(),
                                          timeoutMs, cancel);
    pem.back() = '\0';
    return SavePeerCertificate(data, result, pem.c_str());
}

int OruKiln_PeerCertificateInit(OruKiln* kiln, OruCertData* data, const char* peerId,
                                uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln || !data || !peerId || !peerId[0])
        return -1;
    const bool haveFile = OruFile_Exists(OruCertData_GetCertPath(data));
    OruCert* loaded = nullptr;
    if (haveFile)
    {
        OruCert* chain = OruCertData_GetTrustCa(data);
        loaded = OruCertData_CertificateLoad(data, chain, peerId, 0);
        OruCert_Free(chain);
    }
    BOOL changed = FALSE;
    const int refreshed = RefreshChain(kiln, data, &changed);
    if (refreshed < 0)
    {
        OruCert_Free(loaded);
        return refreshed;
    }
    bool fresh = false;
    if (!haveFile)
    {
        ORU_WLOG_INFO(TAG, "Asking the directory for a certificate for this machine (%s)", peerId);
        const int result = OruKiln_RequestPeerCertificate(kiln, data, peerId, timeoutMs, cancel);
        if (result != 1)
        {
            ORU_WLOG_WARN(TAG, "OruKiln_RequestPeerCertificate failure: %d", result);
            return -1;
        }
        fresh = true;
    }
    else if (changed || !loaded || OruCert_ShouldBeRenewed(loaded))
    {
        ORU_WLOG_INFO(TAG, "Renewing this machine's certificate with the directory (%s)", peerId);
        const int result = OruKiln_RenewPeerCertificate(kiln, data, peerId, timeoutMs, cancel);
        if (result != 1)
        {
            ORU_WLOG_WARN(TAG, "OruKiln_RenewPeerCertificate failure: %d", result);
            OruCert_Free(loaded);
            return -1;
        }
        fresh = true;
    }
    OruCert_Free(loaded);
    if (!OruCertData_CertLoadSet(data, peerId, fresh ? ORU_CERT_DATA_FIX_VALID_FROM : 0))
    {
        ORU_WLOG_WARN(TAG, "OruCertData_CertLoadSet failure");
        return -1;
    }
    return 1;
}

int OruKiln_RequestKilnIdCertificate(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    if (kiln->version < 2)
    {
        ORU_WLOG_ERR(TAG, "Unexpected KilnVersion: %d", static_cast<int>(kiln->version));
        return -1;
    }
    char* csr = OruCertData_GetCsr(kiln->idCert, kiln->id, kiln->serviceProcess ? TRUE : FALSE);
    if (!csr)
        return 0;
    JsonPtr doc(OruJson_NewObject());
    const bool built = doc && OruJson_ObjectSetString(doc.get(), "csr", csr) == 1;
    free(csr);
    std::unique_ptr<char, decltype(&free)> body(
        built ? OruJson_Serialize(doc.get(), ORU_JSON_PRETTY) : nullptr, free);
    if (!body)
        return -1;
    const size_t length = strlen(body.get());
    const std::string request = Format("POST %s HTTP/1.1\r\n", "/pki/certificate") +
                                Format("Content-Type: %s\r\n", "application/json") +
                                Format("Content-Length: %d\r\n", static_cast<int>(length)) +
                                "\r\n" + body.get();
    OruKilnHttpReply reply;
    if (OruKiln_HttpCall(kiln, request, &reply, timeoutMs, cancel) != 1 || reply.status != 200 ||
        reply.body.empty())
        return -1;
    return OruCertData_SaveCrtFile(kiln->idCert, reply.body.c_str()) ? 1 : -1;
}

int OruKiln_KilnIdCertificateInit(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    (void)OruKiln_SetKilnPath(kiln);
    if (!OruKilnUtil_IsPlainName(kiln->id) ||
        !OruCertData_InitPaths(kiln->idCert, kiln->dataRealmPath, kiln->id))
        return -1;
    BOOL changed = FALSE;
    const int refreshed = RefreshChain(kiln, kiln->idCert, &changed);
    if (refreshed < 0)
        return refreshed;
    if (!changed && OruCertData_CertLoadSet(kiln->idCert, kiln->id, 0) &&
        !OruCert_ShouldBeRenewed(OruCertData_GetServerCertificate(kiln->idCert)))
        return refreshed;
    const int requested = OruKiln_RequestKilnIdCertificate(kiln, timeoutMs, cancel);
    if (requested < 0)
    {
        ORU_WLOG_WARN(TAG, "OruKiln_RequestKilnIdCertificate failure: %d", requested);
        return requested;
    }
    return OruCertData_CertLoadSet(kiln->idCert, kiln->id, ORU_CERT_DATA_FIX_VALID_FROM) ? 1 : -1;
}
