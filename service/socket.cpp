/*
 * The interface list read from the core's JSON, and the counted network
 * start-up.
 */
#include "service/socket.h"

#include <cstdlib>

#include "rtc/network.h"
#include "rtc/socket.h"

namespace quor::socket
{

namespace
{

constexpr json::FieldLayout kInterfaceFields[] = {
    {"address", json::member_sink<&Interface::address>},
    {"broadcast", json::member_sink<&Interface::broadcast>},
    {"netmask", json::member_sink<&Interface::netmask>},
    {"iff_up", json::member_sink<&Interface::iff_up>},
    {"iff_loopback", json::member_sink<&Interface::iff_loopback>},
    {"iff_broadcast", json::member_sink<&Interface::iff_broadcast>},
    {"iff_multicast", json::member_sink<&Interface::iff_multicast>},
};
constexpr json::RecordLayout kInterface{"Interface", kInterfaceFields};

const char* Flag(bool value) { return value ? "true" : "false"; }

} // namespace

std::unique_ptr<json::Sink> sink_for(Interface& record)
{
    return json::record_sink(kInterface, &record);
}

json::JsonResult<std::vector<Interface>> Interface::list_from_json(std::string_view text)
{
    return json::read_as<std::vector<Interface>>(text);
}

std::string Interface::debug_string() const
{
    return "Interface { address: \"" + address + "\", broadcast: \"" + broadcast +
           "\", netmask: \"" + netmask + "\", iff_up: " + Flag(iff_up) +
           ", iff_loopback: " + Flag(iff_loopback) + ", iff_broadcast: " + Flag(iff_broadcast) +
           ", iff_multicast: " + Flag(iff_multicast) + " }";
}

std::vector<Interface> interfaces()
{
    char* text = OruSocket_Interfaces();
    if (!text)
        return {};
    const std::string copy(text);
    free(text);
    auto list = Interface::list_from_json(copy);
    if (!list)
        return {};
    return std::move(list).value();
}

bool startup() { return OruSocket_Startup() == TRUE; }

void cleanup() { OruSocket_Cleanup(); }

} // namespace quor::socket
