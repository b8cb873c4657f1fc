/*
 * quor-fake-service: a stand-in for the background service, for tests only
 * (never installed). It hosts the service control server and the session
 * control server with recording handlers, and the service broadcast
 * publisher, so that the application's
 * clients and independent peers can be tested end to end over ipc.
 *
 * Standard output carries one JSON object per line: {"event":"ready",...}
 * once both servers listen, {"call":NAME,...} for every handler call, and
 * {"command":NAME,...} with the result of every command. Passwords and
 * registration texts are printed as their lengths only. Other lines (the
 * log) may appear between them.
 *
 * Canned answers come from options (see Usage below); commands come as one
 * JSON object per line on standard input:
 *   {"cmd":"update_kiln_state","pipe":P,"state":S,"local_id":T,"url":T,"info":T}
 *   {"cmd":"on_pfp_negotiate","pipe":P,"friendly_name":T,"text":T}
 *   {"cmd":"terminate"}, {"cmd":"start"}, {"cmd":"stop"} (the session process's system host)
 *   {"cmd":"broadcast_kiln_state","state":S,"local_id":T,"url":T,"info":T}
 *   {"cmd":"broadcast_channel_state","pid":N,"state":S,"name":T}
 *   {"cmd":"broadcast_access_control_state","pid":N,"feature_state":F,"feature_id":I}
 *   {"cmd":"broadcast_sharer_state","pid":N,"active":0|1,"paused":0|1}
 * The process ends at the end of its input or on {"cmd":"quit"}.
 *
 * Threads: commands run on the main thread; handler calls come on the
 * servers' worker threads and the socket library's threads; one lock keeps
 * output lines whole.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "service/ipc.h"
#include "service/logging.h"
#include "service/service_broadcast/server.h"
#include "service/service_control/server.h"
#include "service/session_control/server.h"

namespace
{

using nlohmann::ordered_json;
using quor::Err;
using quor::Result;
using quor::service_broadcast::server::ServiceBroadcastServer;
using quor::service_control::MachineRegistration;
using quor::service_control::server::ServiceControlServer;
using quor::service_control::server::ServiceControlServerHandler;
using quor::session_control::server::SessionControlServer;
using quor::session_control::server::SessionControlServerHandler;
using ChannelError = quor::nng_channel::Error;

constexpr char kUsage[] =
    "Usage: quor-fake-service [--service-url URL] [--session-url URL] [--broadcast-url URL]\n"
    "  [--control-group GID]\n"
    "  [--session-user UID] [--channel-state N] [--access-flags N] [--sharer-active 0|1]\n"
    "  [--sharer-paused 0|1] [--suspend-status N] [--resume-status N]\n"
    "  [--notification-status N] [--register S,H] [--unregister S,H] [--registered S,H]\n"
    "  [--sas-status N]\n"
    "  S,H: a registration status (1 success; 0 not registered; -1 failure) and HTTP status\n";

struct Canned
{
    int32_t channel_state = 0;
    uint16_t access_flags = 0;
    bool sharer_active = false;
    bool sharer_paused = false;
    int32_t suspend_status = 0;
    int32_t resume_status = 0;
    int32_t notification_status = 0;
    int32_t register_status = 1;
    uint16_t register_http = 0;
    int32_t unregister_status = 1;
    uint16_t unregister_http = 0;
    int32_t registered_status = 1;
    uint16_t registered_http = 0;
    int32_t sas_status = 0;
};

std::mutex g_output;

void Print(const ordered_json& line)
{
    std::lock_guard<std::mutex> guard(g_output);
    std::cout << line.dump() << std::endl;
}

ordered_json Call(const char* name) { return ordered_json{{"call", name}}; }

ordered_json Lengths(const MachineRegistration& texts)
{
    return ordered_json{{"device_code_length", texts.device_code.size()},
                        {"base_url_length", texts.base_url.size()},
                        {"client_id_length", texts.client_id.size()},
                        {"scope_length", texts.scope.size()},
                        {"extra_length", texts.extra.size()}};
}

Result<void, uint16_t> Registration(int32_t status, uint16_t http)
{
    if (status == 1)
        return quor::Ok;
    return Err{http};
}

class RecordingServiceHandler : public ServiceControlServerHandler
{
public:
    explicit RecordingServiceHandler(const Canned& canned) : canned_(canned) {}

    void on_pipe_connected(uint32_t pipe, uint64_t process_id) override
    {
        Print({{"call", "on_pipe_connected"}, {"pipe", pipe}, {"pid", process_id}});
    }
    void on_pipe_disconnected(uint32_t pipe, uint64_t process_id) override
    {
        Print({{"call", "on_pipe_disconnected"}, {"pipe", pipe}, {"pid", process_id}});
    }
    int32_t get_channel_state(uint32_t pipe, const std::string& channel_name) override
    {
        Print({{"call", "get_channel_state"}, {"pipe", pipe}, {"channel_name", channel_name}});
        return canned_.channel_state;
    }
    uint16_t get_access_control_state(uint32_t pipe, uint16_t feature_id) override
    {
        Print({{"call", "get_access_control_state"}, {"pipe", pipe}, {"feature_id", feature_id}});
        return canned_.access_flags;
    }
    void set_auth_info(uint32_t pipe, uint8_t allow_no_password, uint8_t allow_personal_password,
                       const std::string& password) override
    {
        Print({{"call", "set_auth_info"},
               {"pipe", pipe},
               {"allow_no_password", allow_no_password},
               {"allow_personal_password", allow_personal_password},
               {"password_length", password.size()}});
    }
    void set_invitation_password(uint32_t pipe, const std::string& password) override
    {
        Print({{"call", "set_invitation_password"},
               {"pipe", pipe},
               {"password_length", password.size()}});
    }
    bool is_sharer_active(uint32_t pipe) override
    {
        Print({{"call", "is_sharer_active"}, {"pipe", pipe}});
        return canned_.sharer_active;
    }
    bool is_sharer_paused(uint32_t pipe) override
    {
        Print({{"call", "is_sharer_paused"}, {"pipe", pipe}});
        return canned_.sharer_paused;
    }
    void reload_settings() override { Print(Call("reload_settings")); }
    void disconnect_client(uint32_t pipe) override
    {
        Print({{"call", "disconnect_client"}, {"pipe", pipe}});
    }
    int32_t suspend_client(uint32_t pipe) override
    {
        Print({{"call", "suspend_client"}, {"pipe", pipe}});
        return canned_.suspend_status;
    }
    int32_t resume_client(uint32_t pipe) override
    {
        Print({{"call", "resume_client"}, {"pipe", pipe}});
        return canned_.resume_status;
    }
    int32_t send_access_control_notification(uint32_t pipe, uint16_t feature_id,
                                             uint16_t kind) override
    {
        Print({{"call", "send_access_control_notification"},
               {"pipe", pipe},
               {"feature_id", feature_id},
               {"kind", kind}});
        return canned_.notification_status;
    }
    Result<void, uint16_t> register_machine(const MachineRegistration& texts) override
    {
        ordered_json line = Call("register_machine");
        line.update(Lengths(texts));
        Print(line);
        return Registration(canned_.register_status, canned_.register_http);
    }
    Result<void, uint16_t> unregister_machine(const MachineRegistration& texts) override
    {
        ordered_json line = Call("unregister_machine");
        line.update(Lengths(texts));
        Print(line);
        return Registration(canned_.unregister_status, canned_.unregister_http);
    }
    Result<bool, uint16_t> is_machine_registered(const std::string& text) override
    {
        Print({{"call", "is_machine_registered"}, {"text_length", text.size()}});
        if (canned_.registered_status == 1 || canned_.registered_status == 0)
            return canned_.registered_status == 1;
        return Err{canned_.registered_http};
    }

private:
    Canned canned_;
};

class RecordingSessionHandler : public SessionControlServerHandler
{
public:
    explicit RecordingSessionHandler(int32_t status) : status_(status) {}
    int32_t send_sas(uint32_t value) override
    {
        Print({{"call", "send_sas"}, {"value", value}});
        return status_;
    }

private:
    int32_t status_;
};

template <typename T> void PrintResult(const char* command, const Result<T, ChannelError>& result)
{
    ordered_json line{{"command", command}};
    if (!result)
        line["error"] = result.error().debug_string();
    else if constexpr (std::is_same_v<T, void>)
        line["result"] = "ok";
    else
        line["result"] = result.value();
    Print(line);
}

/* One command line; false at "quit". */
bool RunCommand(const std::string& text, ServiceControlServer& service,
                SessionControlServer& session, ServiceBroadcastServer& broadcast)
{
    const ordered_json command = ordered_json::parse(text, nullptr, false);
    if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string())
    {
        Print({{"command", "?"}, {"error", "not a command"}});
        return true;
    }
    const std::string name = command["cmd"].get<std::string>();
    const auto number = [&command](const char* key) { return command.value(key, 0u); };
    const auto textOf = [&command](const char* key) { return command.value(key, std::string()); };
    const auto pid = [&command]() { return command.value("pid", uint64_t{0}); };
    if (name == "update_kiln_state")
        PrintResult("update_kiln_state",
                    service.update_kiln_state(number("pipe"), number("state"), textOf("local_id"),
                                              textOf("url"), textOf("info")));
    else if (name == "on_pfp_negotiate")
        PrintResult(
            "on_pfp_negotiate",
            service.on_pfp_negotiate(number("pipe"), textOf("friendly_name"), textOf("text")));
    else if (name == "broadcast_kiln_state")
        PrintResult("broadcast_kiln_state",
                    broadcast.update_kiln_state(number("state"), textOf("local_id"), textOf("url"),
                                                textOf("info")));
    else if (name == "broadcast_channel_state")
        PrintResult("broadcast_channel_state",
                    broadcast.update_channel_state(pid(), number("state"), textOf("name")));
    else if (name == "broadcast_access_control_state")
        PrintResult("broadcast_access_control_state",
                    broadcast.update_access_control_state(
                        pid(), static_cast<uint16_t>(number("feature_state")),
                        static_cast<uint16_t>(number("feature_id"))));
    else if (name == "broadcast_sharer_state")
        PrintResult(
            "broadcast_sharer_state",
            broadcast.update_sharer_state(pid(), number("active") != 0, number("paused") != 0));
    else if (name == "terminate")
        PrintResult("terminate", session.terminate());
    else if (name == "start")
        PrintResult("start", session.start_system_host());
    else if (name == "stop")
        PrintResult("stop", session.stop_system_host());
    else if (name == "quit")
        return false;
    else
        Print({{"command", name}, {"error", "unknown command"}});
    return true;
}

