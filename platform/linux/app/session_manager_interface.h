/*
 * Where the main window hands a viewer session it made for a connect
 * request: the session manager, which runs the connection on its own queue
 * and opens the session window. The main window holds it through this
 * interface so that the manager can be built and tested on its own.
 * Called on the GUI thread.
 */
#pragma once

#include "core/session/server.h"
#include "core/session/sharee.h"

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
};

} // namespace quor::app
