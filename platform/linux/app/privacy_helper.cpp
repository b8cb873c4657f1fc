#include "platform/linux/app/privacy_helper.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace quor::app
{

OruDisplayProbe OruPrivacy_ProbeDisplay(const char* name)
{
    OruDisplayProbe probe;
    Display* display = XOpenDisplay(name);
    if (!display)
        return probe;
    probe.opened = true;
    int event = 0, error = 0, major = 0, minor = 0;
    probe.damage = XDamageQueryExtension(display, &event, &error) != 0;
    probe.fixes = XFixesQueryExtension(display, &event, &error) != 0;
    probe.test = XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
    XCloseDisplay(display);
    return probe;
}

bool OruPrivacy_IsWaylandSession()
{
    const char* type = getenv("XDG_SESSION_TYPE");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (type && strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

bool OruPrivacy_Granted(int kind, bool wayland, const OruDisplayProbe& probe)
{
    if (wayland || !probe.opened)
        return false;
    switch (kind)
    {
    case ORU_PRIVACY_CREATE_EVENTS:
        return probe.test;
    case ORU_PRIVACY_INPUT_MONITORING:
    case ORU_PRIVACY_LISTEN_EVENTS:
        return true;
    case ORU_PRIVACY_SCREEN_RECORDING:
        return probe.damage && probe.fixes;
    default:
        return false;
    }
}

bool OruPrivacyHelper::isUserRoot() { return getuid() == 0; }

bool OruPrivacyHelper::checkAccess(int kind, bool /*allowPrompt*/)
{
    const bool wayland = OruPrivacy_IsWaylandSession();
    return OruPrivacy_Granted(kind, wayland,
                              wayland ? OruDisplayProbe{} : OruPrivacy_ProbeDisplay(nullptr));
}

void OruPrivacyHelper::requestAccess(int /*kind*/) {}

OruPrivacyState OruPrivacy_State(bool wayland, const OruDisplayProbe& probe)
{
    struct Row
    {
        int kind;
        const char* granted;
        const char* denied;
        const char* link;
    };
    static const Row kRows[] = {
        {ORU_PRIVACY_SCREEN_RECORDING, "wndPrivacy.lblDescriptionScreenRecordingAllowed",
         "wndPrivacy.lblDescriptionScreenRecordingDenied", "record"},
        {ORU_PRIVACY_CREATE_EVENTS, "wndPrivacy.lblDescriptionEventCreatellowed",
         "wndPrivacy.lblDescriptionEventCreateDenied", "create"},
        {ORU_PRIVACY_LISTEN_EVENTS, "wndPrivacy.lblDescriptionEventMonitorAllowed",
         "wndPrivacy.lblDescriptionEventMonitorDenied", "listen"},
    };
    OruPrivacyState state;
    state.wayland = wayland;
    for (const Row& row : kRows)
    {
        OruPrivacySection section;
        section.granted = OruPrivacy_Granted(row.kind, wayland, probe);
        section.key = section.granted ? row.granted : row.denied;
        if (!section.granted)
            section.linkName = row.link;
        if (row.kind == ORU_PRIVACY_LISTEN_EVENTS && !section.granted)
            section.accessKey = "wndPrivacy.lblDescriptionAccessInputMonitoring";
        state.sections.push_back(std::move(section));
    }
    return state;
}

bool OruPrivacy_HandleLink(const std::string& url, const std::function<void(int kind)>& request)
{
    std::string last = url;
    const size_t query = last.find_first_of("?#");
    if (query != std::string::npos)
        last.resize(query);
    const size_t slash = last.rfind('/');
    if (slash != std::string::npos)
        last = last.substr(slash + 1);
    int kind = -1;
    if (last == "listen")
        kind = ORU_PRIVACY_LISTEN_EVENTS;
    else if (last == "create")
        kind = ORU_PRIVACY_CREATE_EVENTS;
    else if (last == "record")
        kind = ORU_PRIVACY_SCREEN_RECORDING;
    if (kind < 0)
        return false;
    if (request)
        request(kind);
    return true;
}

} // namespace quor::app