bool ParseStatus(const char* text, int32_t& status, uint16_t& http)
{
    int s = 0;
    unsigned h = 0;
    if (sscanf(text, "%d,%u", &s, &h) != 2 || h > 0xFFFF)
        return false;
    status = s;
    http = static_cast<uint16_t>(h);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    (void)Logging_Init(ORU_LOG_WARN);
    Canned canned;
    std::string service_url = quor::service_control::get_url();
    std::string session_url = quor::session_control::get_url();
    std::string broadcast_url = quor::service_broadcast::get_url();
    std::optional<uint32_t> control_group;
    std::optional<uint64_t> session_user;
    for (int i = 1; i < argc; i++)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
        {
            fputs(kUsage, stderr);
            return 2;
        }
        const char* value = argv[++i];
        const long number = strtol(value, nullptr, 0);
        bool ok = true;
        if (option == "--service-url")
            service_url = value;
        else if (option == "--session-url")
            session_url = value;
        else if (option == "--broadcast-url")
            broadcast_url = value;
        else if (option == "--control-group")
            control_group = static_cast<uint32_t>(number);
        else if (option == "--session-user")
            session_user = static_cast<uint64_t>(number);
        else if (option == "--channel-state")
            canned.channel_state = static_cast<int32_t>(number);
        else if (option == "--access-flags")
            canned.access_flags = static_cast<uint16_t>(number);
        else if (option == "--sharer-active")
            canned.sharer_active = number != 0;
        else if (option == "--sharer-paused")
            canned.sharer_paused = number != 0;
        else if (option == "--suspend-status")
            canned.suspend_status = static_cast<int32_t>(number);
        else if (option == "--resume-status")
            canned.resume_status = static_cast<int32_t>(number);
        else if (option == "--notification-status")
            canned.notification_status = static_cast<int32_t>(number);
        else if (option == "--register")
            ok = ParseStatus(value, canned.register_status, canned.register_http);
        else if (option == "--unregister")
            ok = ParseStatus(value, canned.unregister_status, canned.unregister_http);
        else if (option == "--registered")
            ok = ParseStatus(value, canned.registered_status, canned.registered_http);
        else if (option == "--sas-status")
            canned.sas_status = static_cast<int32_t>(number);
        else
            ok = false;
        if (!ok)
        {
            fputs(kUsage, stderr);
            return 2;
        }
    }

    auto service = ServiceControlServer::create_with_url(
        service_url, std::make_unique<RecordingServiceHandler>(canned), control_group);
    auto session = SessionControlServer::create_with_url(
        session_url, std::make_unique<RecordingSessionHandler>(canned.sas_status), session_user);
    auto broadcast = ServiceBroadcastServer::create_with_url(broadcast_url);
    if (!service || !session || !broadcast || !service.value()->listen() ||
        !session.value()->listen() || !broadcast.value()->listen())
    {
        fputs("quor-fake-service: the servers did not start\n", stderr);
        return 1;
    }
    Print({{"event", "ready"},
           {"service_url", service_url},
           {"session_url", session_url},
           {"broadcast_url", broadcast_url}});
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (!line.empty() &&
            !RunCommand(line, *service.value(), *session.value(), *broadcast.value()))
            break;
    }
    return 0;
}
