/*
 * The locks of an X connection whose I/O error exit handler returns, in a
 * file of its own: Xlib's internal header, which LockDisplay needs, clashes
 * with the platform library's types. Called on the thread that found the
 * connection broken, from the back end's exit handler (system_x11.cpp).
 */
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

void OruSystemEx_ReturnFromIOError(Display* display);

/* Xlib (1.8) calls the exit handler expecting the process to end: it has
 * taken the connection's user-level lock (XLockDisplay) for this thread and
 * keeps it, and it has released the connection's internal lock, which the
 * Xlib call that failed still releases on its way out. Both are put back as
 * that call expects: the user-level lock given back (the other threads that
 * use the connection, the owner closing it for one, then get their failures
 * too instead of waiting for ever), the internal lock taken again for the
 * failed call to release. */
void OruSystemEx_ReturnFromIOError(Display* display)
{
    XUnlockDisplay(display);
    LockDisplay(display);
}
