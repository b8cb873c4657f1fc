/*
 * The sharer's screen back end on X11, "OruSystem" (core/platform.h): the
 * monitors of the X screen are the surfaces, XDamage gives the changed
 * regions, XShm reads them, the screen codec encodes them into UPDATE
 * frames, XTest injects the viewer's input and XFixes gives the cursor.
 * The application registers OruSystemEx_New as the platform entry
 * "OruSystem"; the system-host server (service/system_host) creates, owns
 * and calls it from its two channel workers.
 *
 * The back end talks to the X server named by DISPLAY over three
 * connections of its own, one per road, so that Xlib needs no thread
 * support: the graphics road (surfaces, capture start, image reads) under
 * the back end's lock, the input road under the input lock, and the capture
 * thread's connection, which only that thread reads (capture_x11.h).
 * Logs under "OruSystemEx".
 */
#pragma once

#include "core/platform.h"
#include "utils/attributes.h"

/* The "OruSystem" entry: a new back end on the display DISPLAY names (the
 * argument is not used); NULL when the display cannot be opened or the codec
 * or surface cannot be made. */
ORU_MUST_CHECK OruSystem* OruSystemEx_New(void* argument);
