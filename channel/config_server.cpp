/*
 * The configuration tool's listen loop and the configuration server; see
 * config_server.h.
 */
#include "channel/config_server.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <winpr/synch.h>

#include "channel/nng_channel.h"
#include "utils/guid.h"
#include "utils/log_macros.h"

#define TAG "OruConfigServer"

struct oru_config_server
{
    OruNngChannel* channel = nullptr;
    OruConfigServerOnListeningFn onListening = nullptr;
    void* listeningContext = nullptr;
    OruConfigServerOnConnectedFn onConnected = nullptr;
    void* connectedContext = nullptr;
};

namespace
{

bool EndpointUrl(const GUID* pipe, char (&url)[ORU_NNG_URL_SIZE])
{
    char name[ORU_GUID_STRING_SIZE];
    return OruGuid_BinToStr(pipe, name, ORU_GUID_UPPER) &&
           OruNngTransport_FormatUrl(url, sizeof(url), ORU_NNG_TRANSPORT_IPC, name) > 0;
}

OruNngMessage* Answer(const OruNngMessage* request, bool ok)
{
    OruNngMessage* reply = OruNngMessage_Clone(request);
    const char* text = ok ? "OK" : "ERR";
    const size_t length = strlen(text) + 1;
    if (!reply || OruNngMessage_SetLength(reply, length) != 1)
    {
        OruNngMessage_Free(reply);
        return nullptr;
    }
    memcpy(OruNngMessage_GetData(reply), text, length);
    return reply;
}

OruNngMessage* OnToolRequest(OruNngMessage* request, void* context)
{
    auto* config = static_cast<OruConfig*>(context);
    uint64_t uid = 0;
    /* Only our own user and root may configure through us. */
    const bool allowed = OruNngMessage_GetPeerUserId(request, &uid) == 1 &&
                         (uid == 0 || uid == static_cast<uint64_t>(getuid()));
    const bool ok = allowed && OruConfig_HandleRequest(config, OruNngMessage_GetData(request),
                                                       OruNngMessage_GetLength(request));
    return Answer(request, ok);
}

void OnToolDisconnected(OruNngConnectionContext*, void* context)
{
    SetEvent(static_cast<HANDLE>(context));
}

void OnServerConnected(OruNngConnectionContext* connection, void* context)
{
    auto* server = static_cast<OruConfigServer*>(context);
    if (server->onConnected)
        server->onConnected(server->connectedContext, server, connection);
}

/* Sends length bytes of data as one request (none: the empty request) and
 * reads the answer: 1 for "OK". */
int Exchange(OruConfigServer* server, const char* data, size_t length)
{
    if (!server || !server->channel)
        return -1;
    OruNngMessage* message = OruNngMessage_New();
    if (!message || OruNngMessage_SetLength(message, length) != 1)
    {
        OruNngMessage_Free(message);
        return -1;
    }
    if (length)
        memcpy(OruNngMessage_GetData(message), data, length);
    OruNngMessage* response = nullptr;
    const int sent = OruNngChannel_SendRequest(server->channel, message, &response);
    if (sent == -1)
        OruNngMessage_Free(message);
    if (sent != 1 || !response)
    {
        ORU_WLOG_ERR(TAG, "send request failed");
        OruNngMessage_Free(response);
        return -1;
    }
    const size_t answered = OruNngMessage_GetLength(response);
    int result = -1;
    if (answered <= 1)
        ORU_WLOG_ERR(TAG, "invalid response length %zu", answered);
    else
    {
        const std::string answer(reinterpret_cast<const char*>(OruNngMessage_GetData(response)),
                                 answered - 1);
        const std::string shown = answer.substr(0, strnlen(answer.c_str(), answer.size()));
        ORU_WLOG_VRB(TAG, "response: %s", shown.c_str());
        result = shown == "OK" ? 1 : -1;
    }
    OruNngMessage_Free(response);
    return result;
}

} // namespace

