/*
 * Relay connection requests: the request and reply that the two ends of a
 * tcp or tls candidate exchange before the link carries anything else, each
 * the payload of one relay message (rtc/zib_transport.h). The viewer sends
 * a connect request to a relay or to the sharer's host server
 * (rtc/zib_host_server.h); the sharer sends an accept request to a relay.
 * The texts have the shape of HTTP/1.1 messages without a body, every line
 * (the last, empty one included) ended by CR LF:
 *
 *   version 1 connect          version 2 connect
 *   GET / HTTP/1.1             GET /zib/connect/<association>/<candidate> HTTP/1.1
 *   Host: <host>               Host: <host>
 *   Connection: Keep-Alive     Connection: Keep-Alive
 *   Zib-Method: Connect        Zib-Version: 2
 *   Zib-Association: <uuid>
 *   Zib-Version: 1
 *
 * Accept requests are the same with "Accept" as method and without the
 * Zib-Association line (version 1), or with "/zib/accept/" (version 2).
 * A connect reply is "HTTP/1.1 <code> <reason>" and "Zib-Version: <n>".
 * UUIDs are written in lower-case hyphenated text, numbers in decimal.
 *
 * Readers take the unmasked payload of one message and the version the
 * caller expects; header names are matched exactly (letter case matters).
 * Writers append one whole relay message. Pure functions; any thread;
 * nothing logs.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/attributes.h"
#include "utils/uuid.h"
#include "rtc/zib_error.h"

namespace quor::zib
{

struct ZibConnectReq
{
    uint32_t version = 0;
    std::string host; /* the host of the candidate's URL, without port */
    Uuid association;
    Uuid candidate;

    /* The request's text. */
    std::string text() const;
    /* Appends it as one relay message; Size when the host makes it longer
     * than a relay message can carry. */
    ORU_MUST_CHECK ZibResult<void> write(std::vector<uint8_t>& out) const;
    /* Reads a version-2 form; first failure wins: Io (not UTF-8), Payload
     * (no line, a request line that does not parse or is not "GET ...
     * HTTP/1.1"), Version (no Zib-Version, or not expected), Value
     * (Zib-Version not a u32), NotImplemented (expected 1), Payload (target
     * not "/zib/connect/" and two UUIDs, once outer "/" are stripped; no
     * Host). */
    ORU_MUST_CHECK static ZibResult<ZibConnectReq> read(std::span<const uint8_t> payload,
                                                        uint32_t expected);
};

struct ZibConnectRsp
{
    uint16_t status_code = 0;
    uint32_t version = 0;

    std::string text() const;
    /* NotImplemented for version 1, writing nothing. */
    ORU_MUST_CHECK ZibResult<void> write(std::vector<uint8_t>& out) const;
    /* Io (not UTF-8, status line unreadable), Version, Value; the status
     * is not judged here. */
    ORU_MUST_CHECK static ZibResult<ZibConnectRsp> read(std::span<const uint8_t> payload,
                                                        uint32_t expected);
};

struct ZibAcceptReq
{
    uint32_t version = 0;
    std::string host;
    Uuid association;
    Uuid candidate;

    std::string text() const;
    ORU_MUST_CHECK ZibResult<void> write(std::vector<uint8_t>& out) const;
};

struct ZibAcceptRsp
{
    uint16_t status_code = 0;
    uint32_t version = 0;
    std::optional<Uuid> association; /* version 1 only */
    std::optional<std::string> instance;

    /* As ZibConnectRsp::read; for version 1 also Zib-Association (UUID
     * text) and Zib-Instance, each absent or unreadable giving Value. Other
     * versions read neither. */
    ORU_MUST_CHECK static ZibResult<ZibAcceptRsp> read(std::span<const uint8_t> payload,
                                                       uint32_t expected);
};

} // namespace quor::zib
