/*
 * Where the main window hands a viewer session it made for a connect
 * request: the session manager, which runs the connection on its own queue
 * and opens the session window. The main window holds it through this
 * interface so that the manager can be built and tested on its own.
 * Called on the GUI thread.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "session/server.h"
#include "session/sharee.h"

namespace quor::app
{

class OruSessionManagerInterface
{
public:
    virtual ~OruSessionManagerInterface() = default;

    /* Takes over session (whatever the outcome) and starts its connection;
     * server is the local listening server or NULL when sharing is off;
     * interactive asks the user on the way (credentials, certificates). */
    virtual void openConnection(OruSharee* session, OruServer* server, bool interactive) = 0;

    /* What automation asks of the manager (client_control_proxy.h). Any
     * thread. A manager without them opens the session and reports -1, finds
     * no session and cancels nothing. */

    /* openConnection, then handler once with the outcome (1 connected, 0
     * cancelled, below 0 failed), on the manager's thread. */
    virtual void openConnectionWithHandler(OruSharee* session, OruServer* server, bool interactive,
                                           std::function<void(int32_t result)> handler)
    {
        openConnection(session, server, interactive);
        if (handler)
            handler(-1);
    }
    /* The window of the open session whose id is sessionId, or NULL. */
    virtual void* getSessionWithId(const GUID* sessionId)
    {
        (void)sessionId;
        return nullptr;
    }
    /* Ends the attempt of the session whose id is sessionId, running or
     * queued: true when one was found. */
    virtual bool cancelConnection(const GUID* sessionId)
    {
        (void)sessionId;
        return false;
    }
};

} // namespace quor::app