int OruConfigListen_Run(OruConfig* config, const GUID* pipe)
{
    char url[ORU_NNG_URL_SIZE];
    if (!config || !pipe || !EndpointUrl(pipe, url))
        return -1;
    HANDLE disconnected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!disconnected)
        return -1;
    int result = -1;
    OruNngSocket* socket = OruNngSocket_Connect(url);
    OruNngChannel* channel = socket ? OruNngChannel_New(socket) : nullptr;
    if (!channel)
        OruNngSocket_Free(socket);
    else if (OruNngChannel_RegisterCallback(channel, ORU_NNG_CHANNEL_ON_REQUEST,
                                            OruCallback_Proc(OnToolRequest), config) &&
             OruNngChannel_RegisterCallback(channel, ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED,
                                            OruCallback_Proc(OnToolDisconnected), disconnected))
    {
        result = OruNngChannel_Start(channel);
        if (result == 1)
            WaitForSingleObject(disconnected, INFINITE);
    }
    OruNngChannel_Free(channel);
    CloseHandle(disconnected);
    return result;
}

OruConfigServer* OruConfigServer_New(void) { return new (std::nothrow) OruConfigServer(); }

BOOL OruConfigServer_RegisterCallback(OruConfigServer* server, const char* name,
                                      OruCallbackProc function, void* context)
{
    if (!server || !name)
        return FALSE;
    if (strcmp(name, ORU_CONFIG_SERVER_ON_LISTENING) == 0)
    {
        server->onListening = reinterpret_cast<OruConfigServerOnListeningFn>(function);
        server->listeningContext = context;
        return TRUE;
    }
    if (strcmp(name, ORU_CONFIG_SERVER_ON_CONNECTED) == 0)
    {
        server->onConnected = reinterpret_cast<OruConfigServerOnConnectedFn>(function);
        server->connectedContext = context;
        return TRUE;
    }
    return FALSE;
}

int OruConfigServer_Run(OruConfigServer* server)
{
    if (!server || server->channel)
        return -1;
    GUID pipe;
    char url[ORU_NNG_URL_SIZE];
    if (!OruGuid_Generate(&pipe) || !EndpointUrl(&pipe, url))
        return -1;
    /* Owner-only: the socket admits our own user and root, nobody else. */
    OruNngSocket* socket = OruNngSocket_Listen(url);
    server->channel = socket ? OruNngChannel_New(socket) : nullptr;
    if (!server->channel)
    {
        OruNngSocket_Free(socket);
        return -1;
    }
    if (!OruNngChannel_RegisterCallback(server->channel, ORU_NNG_CHANNEL_ON_PIPE_CONNECTED,
                                        OruCallback_Proc(OnServerConnected), server) ||
        OruNngChannel_Start(server->channel) != 1 || !server->onListening)
    {
        OruNngChannel_Free(server->channel);
        server->channel = nullptr;
        return -1;
    }
    const int result = server->onListening(server->listeningContext, server, &pipe);
    if (result != 1)
    {
        OruNngChannel_Free(server->channel);
        server->channel = nullptr;
    }
    return result;
}

int OruConfigServer_SetGlobalProperty(OruConfigServer* server, const char* name, const char* value)
{
    if (!name || !value)
        return -1;
    const std::string text = std::string("--global ") + name + " " + value;
    const int result = Exchange(server, text.c_str(), text.size() + 1);
    if (result == 1)
        ORU_WLOG_DBG(TAG, "Set global property %s to value %s done", name,
                     OruConfig_IsSecretName(name) ? "***" : value);
    return result;
}

int OruConfigServer_SetGlobalIntProperty(OruConfigServer* server, const char* name, int value)
{
    return OruConfigServer_SetGlobalProperty(server, name, std::to_string(value).c_str());
}

int OruConfigServer_SetGlobalBoolProperty(OruConfigServer* server, const char* name, BOOL value)
{
    return OruConfigServer_SetGlobalProperty(server, name, value ? "true" : "false");
}

int OruConfigServer_SaveGlobalSettings(OruConfigServer* server)
{
    const int result = Exchange(server, nullptr, 0);
    if (result == 1)
        ORU_WLOG_DBG(TAG, "global settings saved");
    return result;
}

void OruConfigServer_Free(OruConfigServer* server)
{
    if (!server)
        return;
    OruNngChannel_Free(server->channel);
    delete server;
}
