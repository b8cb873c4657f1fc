/*
 * The channel-host control protocol: one-way notifications through which a
 * process asks the channel host (the process that shows a session's channel
 * windows) to terminate, show its file transfers, start sending a file or
 * show its chat window. Each notification's whole body is its u32 type; a
 * longer body is read by its first four bytes. Endpoint: the object name of
 * "quor_channel_host_control" (scope "global") over ipc, whatever the
 * session.
 *
 * The channel host listens (server.h) on a polyamorous pair socket, so any
 * number of clients (client.h) may be connected at once. Both ends are
 * owner-only with the peer's user id checked (channel/nng_socket.h). Pure
 * types; any thread.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::channel_host_control
{

/* The log target of both peers. */
inline constexpr char kLogTarget[] = "quor::channel_host_control";

/* u32 on the wire; the name of each is its debug form. */
enum class MessageType : uint32_t
{
    Terminate = 1,
    ShowFileTransfers = 2,
    SendFile = 3,
    ShowChatWindow = 4,
};

/* The type of a value 1 to 4; nothing for any other. */
std::optional<MessageType> message_type_from_u32(uint32_t value);

/* The debug form: the type's name. */
std::string_view to_string(MessageType type);

/* The endpoint URL; empty only when the ipc folder's variable is too long
 * for a URL. */
std::string get_url();

#pragma pack(push, 1)
struct TypeOnlyMessage
{
    uint32_t type;
};
#pragma pack(pop)
static_assert(sizeof(TypeOnlyMessage) == 4);

} // namespace quor::channel_host_control
