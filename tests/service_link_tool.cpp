/*
 * service_link_tool: a test tool (never installed) that drives the
 * application's link to a background service for the Python tests
 * (tests/service_link_peer_test.py). It holds the service connection with
 * recording callbacks and, on demand, a service-control client of its own,
 * on the endpoints of QUOR_IPC_DIR.
 *
 * Commands come as one JSON object per line on standard input
 * ({"cmd":NAME,...}); each prints {"command":NAME,"result":...}. Callbacks
 * print {"event":NAME,...}. Texts given as "hex" fields are raw bytes.
 * "nng_stats" returns the socket library's statistics.
 * Exit code 0 at the end of input or on "quit".
 */
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <nng/nng.h>

#include "directory/service_ops.h"
#include "core/log.h"
#include "session/service.h"
#include "core/settings_accessors.h"
#include "service/logging.h"
#include "service/service_control/client.h"
#include "service/service_link.h"

namespace
{

using nlohmann::ordered_json;

std::mutex g_output;
int g_pfpAnswer = 1;

void Print(const ordered_json& line)
{
    std::lock_guard<std::mutex> guard(g_output);
    std::cout << line.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

std::string Text(const char* text) { return text ? text : "<NULL>"; }

/* The socket library's statistics below one scope, as a JSON object: a
 * test that waits in vain for a connection prints them (dial errors by
 * kind, pipes open). */
ordered_json StatTree(nng_stat* stat)
{
    ordered_json out = ordered_json::object();
    for (nng_stat* child = nng_stat_child(stat); child; child = nng_stat_next(child))
    {
        const std::string name = nng_stat_name(child);
        switch (nng_stat_type(child))
        {
        case NNG_STAT_SCOPE:
            out[name + "#" + std::to_string(out.size())] = StatTree(child);
            break;
        case NNG_STAT_STRING:
            out[name] = Text(nng_stat_string(child));
            break;
        default:
            out[name] = nng_stat_value(child);
            break;
        }
    }
    return out;
}

void RegisterCallbacks(OruService* service)
{
    (void)OruService_RegisterCallback(
        service, ORU_SERVICE_ON_KILN_STATE_CHANGE,
        OruCallback_Proc(+[](void*, const OruKilnClientInfo* info)
                         {
                             Print({{"event", "kiln"},
                                    {"state", OruKilnClientInfo_GetState(info)},
                                    {"local_id", Text(OruKilnClientInfo_GetLocalId(info))},
                                    {"url", Text(OruKilnClientInfo_GetUrl(info))},
                                    {"info", Text(OruKilnClientInfo_GetConnectionInfo(info))}});
                         }),
        nullptr);
    (void)OruService_RegisterCallback(
        service, ORU_SERVICE_ON_CHANNEL_STATE_CHANGE,
        OruCallback_Proc(+[](void*, uint32_t state, const char* name)
                         {
                             Print({{"event", "channel"}, {"state", state}, {"name", name}});
                             return 1;
                         }),
        nullptr);
    (void)OruService_RegisterCallback(
        service, ORU_SERVICE_ON_ACCESS_CONTROL_STATE_CHANGE,
        OruCallback_Proc(+[](void*, uint16_t feature, uint16_t state)
                         {
                             Print({{"event", "access"}, {"feature", feature}, {"state", state}});
                             return 1;
                         }),
        nullptr);
    (void)OruService_RegisterCallback(
        service, ORU_SERVICE_ON_SHARER_STATE_CHANGE,
        OruCallback_Proc(+[](void*, uint8_t active, uint8_t paused)
                         {
                             Print({{"event", "sharer"}, {"active", active}, {"paused", paused}});
                             return 1;
                         }),
        nullptr);
    (void)OruService_RegisterCallback(
        service, ORU_SERVICE_ON_PFP_NEGOTIATE,
        OruCallback_Proc(+[](void*, const char* name, const char* text)
                         {
                             Print({{"event", "pfp"}, {"name", name}, {"text", text}});
                             return g_pfpAnswer;
                         }),
        nullptr);
    (void)OruService_RegisterCallback(
        service, ORU_SERVICE_ON_CONNECT,
        OruCallback_Proc(+[](void*, OruService*, OruNngConnectionContext*) {
            Print({{"event", "connect"}});
        }),
        nullptr);
    (void)OruService_RegisterCallback(service, ORU_SERVICE_ON_DISCONNECT,
                                      OruCallback_Proc(+[](void*, OruService*) {
                                          Print({{"event", "disconnect"}});
                                      }),
                                      nullptr);
}

/* A text field: "hex" bytes when given, else the text. */
std::string Field(const ordered_json& command, const char* key)
{
    const std::string hexKey = std::string(key) + "_hex";
    if (command.contains(hexKey))
    {
        const std::string hex = command[hexKey].get<std::string>();
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
    return command.value(key, std::string());
}

ordered_json Registration(int result, OruServiceControlError* error)
{
    ordered_json out{{"result", result}};
    if (error)
        out["code"] = OruServiceControlError_GetErrorCode(error);
    OruServiceControlError_Free(error);
    return out;
}

OruOAuthClient* MakeOAuth()
{
    OruOAuthClient* oauth = OruOAuthClient_New();
    if (!oauth)
        return nullptr;
    (void)OruOAuthClient_SetDeviceCode(oauth, "device-code");
    (void)OruOAuthClient_SetBaseUrl(oauth, "https://id.example");
    (void)OruOAuthClient_SetClientId(oauth, "client");
    (void)OruOAuthClient_SetScope(oauth, "openid profile");
    return oauth;
}

ordered_json Run(const ordered_json& c, OruService* service, OruChannelHandle*& client)
{
    const std::string name = c["cmd"].get<std::string>();
    const auto number = [&c](const char* key) { return c.value(key, 0u); };
    OruServiceControlError* error = nullptr;
    if (name == "client")
    {
        client = OruServiceControlClient_New(service);
        return OruServiceControlClient_Connect(client);
    }
    if (name == "get_channel_state")
        return OruServiceControlClient_GetChannelState(client, Field(c, "name").c_str());
    if (name == "get_access_control_state")
        return OruServiceControlClient_GetAccessControlState(client, number("feature"));
    if (name == "set_auth_info")
        return OruServiceControlClient_SetAuthInfo(client, static_cast<int>(number("no_password")),
                                                   static_cast<int>(number("personal")),
                                                   Field(c, "password").c_str());
    if (name == "set_invitation_password")
        return OruServiceControlClient_SetInvitationPassword(client, Field(c, "password").c_str());
    if (name == "is_sharer_active")
        return OruServiceControlClient_IsSharerActive(client);
    if (name == "is_sharer_paused")
        return OruServiceControlClient_IsSharerPaused(client);
    if (name == "reload_settings")
        return OruServiceControlClient_ReloadSettings(client);
    if (name == "disconnect_client")
        return OruServiceControlClient_DisconnectClient(client);
    if (name == "suspend_client")
        return OruServiceControlClient_SuspendClient(client);
    if (name == "resume_client")
        return OruServiceControlClient_ResumeClient(client);
    if (name == "send_access_control_notification")
        return OruServiceControlClient_SendAccessControlNotification(client, number("feature"),
                                                                     number("kind"));
    if (name == "register_machine" || name == "unregister_machine")
    {
        const auto fn = name == "register_machine" ? OruServiceControlClient_RegisterMachine
                                                   : OruServiceControlClient_UnregisterMachine;
        const bool noError = c.value("no_error", false);
        const int result = fn(client, Field(c, "device_code").c_str(), Field(c, "base_url").c_str(),
                              Field(c, "client_id").c_str(), Field(c, "scope").c_str(),
                              Field(c, "url").c_str(), noError ? nullptr : &error);
        return Registration(result, error);
    }
    if (name == "is_machine_registered")
    {
        const int result =
            OruServiceControlClient_IsMachineRegistered(client, Field(c, "url").c_str(), &error);
        return Registration(result, error);
    }
    if (name == "pfp_answer")
    {
        g_pfpAnswer = c.value("answer", 0);
        return "ok";
    }
    if (name == "connect")
        return OruService_Connect(service);
    if (name == "nng_stats")
    {
        nng_stat* stats = nullptr;
        if (nng_stats_get(&stats) != 0)
            return "no statistics";
        ordered_json tree = StatTree(stats);
        nng_stats_free(stats);
        return tree;
    }
    if (name == "is_connected")
        return OruService_IsConnected(service) == TRUE;
    if (name == "kiln_id")
        return Text(OruService_GetKilnId(service));
    if (name == "fetch_channels")
    {
        OruChannelInfo* info = OruChannelInfo_NewCache();
        OruService_FetchCurrentChannelState(service, info);
        ordered_json states = ordered_json::object();
        for (const char* channel : {"OruClipboard", "OruFileTransfer", "OruExec", "OruChat"})
            states[channel] = OruChannelInfo_GetChannelState(info, channel);
        OruChannelInfo_Free(info);
        return states;
    }
    if (name == "fetch_sharer")
    {
        OruSharerInfo* info = OruSharerInfo_NewCache();
        (void)OruSharerInfo_SetSharing(info, TRUE);
        (void)OruSharerInfo_SetSharingPaused(info, TRUE);
        (void)OruService_FetchCurrentSharerState(service, info);
        ordered_json out{{"sharing", OruSharerInfo_IsSharing(info) == TRUE},
                         {"paused", OruSharerInfo_IsSharingPaused(info) == TRUE}};
        OruSharerInfo_Free(info);
        return out;
    }
    if (name == "fetch_access")
    {
        OruAccessControl* access = OruAccessControl_New(0);
        const BOOL set = OruService_FetchCurrentAccessControlState(service, access);
        ordered_json entries = ordered_json::array();
        for (uint16_t feature = 0; feature < 8; feature++)
        {
            ORU_ACCESS_CONTROL_DEF def = {};
            if (OruAccessControl_GetDef(access, feature, &def))
                entries.push_back({def.featureId, def.flags});
        }
        OruAccessControl_Free(access);
        return ordered_json{{"set", set == TRUE}, {"entries", entries}};
    }
    if (name == "service_register" || name == "service_unregister")
    {
        OruOAuthClient* oauth = c.value("no_oauth", false) ? nullptr : MakeOAuth();
        const int code = name == "service_register"
                             ? OruService_RegisterMachine(service, oauth, "https://kiln.example")
                             : OruService_UnregisterMachine(service, oauth, "https://kiln.example");
        OruOAuthClient_Free(oauth);
        return code;
    }
    if (name == "service_is_registered")
    {
        bool registered = false;
        const int code =
            OruService_IsMachineRegistered(service, "https://kiln.example", &registered);
        return ordered_json{{"code", code}, {"registered", registered}};
    }
    if (name == "set_client_settings")
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        (void)OruSettings_SetAllowNoPassword(settings, TRUE);
        (void)OruSettings_SetAllowPersonalPassword(settings, TRUE);
        (void)OruSettings_SetPersonalPassword(settings, "secret-password");
        const int result = OruService_SetClientSettings(service, settings);
        OruSettings_Free(settings);
        return result;
    }
    return "unknown command";
}

} // namespace

int main()
{
    (void)Logging_Init(ORU_LOG_WARN);
    OruService_SetClientOps(ServiceLink_GetOps());
    OruService_SetDirectoryOps(&OruDirectory_ServiceOps());
    OruService* service = OruService_Get();
    if (!service)
        return 1;
    RegisterCallbacks(service);
    Print({{"event", "ready"}, {"pid", static_cast<uint64_t>(getpid())}});
    OruChannelHandle* client = nullptr;
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.empty())
            continue;
        const ordered_json command = ordered_json::parse(line, nullptr, false);
        if (!command.is_object() || !command.contains("cmd"))
            continue;
        if (command["cmd"] == "quit")
            break;
        const ordered_json result = Run(command, service, client);
        Print({{"command", command["cmd"]}, {"result", result}});
    }
    OruServiceControlClient_Free(client);
    OruService_Release();
    return 0;
}
