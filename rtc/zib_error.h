/*
 * The relay code's shared vocabulary: the one error type (`zib::Error`, 24
 * kinds with fixed numbers and texts) of the relay transport, the relay
 * requests, the host server, the HTTP request object and the relay
 * association above them; the enumerations `Role`, `TransportType`,
 * `TransportPolicy` and `ZibMethod` with their numbers and texts; and the
 * process-wide mask byte of relay messages.
 *
 * The mask byte comes from the environment variable ZIB_MSG_MASK (one byte
 * in hexadecimal, "0x" prefixes optional), read once per process under a
 * once-only guard; every unusable value leaves kDefaultMask. The mask only
 * changes the bytes on the wire: receivers unmask with the byte carried in
 * each message. Everything here is a plain value or a pure function; any
 * thread. Nothing logs.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/attributes.h"
#include "utils/result.h"
#include "rtc/io_error.h"

namespace quor::zib
{

enum class ErrorKind : uint16_t
{
    Internal = 0,
    Version = 1,
    Capabilities = 2,
    Unresolved = 3,
    Unreachable = 4,
    Unavailable = 5,
    Transport = 6,
    Memory = 7,
    State = 8,
    Protocol = 9,
    Header = 10,
    Payload = 11,
    Size = 12,
    Type = 13,
    Value = 14,
    Offset = 15,
    Flags = 16,
    Argument = 17,
    Timeout = 18,
    Cancelled = 19,
    Response = 20,       /* carries the HTTP status */
    NotImplemented = 21, /* no payload */
    Io = 22,             /* carries an IoError */
    Transfer = 23,       /* carries the HTTP client's text */
};

/* The kind's name as written in the table ("Internal" ... "Transfer"); "?"
 * for a number outside it. */
const char* error_kind_name(ErrorKind kind);

class Error
{
public:
    /* A kind without payload (Response, Io and Transfer get an empty one:
     * use the named constructors for them). */
    Error(ErrorKind kind) : kind_(kind) {}

    static Error response(uint16_t status);
    static Error io(IoError error);
    static Error transfer(std::string text);

    ErrorKind kind() const { return kind_; }
    /* The payloads; 0, NULL or "" for the other kinds. */
    uint16_t status() const;
    const IoError* io_error() const;
    const std::string& transfer_text() const;

    /* The display form: the kind's fixed text ("Internal error" ...), "HTTP
     * Response error 404", the I/O error's own text, "Transfer error " and
     * the client's text. */
    std::string to_string() const;
    /* The name, with the payload in parentheses for Response, Io and
     * Transfer: "Response(404)". */
    std::string debug_string() const;
    /* An I/O error of the Other category whose message is to_string(). */
    IoError to_io_error() const;

    bool operator==(const Error& other) const = default;

private:
    ErrorKind kind_;
    uint16_t status_ = 0; /* Response */
    IoError io_;          /* Io */
    std::string text_;    /* Transfer */
};

template <typename T> using ZibResult = Result<T, Error>;

/* ---- Enumerations ----
 * Readers compare the lower-cased text with the lower-case names, without
 * trimming; no match is ErrorKind::Value. */

enum class Role : uint8_t
{
    Client = 0,
    Server = 1,
    Relay = 2,
};

enum class TransportType : uint8_t
{
    Tcp = 0,
    Tls = 1,
    Ws = 2,
    Wss = 3,
};

enum class TransportPolicy : uint8_t
{
    All = 0,
    Relay = 1,
};

enum class ZibMethod : uint8_t
{
    Accept = 0,
    Connect = 1,
};

/* "Client", "Server", "Relay"; "tcp", "tls", "ws", "wss"; "All", "Relay";
 * "Accept", "Connect". */
const char* to_text(Role role);
const char* to_text(TransportType type);
const char* to_text(TransportPolicy policy);
const char* to_text(ZibMethod method);

ORU_MUST_CHECK ZibResult<Role> parse_role(std::string_view text);
ORU_MUST_CHECK ZibResult<TransportType> parse_transport_type(std::string_view text);
ORU_MUST_CHECK ZibResult<TransportPolicy> parse_transport_policy(std::string_view text);
ORU_MUST_CHECK ZibResult<ZibMethod> parse_zib_method(std::string_view text);

/* 0, 1, 2 give the role; any other number Value. */
ORU_MUST_CHECK ZibResult<Role> role_from_number(uint32_t number);

/* 80 for Ws, 443 for Wss, nothing for Tcp and Tls. */
std::optional<uint16_t> default_port(TransportType type);
/* Tls and Wss. */
bool explicit_tls(TransportType type);
/* Ws and Wss. */
bool is_websocket(TransportType type);

/* ---- Relay message mask ---- */

/* The mask byte used when ZIB_MSG_MASK gives none. */
inline constexpr uint8_t kDefaultMask = 0x5A;

/* The name of the environment variable. */
inline constexpr const char* kMaskVariable = "ZIB_MSG_MASK";

/* The mask a value of ZIB_MSG_MASK gives: every leading "0x" removed, the
 * rest hexadecimal digits of either case (leading zeros allowed)
 * whose value fits a byte; nothing for anything else ("0X", an empty rest,
 * another character, a value above 0xFF). */
std::optional<uint8_t> parse_mask_value(std::string_view value);

/* The process's mask byte: ZIB_MSG_MASK read on the first call (absent, not
 * UTF-8 or unusable: kDefaultMask); the same byte on every later call. */
uint8_t get_mask_value();

} // namespace quor::zib
