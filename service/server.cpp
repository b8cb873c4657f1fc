/*
 * The listening server view; see server.h.
 */
#include "service/server.h"

#include <utility>

#include "utils/callback.h"

namespace quor::server
{

std::optional<Server> Server::create(OruSettings* settings)
{
    OruServer* server = OruServer_New(settings);
    if (!server)
        return std::nullopt;
    return Server(server, true);
}

Server Server::from_handle(OruServer* server) { return Server(server, false); }

Server::Server(Server&& other) noexcept
    : server_(std::exchange(other.server_, nullptr)), owned_(std::exchange(other.owned_, false))
{
}

Server& Server::operator=(Server&& other) noexcept
{
    if (this != &other)
    {
        if (owned_)
            OruServer_Free(server_);
        server_ = std::exchange(other.server_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

Server::~Server()
{
    if (owned_)
        OruServer_Free(server_);
}

std::optional<OruSharer*> Server::get_attachment()
{
    OruSharer* sharer = OruServer_GetAttachment(server_);
    if (!sharer)
        return std::nullopt;
    return sharer;
}

bool Server::register_on_accept_callback(OruServerOnAcceptFn* function, void* context)
{
    return OruServer_RegisterCallback(server_, "OnAccept", OruCallback_Proc(function), context);
}

bool Server::register_on_sharer_attach(OruServerOnAttachFn* function, void* context)
{
    return OruServer_RegisterCallback(server_, "OnSharerAttach", OruCallback_Proc(function),
                                      context);
}

bool Server::register_on_sharer_detach(OruServerOnDetachFn* function, void* context)
{
    return OruServer_RegisterCallback(server_, "OnSharerDetach", OruCallback_Proc(function),
                                      context);
}

} // namespace quor::server
