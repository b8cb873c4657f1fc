/*
 * The sharing side's handlers that the main window registers on the core's
 * objects: the server's "OnAccept" (OruMainWindow_OnAccept) registers on
 * every accepted session what decides which viewer is attached (a new
 * viewer's association ends the previous one with "disconnected by other
 * connection"), what happens when a session activates or ends (threads,
 * notifications, window title, a fresh generated password), which password
 * an SRP viewer must know, how an SRD logon is checked (PAM, the service the
 * settings name) and how the user at this machine is asked to permit a
 * viewer without a password (the credentials window in its PFP mode,
 * closed and refused after the controller's bound, and refused at once while
 * another such prompt is open).
 *
 * Context of the handlers: the main window controller (session, sharing and
 * access-control handlers) or the session's OruSharerEx (authentication
 * handlers), whose owner is the controller.
 *
 * Threads: the accept handler runs on the thread that accepted the
 * connection; association, authentication and activation handlers on the
 * session's pending worker of the server; "Terminated" on the session's
 * receive thread; "OnSuspend"/"OnResume" on the thread that changed the
 * sharing state. Window changes are queued to the GUI thread; the password
 * copy waits for it (OruGui_Invoke) and the permission prompt waits for the
 * user (OruGui_Ask). No lock is held across either.
 */
#pragma once

#include <cstdint>

#include "session/sharer.h"

/* "OnAccept" of the server; context: the controller. A session whose
 * extension cannot be made keeps the core's defaults (nothing registered;
 * prompt for permission is then not offered). */
void OruMainWindow_OnAccept(void* context, OruSharer* session);

/* "KilnClientOnStateChange" of the directory client, on its thread; context:
 * the controller. Queues a snapshot of the client to the window and, once
 * connected, publishes this installation's directory id (client data). */
void OruMainWindow_OnKilnStateChange(void* context, uint32_t state);

/* "OnSharerDetach" of the server; context: the controller. 1. */
int OruMainWindow_OnSharerDetach(void* context, OruSharer* session);
