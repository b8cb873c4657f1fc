/*
 * HTTP tunnelled over the RPC link: the synchronous request, the handling
 * of incoming requests on the owner's thread, and the masked trace.
 */
#include "rpc/rpc_http.h"

#include "rpc/rpc_private.h"
#include "utils/log_macros.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#define TAG "CrakeRpc"

namespace
{

/* Stores a NUL-terminated copy made with allocate, releasing the text it
 * replaces with release. */
int SetText(char** text, uint32_t* textLength, const void* data, size_t length,
            void* (*allocate)(size_t), void (*release)(void*))
{
    if (length >= UINT32_MAX || (length && !data))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    char* copy = static_cast<char*>(allocate(length + 1));
    if (!copy)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    if (length)
        memcpy(copy, data, length);
    copy[length] = '\0';
    release(*text);
    *text = copy;
    *textLength = static_cast<uint32_t>(length);
    return 0;
}

int SendHttp(CrakeRpcPeer* peer, uint16_t flags, uint32_t dstId, const void* data, size_t length,
             uint32_t callId)
{
    if (!peer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    return CrakeRpc_EncodeAndSend(peer, 1024 + length,
                                  [&](OruStream* s)
                                  {
                                      return CrakeRpc_EncodeCallIdMsg(s, CRAKE_RPC_MSG_HTTP, flags,
                                                                      peer->ownId, dstId, callId,
                                                                      data, length);
                                  });
}

bool IsSecretHeader(const std::string& name)
{
    static const char kToken[] = "token";
    if (strcasecmp(name.c_str(), "Authorization") == 0 ||
        strcasecmp(name.c_str(), "Http-Authorization") == 0)
        return true;
    const size_t n = sizeof(kToken) - 1;
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, kToken) == 0;
}

/* Runs on the owner's thread: the handler fills the response, which goes
 * back to the request's source under its call id. A request whose peer was
 * freed while it waited is dropped. */
void HandleRequest(int32_t, void* param1, void* param2)
{
    auto* link = static_cast<CrakeRpcOwnerLink*>(param1);
    CrakeHttpCall* call = static_cast<CrakeHttpCall*>(param2);
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (CrakeRpcPeer* peer = link->peer)
        {
            if (peer->httpHandler)
                (void)peer->httpHandler(peer, peer->httpContext, call);
            (void)CrakeRpc_SendHttpRsp(peer, call->srcId, call->response, call->responseLength,
                                       call->callId);
        }
        else
            ORU_WLOG_DBG(TAG, "a tunnelled request outlived its link: dropped");
    }
    CrakeHttpCall_Free(call);
    CrakeRpcOwnerLink_Release(link);
}

int RecvHttpReq(CrakeRpcPeer* peer, const CrakeRpcMsg* msg, uint32_t callId, const uint8_t* body,
                size_t length)
{
    if (!peer->httpHandler || !peer->ownerQueue)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_NOT_IMPLEMENTED);
    CrakeHttpCall* call = CrakeHttpCall_New();
    if (!call)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    CrakeRpcMsgHeader header;
    CrakeRpc_ReadMsgHeader(msg->header, &header);
    call->callId = callId;
    call->srcId = header.srcId;
    int result = CrakeHttpCall_SetReq(call, body, length);
    CrakeRpcOwnerLink* link = result == 0 ? CrakeRpcPeer_AcquireOwnerLink(peer) : nullptr;
    if (result == 0 && (!link || OruDispatch_Call(peer->ownerQueue, CRAKE_RPC_OWNER_MSG_HTTP, link,
                                                  call, HandleRequest, FALSE) != 0))
        result = CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
    if (result != 0)
    {
        CrakeRpcOwnerLink_Release(link);
        CrakeHttpCall_Free(call);
    }
    return result;
}

void Trace(const char* direction, uint32_t peerId, uint32_t callId, const char* text, size_t length)
{
    char* shown = text ? CrakeRpc_FormatHttpTrace(text, length) : nullptr;
    ORU_WLOG_DBG(TAG, "%s (peerId: 0x%08X, callId: %d):\n%s", direction, peerId,
                 static_cast<int>(callId), shown ? shown : "");
    free(shown);
}

} // namespace

CrakeHttpCall* CrakeHttpCall_New(void)
{
    return static_cast<CrakeHttpCall*>(calloc(1, sizeof(CrakeHttpCall)));
}

void CrakeHttpCall_Init(CrakeHttpCall* call)
{
    if (call)
        memset(call, 0, sizeof(*call));
}

void CrakeHttpCall_Free(CrakeHttpCall* call)
{
    if (!call)
        return;
    free(call->request);
    CrakeRpc_MemFree(call->response);
    free(call);
}

int CrakeHttpCall_SetReq(CrakeHttpCall* call, const void* data, size_t length)
{
    if (!call)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    return SetText(&call->request, &call->requestLength, data, length, malloc, free);
}

