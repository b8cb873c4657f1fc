/*
 * The machine's IPv4 network interfaces as typed records, and the service
 * layer's entries to the counted start-up and clean-up of the network
 * stack. The core's socket layer (rtc/socket.h) lists the interfaces as
 * JSON text; this module reads that text with the strict reader. The relay
 * association keeps only the host candidates whose host is a local
 * interface address, and the same JSON is what it takes as a list of host
 * candidates. Any thread.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/json_reader.h"
#include "utils/attributes.h"

namespace quor::socket
{

/* One local interface, fields in the order of the array form. */
struct Interface
{
    std::string address;   /* dotted quad */
    std::string broadcast; /* dotted quad */
    std::string netmask;   /* dotted quad */
    bool iff_up = false;
    bool iff_loopback = false;
    bool iff_broadcast = false;
    bool iff_multicast = false;

    /* A JSON array of interface records: every one of the seven keys
     * required and given once, other keys skipped, an element may be the
     * array of the seven values; nothing but white space after the list. */
    ORU_MUST_CHECK static json::JsonResult<std::vector<Interface>>
    list_from_json(std::string_view text);

    /* "Interface { address: "...", broadcast: "...", netmask: "...",
     * iff_up: true, ... }" for log lines. */
    std::string debug_string() const;

    bool operator==(const Interface& other) const = default;
};

std::unique_ptr<json::Sink> sink_for(Interface& record);

/* The interfaces the core lists; empty when it fails or its text does not
 * read (the reading error is dropped without a log line). */
std::vector<Interface> interfaces();

/* The counted start-up of the network stack (OruSocket_Startup): the first
 * caller starts it, later callers get the stored result. */
ORU_MUST_CHECK bool startup();

/* The counted clean-up (OruSocket_Cleanup): the last caller stops it. */
void cleanup();

} // namespace quor::socket
