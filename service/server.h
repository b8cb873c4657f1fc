/*
 * The service layer's view of the core's listening server
 * (session/server.h): each call is the OruServer operation of the same
 * name on the held pointer. A view made by create owns the server and frees
 * it (OruServer_Free) when it is destroyed; one made by from_handle only
 * borrows it. The threads and callbacks are those of the server; as with
 * OruServer_Free, an owning view is not destroyed from a callback of its
 * server.
 */
#pragma once

#include <optional>

#include "session/server.h"
#include "utils/attributes.h"

namespace quor::server
{

class Server
{
public:
    /* A new server over the borrowed settings (OruServer_New), owned by the
     * view; none when the core makes none. */
    ORU_MUST_CHECK static std::optional<Server> create(OruSettings* settings);
    /* A view that borrows server: destroying it leaves the server alone. */
    static Server from_handle(OruServer* server);

    Server(Server&& other) noexcept;
    Server& operator=(Server&& other) noexcept;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    /* Frees an owned server. */
    ~Server();

    /* The raw pointer, still owned as before. */
    OruServer* copy_handle() const { return server_; }
    bool owned() const { return owned_; }

    ORU_MUST_CHECK int start() { return OruServer_Start(server_); }
    int stop() { return OruServer_Stop(server_); }
    /* The attached sharer, or none. */
    std::optional<OruSharer*> get_attachment();
    void attach(OruSharer* sharer) { OruServer_Attach(server_, sharer); }
    void detach() { OruServer_Detach(server_); }
    int detach_specific(OruSharer* sharer) { return OruServer_DetachSpecific(server_, sharer); }
    void set_unattended_mode(bool mode) { OruServer_SetUnattendedMode(server_, mode); }
    ORU_MUST_CHECK int attach_client(OruSharer* sharer)
    {
        return OruServer_AttachClient(server_, sharer);
    }
    ORU_MUST_CHECK int detach_client(OruSharer* sharer)
    {
        return OruServer_DetachClient(server_, sharer);
    }

    /* Register "OnAccept", "OnSharerAttach" and "OnSharerDetach" with a
     * function and its context: true, false when the server refuses. */
    ORU_MUST_CHECK bool register_on_accept_callback(OruServerOnAcceptFn* function, void* context);
    ORU_MUST_CHECK bool register_on_sharer_attach(OruServerOnAttachFn* function, void* context);
    ORU_MUST_CHECK bool register_on_sharer_detach(OruServerOnDetachFn* function, void* context);

private:
    Server(OruServer* server, bool owned) : server_(server), owned_(owned) {}

    OruServer* server_ = nullptr;
    bool owned_ = false;
};

} // namespace quor::server
