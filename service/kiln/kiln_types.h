/*
 * The small types of the directory module that cross its borders: the
 * client and server peer types (read from the directory client's texts,
 * written upper-case into registration bodies) and the directory client's
 * state as a named value. Plain values and pure functions; any thread.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::kiln
{

enum class ClientType : uint32_t
{
    None = 0,
    Desktop = 1,
    Mobile = 2,
    Browser = 3,
};

enum class ServerType : uint32_t
{
    None = 0,
    Unattended = 1,
    Standalone = 2,
};

/* The state numbers of the directory client (OruKiln_GetState). */
enum class KilnState : uint32_t
{
    Initial = 0,
    Idle = 1,
    Connecting = 2,
    Connected = 3,
    Disconnecting = 4,
    Disconnected = 5,
    Reconnecting = 6,
    Failure = 7,
    Final = 8,
};

/* The refusals of a peer-type parse: "bad client type", "bad server type". */
struct BadClientTypeStr
{
    std::string to_string() const { return "bad client type"; }
};
struct BadServerTypeStr
{
    std::string to_string() const { return "bad server type"; }
};

/* The type whose word ("none", "desktop", "mobile", "browser") the text is
 * after lower-casing; anything else, the empty text included, is refused. */
ORU_MUST_CHECK Result<ClientType, BadClientTypeStr> parse_client_type(std::string_view text);
/* The same with "none", "unattended" and "standalone". */
ORU_MUST_CHECK Result<ServerType, BadServerTypeStr> parse_server_type(std::string_view text);

/* The JSON form: "NONE", "DESKTOP", "MOBILE", "BROWSER" / "NONE",
 * "UNATTENDED", "STANDALONE" (without quotes). */
const char* json_form(ClientType type);
const char* json_form(ServerType type);

/* The diagnostic form: the name ("Desktop", "Standalone"). */
const char* debug_name(ClientType type);
const char* debug_name(ServerType type);

/* The state of a number 0 to 8; a larger number is refused with itself. */
ORU_MUST_CHECK Result<KilnState, uint32_t> kiln_state_from_number(uint32_t number);

/* "Initial" ... "Final". */
const char* to_text(KilnState state);

} // namespace quor::kiln
