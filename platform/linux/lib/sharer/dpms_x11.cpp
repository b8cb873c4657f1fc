/*
 * DPMS queries and the wake-up of the X11 back end (dpms_x11.h).
 */
#include "platform/linux/lib/sharer/dpms_x11.h"

#include <X11/extensions/dpms.h>

bool OruSystemEx_DpmsCapable(Display* display)
{
    int event = 0, error = 0;
    return DPMSQueryExtension(display, &event, &error) && DPMSCapable(display);
}

int OruSystemEx_DpmsWake(Display* display)
{
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(display, &level, &enabled) || !enabled || level == DPMSModeOn)
        return 0;
    return DPMSForceLevel(display, DPMSModeOn) ? 1 : -1;
}
