/*
 * A test tool (never installed) that prints what the service control
 * protocol module makes of its arguments, so that an independent peer can
 * compare it with its own encoding:
 *   record NAME ARGS...      the record's bytes in hex
 *   registration TYPE HEX    the application's reading of a 6-byte status
 *   errors                   the text and debug form of each error variant
 * Exit code 0, or 2 for a usage error.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service/service_control/protocol.h"

namespace
{

using namespace quor::service_control;

template <typename Record> void PrintHex(const Record& record)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof(Record); i++)
        printf("%02x", bytes[i]);
    printf("\n");
}

uint16_t U16(const char* text) { return static_cast<uint16_t>(strtoul(text, nullptr, 0)); }

int Record(const std::vector<std::string>& a)
{
    const std::string& name = a[0];
    const size_t n = a.size() - 1;
    if (name == "update_kiln_state" && n == 4)
        PrintHex(make_update_kiln_state(static_cast<uint32_t>(strtoul(a[1].c_str(), nullptr, 0)),
                                        a[2], a[3], a[4]));
    else if (name == "get_channel_state" && n == 1)
        PrintHex(make_get_channel_state(a[1]));
    else if (name == "get_access_control_state" && n == 1)
        PrintHex(make_get_access_control_state(U16(a[1].c_str())));
    else if (name == "set_auth_info" && n == 3)
        PrintHex(make_set_auth_info(a[1] == "1", a[2] == "1", a[3]));
    else if (name == "set_invitation_password" && n == 1)
        PrintHex(make_set_invitation_password(a[1]));
    else if (name == "type" && n == 1)
    {
        const std::optional<MessageType> type =
            message_type_from_u32(static_cast<uint32_t>(strtoul(a[1].c_str(), nullptr, 0)));
        if (!type)
            return 2;
        PrintHex(make_type_only(*type));
    }
    else if (name == "send_access_control_notification" && n == 2)
        PrintHex(make_send_access_control_notification(U16(a[1].c_str()), U16(a[2].c_str())));
    else if ((name == "register_machine" || name == "unregister_machine") && n == 5)
        PrintHex(make_machine_registration(name == "register_machine"
                                               ? MessageType::RegisterMachine
                                               : MessageType::UnregisterMachine,
                                           MachineRegistration{a[1], a[2], a[3], a[4], a[5]}));
    else if (name == "is_machine_registered" && n == 1)
        PrintHex(make_is_machine_registered(a[1]));
    else if (name == "on_pfp_negotiate" && n == 2)
        PrintHex(make_on_pfp_negotiate(a[1], a[2]));
    else
        return 2;
    return 0;
}

/* "ok", "true" or "false", or "error: TEXT | DEBUG". */
int Registration(const std::string& type, const std::string& hex)
{
    if (hex.size() != 2 * sizeof(RegistrationStatus))
        return 2;
    uint8_t bytes[sizeof(RegistrationStatus)];
    for (size_t i = 0; i < sizeof(bytes); i++)
        bytes[i] = static_cast<uint8_t>(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    RegistrationStatus reply;
    memcpy(&reply, bytes, sizeof(reply));
    std::optional<Error> error;
    if (type == "15")
    {
        const quor::Result<bool, Error> result = is_registered_result(reply);
        if (result)
            printf("%s\n", result.value() ? "true" : "false");
        else
            error = result.error();
    }
    else
    {
        const quor::Result<void, Error> result = registration_result(reply);
        if (result)
            printf("ok\n");
        else
            error = result.error();
    }
    if (error)
        printf("error: %s | %s\n", error->to_string().c_str(), error->debug_string().c_str());
    return 0;
}

int Errors()
{
    const Error errors[] = {
        Error::status(-1),
        Error::invalid_response(),
        Error(quor::nng_channel::Error::timeout()),
        Error(quor::nng_channel::Error::channel()),
        Error::invalid_message_type(99),
        Error::http(403),
    };
    for (const Error& error : errors)
        printf("%s | %s\n", error.to_string().c_str(), error.debug_string().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    int rv = 2;
    if (args.size() >= 2 && args[0] == "record")
        rv = Record(std::vector<std::string>(args.begin() + 1, args.end()));
    else if (args.size() == 3 && args[0] == "registration")
        rv = Registration(args[1], args[2]);
    else if (args.size() == 1 && args[0] == "errors")
        rv = Errors();
    if (rv == 2)
        fprintf(stderr, "usage: service_control_tool record NAME ARGS... | registration TYPE HEX"
                        " | errors\n");
    return rv;
}