int CrakeHttpCall_SetRsp(CrakeHttpCall* call, const void* data, size_t length)
{
    if (!call)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    /* The response is released with the layer's release function, so it is
     * made with the layer's allocator. */
    return SetText(&call->response, &call->responseLength, data, length, CrakeRpc_Malloc,
                   CrakeRpc_MemFree);
}

int CrakeRpc_SendHttpReq(CrakeRpcPeer* peer, uint32_t targetId, const void* data, size_t length,
                         uint32_t callId)
{
    return SendHttp(peer, CRAKE_RPC_FLAG_ROUTED, targetId, data, length, callId);
}

int CrakeRpc_SendHttpRsp(CrakeRpcPeer* peer, uint32_t dstId, const void* data, size_t length,
                         uint32_t callId)
{
    return SendHttp(peer, CRAKE_RPC_FLAG_RESPONSE | CRAKE_RPC_FLAG_ROUTED, dstId, data, length,
                    callId);
}

int CrakeRpc_RecvHttpMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    uint32_t callId = 0;
    const uint8_t* body = nullptr;
    size_t length = 0;
    if (!CrakeRpc_DecodeCallIdMsg(msg, &callId, &body, &length))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    if (msg->flags & CRAKE_RPC_FLAG_RESPONSE)
    {
        CrakeRpcCallWait_Complete(peer->context->https, callId, msg->flags, body, length);
        return 0;
    }
    return RecvHttpReq(peer, msg, callId, body, length);
}

int CrakeRpc_HttpSync(CrakeRpcPeer* peer, uint32_t targetId, const void* request, size_t length,
                      char** response, size_t* responseLength, int timeoutMs, HANDLE cancel)
{
    if (!peer || !request || !response || !responseLength)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *response = nullptr;
    *responseLength = 0;
    if (timeoutMs < 0)
        timeoutMs = peer->context->timeout;
    OruArrayList* list = peer->context->https;
    CrakeRpcCallWait* wait = CrakeRpcCallWait_New(peer, list, cancel);
    if (!wait)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    const uint64_t start = CrakeRpc_TickMs();
    ORU_WLOG_DBG(TAG, "Http msg... (callId=%d).", static_cast<int>(wait->callId));
    int result = CrakeRpc_SendHttpReq(peer, targetId, request, length, wait->callId);
    uint8_t* copy = nullptr;
    result = CrakeRpcCallWait_Take(wait, list, result, timeoutMs, &copy, responseLength);
    if (result == 0)
    {
        *response = reinterpret_cast<char*>(copy);
        ORU_WLOG_DBG(TAG, "Http message (callId=%d) succeeded in %" PRIu64 " ms",
                     static_cast<int>(wait->callId), CrakeRpc_TickMs() - start);
    }
    if (result != 0)
        ORU_WLOG_DBG(TAG, "Http message (callId=%d) failed after %" PRIu64 " ms with status %s",
                     static_cast<int>(wait->callId), CrakeRpc_TickMs() - start,
                     CrakeRpc_GetErrorName(result));
    CrakeRpcCallWait_Free(wait);
    return result;
}

int CrakeRpc_HttpCallSync(CrakeRpcPeer* peer, uint32_t targetId, CrakeHttpCall* call, int timeoutMs,
                          HANDLE cancel)
{
    if (!peer || !call || !call->request)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    const bool trace = CrakeRpc_IsHttpTraceEnabled();
    if (trace)
        Trace(">> Request", targetId, call->callId, call->request, call->requestLength);
    char* response = nullptr;
    size_t length = 0;
    const int result = CrakeRpc_HttpSync(peer, targetId, call->request, call->requestLength,
                                         &response, &length, timeoutMs, cancel);
    if (result == 0)
    {
        CrakeRpc_MemFree(call->response);
        call->response = response;
        call->responseLength = static_cast<uint32_t>(length);
    }
    if (trace)
        Trace("<< Response", targetId, call->callId, call->response, call->responseLength);
    return result;
}

char* CrakeRpc_FormatHttpTrace(const char* text, size_t length)
{
    if (!text)
        return nullptr;
    try
    {
        const std::string message(text, strnlen(text, length));
        size_t headEnd = message.find("\r\n\r\n");
        size_t bodyStart = headEnd == std::string::npos ? std::string::npos : headEnd + 4;
        if (headEnd == std::string::npos)
        {
            headEnd = message.find("\n\n");
            bodyStart = headEnd == std::string::npos ? std::string::npos : headEnd + 2;
        }
        const std::string head = message.substr(0, headEnd);
        std::string out;
        size_t position = 0;
        bool first = true;
        while (position <= head.size())
        {
            size_t end = head.find('\n', position);
            if (end == std::string::npos)
                end = head.size();
            std::string line = head.substr(position, end - position);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(':');
            if (!first && colon != std::string::npos && IsSecretHeader(line.substr(0, colon)))
                line = line.substr(0, colon) + ": ***";
            out += line;
            out += '\n';
            first = false;
            position = end + 1;
        }
        if (bodyStart != std::string::npos)
        {
            out += '\n';
            out += message.substr(bodyStart);
        }
        return strdup(out.c_str());
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}
